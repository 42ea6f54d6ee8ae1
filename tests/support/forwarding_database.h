// A database that hands every call on to another one, unchanged: the base of the wrappers in tests
// and benchmarks that record, or rewrite, some of the calls and override only those.
//
// Header-only and free of the test framework, so that a benchmark can use it too.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/database.h"

namespace kolva::test {

class ForwardingDatabase : public host::Database {
  public:
    // `inner` must outlive the wrapper.
    explicit ForwardingDatabase(host::Database& inner) : inner_(inner) {}

    Status read(host::Record& record) override { return inner_.read(record); }
    std::unique_ptr<host::Cursor> execute(std::string_view sql, Status& status) override {
        return inner_.execute(sql, status);
    }
    std::unique_ptr<host::Cursor> query(std::string_view sql, std::span<const std::string> params,
                                        Status& status) override {
        return inner_.query(sql, params, status);
    }
    Result<std::int64_t> count(const host::RecordLayout& layout) override {
        return inner_.count(layout);
    }
    Status createSchema() override { return inner_.createSchema(); }
    Status insert(const host::Record& record) override { return inner_.insert(record); }
    Status begin() override { return inner_.begin(); }
    Status commit() override { return inner_.commit(); }
    Status rollback() override { return inner_.rollback(); }
    bool beginRead() override { return inner_.beginRead(); }
    void endRead() override { inner_.endRead(); }
    Status checkSchema() override { return inner_.checkSchema(); }
    std::string_view engine() const override { return inner_.engine(); }

  protected:
    host::Database& inner() { return inner_; }

  private:
    host::Database& inner_;
};

}  // namespace kolva::test
