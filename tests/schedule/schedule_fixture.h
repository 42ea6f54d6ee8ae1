// Fixtures of the schedule tests: a loan with its master data in a fresh database of each
// engine, a recorder of the progress, stop, clipboard and warning calls, a database wrapper that
// records what is sent, and a compact text form of a built schedule.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/database.h"
#include "host/globals.h"
#include "host/layouts.h"
#include "schedule/build.h"
#include "schedule/schedule.h"
#include "support/forwarding_database.h"
#include "support/test_db.h"

namespace kolva::schedule::testing {

using kolva::test::exec;

using Columns = std::vector<std::pair<std::string, std::string>>;

// Records every call; stop() answers with `goOn`.
class RecordingEvents : public Events {
  public:
    void advance(std::string_view title) override { ++advances[std::string(title)]; }
    bool stop(std::string_view text) override {
        stops.emplace_back(text);
        return goOn;
    }
    void setClipboard(std::string_view text) override { clipboard.emplace_back(text); }
    void warning(std::string_view text) override { warnings.emplace_back(text); }

    bool goOn = true;
    std::map<std::string, int> advances;
    std::vector<std::string> stops, clipboard, warnings;
};

// Forwards to a real database and records the statements sent, the keyed reads, and the status
// of every failed statement. `rewrite` may replace a statement before it is sent.
class RecordingDatabase : public kolva::test::ForwardingDatabase {
  public:
    using ForwardingDatabase::ForwardingDatabase;

    Status read(host::Record& record) override {
        ++reads[std::string(record.layout().file)];
        calls.push_back("read");
        return inner().read(record);
    }
    bool beginRead() override {
        const bool began = inner().beginRead();
        calls.push_back(began ? "beginRead" : "beginRead: none");
        return began;
    }
    void endRead() override {
        calls.push_back("endRead");
        inner().endRead();
    }
    std::unique_ptr<host::Cursor> execute(std::string_view sql, Status& status) override {
        statements.emplace_back(sql);
        calls.push_back("execute");
        std::string sent(sql);
        if (rewrite) sent = rewrite(sent);
        auto cursor = inner().execute(sent, status);
        if (!status.ok()) failures.push_back(status);
        return cursor;
    }
    std::unique_ptr<host::Cursor> query(std::string_view sql, std::span<const std::string> params,
                                        Status& status) override {
        queries.emplace_back(sql);
        calls.push_back("query");
        return inner().query(sql, params, status);
    }

    // Statements that start with `prefix`.
    int sent(std::string_view prefix) const {
        int n = 0;
        for (const auto& s : statements) n += s.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    std::vector<std::string> statements;  // sent through execute()
    std::vector<std::string> queries;     // sent through query(), with parameters
    std::map<std::string, int> reads;
    std::vector<std::string> calls;  // every call in order: "execute", "beginRead", …
    std::vector<Status> failures;
    std::function<std::string(const std::string&)> rewrite;
};

// Sets one field of a record from text, as the fixture columns are written: dates as ISO text,
// numbers as decimal text.
Status setColumn(host::Record& record, std::string_view column, const std::string& value);

// Builds a record of `layout` from `base` with `overrides` applied on top, and inserts it.
Status insertRow(host::Database& db, const host::RecordLayout& layout, const Columns& base,
                 const Columns& overrides = {});

// The master data every loan of the tests uses: employee E1 of payroll type Q (15 days) and
// class 01; loan classes SIN (no interest, no insurance), INT (interest concept I01), SEG
// (insurance concept S01) and ALL (both).
Status insertMasterData(host::Database& db);

// The default loan: E1/P1 of class SIN, 1,000,000 in installments of 250,000 every 15 days
// from 15 January 2023, "C" convention, "V" modality, no interest rate.
const Columns& defaultLoan();

// A schedule as text, one line per QLI row:
//   "2023-01-15 k=250000 i=0 s=0 saldo=750000 [val_por] [!] [concepto]"
// Also checks the invariants of every row: V_M and V_KC are 0.
std::string render(const Qli& qli);
// The dates of the rows, "dd.mm.yyyy" separated by spaces.
std::string renderDates(const Qli& qli);

// A fresh database per engine with the master data, a thread host bound to it (through a
// recording wrapper) and a schedule state.
class ScheduleTest : public kolva::test::EngineTest {
  protected:
    void SetUp() override;

    // Inserts the default loan with `overrides`.
    Status insertLoan(const Columns& overrides = {});
    Status insertLedger(const Columns& movement);
    // Reads the loan E1/P1 and its master records into the host buffers, then builds the
    // schedule into a fresh state.
    Status build(const ProjectionOptions& options = {});
    // Reads the loan and its master data into the host buffers only.
    Status loadMasterRecords();

    std::unique_ptr<RecordingDatabase> recorder_;
    host::ThreadHost host_;
    RecordingEvents events_;
    ScheduleState state_;
};

}  // namespace kolva::schedule::testing
