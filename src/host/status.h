// Status and Result: errors as values that name what went wrong.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kolva {

enum class StatusCode {
    kOk = 0,
    kNotFound,      // a keyed read found no record; the end of a result set
    kInvalidData,   // a value that does not fit its field, an impossible date, a wrong column type
    kSqlError,      // the database rejected a statement
    kUnavailable,   // the database cannot be reached or opened
    kIoError,       // a file could not be read or written
    kPrintFailed,   // the statement was built but could not be printed
    kUsage,         // a bad command-line value
    kEndRequested,  // the user chose to end the program at a stop message
};

// The outcome of an operation. An error carries a one-line message naming the bad value and where
// it came from; an SQL error also carries the engine's own message separately, because the stop
// message shows the two apart.
class [[nodiscard]] Status {
  public:
    Status() = default;  // ok

    static Status Ok() { return {}; }
    static Status NotFound(std::string msg) { return {StatusCode::kNotFound, std::move(msg)}; }
    static Status InvalidData(std::string msg) {
        return {StatusCode::kInvalidData, std::move(msg)};
    }
    // description: the platform's short text; driver: the database engine's own message.
    static Status SqlError(std::string description, std::string driver) {
        Status s{StatusCode::kSqlError, std::move(description)};
        s.driver_message_ = std::move(driver);
        return s;
    }
    static Status Unavailable(std::string msg) {
        return {StatusCode::kUnavailable, std::move(msg)};
    }
    static Status IoError(std::string msg) { return {StatusCode::kIoError, std::move(msg)}; }
    static Status PrintFailed(std::string msg) {
        return {StatusCode::kPrintFailed, std::move(msg)};
    }
    static Status Usage(std::string msg) { return {StatusCode::kUsage, std::move(msg)}; }
    static Status EndRequested(std::string msg) {
        return {StatusCode::kEndRequested, std::move(msg)};
    }

    bool ok() const { return code_ == StatusCode::kOk; }
    bool isNotFound() const { return code_ == StatusCode::kNotFound; }
    StatusCode code() const { return code_; }
    const std::string& message() const { return message_; }
    const std::string& driverMessage() const { return driver_message_; }

    // One line for a person: the message, and the engine's message when there is one.
    std::string toString() const {
        if (driver_message_.empty()) return message_;
        return message_ + ": " + driver_message_;
    }

  private:
    Status(StatusCode code, std::string msg) : code_(code), message_(std::move(msg)) {}

    StatusCode code_ = StatusCode::kOk;
    std::string message_;
    std::string driver_message_;
};

// A value or the status that explains why there is none.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}        // NOLINT: implicit by design
    Result(Status status) : v_(std::move(status)) {  // NOLINT
        assert(!std::get<Status>(v_).ok());
    }

    bool ok() const { return std::holds_alternative<T>(v_); }
    const Status& status() const {
        static const Status kOk;
        return ok() ? kOk : std::get<Status>(v_);
    }
    T& value() & { return std::get<T>(v_); }
    const T& value() const& { return std::get<T>(v_); }
    T&& value() && { return std::get<T>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

  private:
    std::variant<T, Status> v_;
};

}  // namespace kolva

// Returns the status from the enclosing function when it is not ok.
#define KOLVA_RETURN_IF_ERROR(expr)                    \
    do {                                               \
        ::kolva::Status kolva_status_ = (expr);        \
        if (!kolva_status_.ok()) return kolva_status_; \
    } while (0)
