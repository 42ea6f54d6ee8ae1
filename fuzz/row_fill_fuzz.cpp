// libFuzzer target: filling host records from fetched SQL rows.
//
// The input chooses a file (MSP, LIB or CPR), the bytes the buffer holds before the fill, and a
// row: columns named after the file's fields (in any letter case) or anything else, each with a
// NULL, an integer, a real (any bit pattern) or a text (any bytes, or something shaped like an ISO
// date). fillFromRow must refuse the row as bad data with a cleared record, or fill it so that
// every field holds what its column brought and every text ends within its field.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/layouts.h"
#include "host/record.h"
#include "host/row_fill.h"

namespace kolva::host {
namespace {

[[noreturn]] void fail(const RecordLayout& layout, const std::string& what) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(layout.file.size()), layout.file.data(),
                 what.c_str());
    std::abort();
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

const RecordLayout* const kLayouts[] = {&kMsp, &kLib, &kCpr};

std::string columnName(const RecordLayout& layout, FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 7) == 0) return in.ConsumeRandomLengthString(16);
    const Field& f =
        layout.fields[in.ConsumeIntegralInRange<std::size_t>(0, layout.fields.size() - 1)];
    std::string name(f.name);
    // Column names match whatever their letter case (PostgreSQL folds them to lower case).
    for (char& c : name) {
        if (in.ConsumeBool() && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return name;
}

SqlValue columnValue(FuzzedDataProvider& in) {
    SqlValue v;
    switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0:
            break;  // NULL
        case 1:
            v.kind = SqlValue::Kind::kInteger;
            v.integer = in.ConsumeIntegral<std::int64_t>();
            break;
        case 2:
            v.kind = SqlValue::Kind::kInteger;
            v.integer = in.ConsumeIntegralInRange<std::int64_t>(-3, 3);
            break;
        case 3:
            v.kind = SqlValue::Kind::kReal;
            v.real = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
            break;
        case 4:
            // Whole numbers and amounts in cents, as the engines deliver most reals.
            v.kind = SqlValue::Kind::kReal;
            v.real = static_cast<double>(in.ConsumeIntegral<std::int64_t>() >>
                                         in.ConsumeIntegralInRange(0, 63)) /
                     (in.ConsumeBool() ? 1.0 : 100.0);
            break;
        case 5: {
            // Shaped like a date, so that real dates and near misses both come up.
            v.kind = SqlValue::Kind::kText;
            char text[32];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", in.ConsumeIntegralInRange(0, 10000),
                          in.ConsumeIntegralInRange(0, 13), in.ConsumeIntegralInRange(0, 32));
            v.text = text;
            break;
        }
        default:
            v.kind = SqlValue::Kind::kText;
            v.text = in.ConsumeRandomLengthString(200);
            break;
    }
    return v;
}

bool allZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// What a field must hold after a successful fill from `v` (or from no column at all).
void checkField(const Record& record, const Field& f, const SqlValue* v) {
    const RecordLayout& layout = record.layout();
    const auto bytes = record.bytes().subspan(f.offset, f.width);
    const std::string where = std::string(f.name) + ": ";
    if (f.type == FieldType::kText) {
        if (!std::memchr(bytes.data(), 0, bytes.size())) {
            fail(layout, where + "a text without its terminator");
        }
        // Nothing may follow the terminator: the field was cleared first.
        const std::size_t len = record.text(f).size();
        if (!allZero(bytes.subspan(len))) fail(layout, where + "bytes after the terminator");
    }
    if (!v || v->kind == SqlValue::Kind::kNull ||
        (f.type == FieldType::kDate && v->kind == SqlValue::Kind::kInteger && v->integer == 0)) {
        if (!allZero(bytes)) fail(layout, where + "a field filled from no value");
        return;
    }
    switch (f.type) {
        case FieldType::kText: {
            const std::string expected = v->kind == SqlValue::Kind::kText ? v->text
                                         : v->kind == SqlValue::Kind::kInteger
                                             ? std::to_string(v->integer)
                                             : detail::realText(v->real);
            if (record.text(f) != expected) {
                fail(layout, where + "holds \"" + std::string(record.text(f)) + "\" for \"" +
                                 expected + "\"");
            }
            break;
        }
        case FieldType::kDate: {
            if (v->kind != SqlValue::Kind::kText) fail(layout, where + "a date from a number");
            const std::optional<DayNumber> day = dayFromIso(v->text);
            if (!day || record.day(f) != *day || isoFromDay(record.day(f)) != v->text) {
                fail(layout, where + "holds " + isoFromDay(record.day(f)) + " for " + v->text);
            }
            break;
        }
        case FieldType::kReal: {
            const double expected =
                v->kind == SqlValue::Kind::kReal ? v->real : static_cast<double>(v->integer);
            if (v->kind == SqlValue::Kind::kText || !std::isfinite(expected) ||
                std::bit_cast<std::uint64_t>(record.real(f)) !=
                    std::bit_cast<std::uint64_t>(expected)) {
                fail(layout, where + "holds " + detail::realText(record.real(f)));
            }
            break;
        }
        case FieldType::kLong: {
            const double expected =
                v->kind == SqlValue::Kind::kReal ? v->real : static_cast<double>(v->integer);
            if (v->kind == SqlValue::Kind::kText || record.longValue(f) != expected ||
                (v->kind == SqlValue::Kind::kInteger && record.longValue(f) != v->integer)) {
                fail(layout, where + "holds " + std::to_string(record.longValue(f)));
            }
            break;
        }
    }
}

}  // namespace
}  // namespace kolva::host

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kolva::host;
    FuzzedDataProvider in(data, size);
    const RecordLayout& layout =
        *kLayouts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kLayouts) - 1)];

    // The buffer holds the previous record's bytes (or anything) before the fill.
    Record record(layout);
    const auto previous = in.ConsumeIntegral<std::uint8_t>();
    std::fill(record.bytes().begin(), record.bytes().end(), previous);

    SqlRow row;
    const std::size_t columns = in.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < columns; ++i) {
        row.columns.push_back(columnName(layout, in));
        row.values.push_back(columnValue(in));
    }
    // A row whose values and columns differ in number fills only the pairs it has.
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
            if (!row.values.empty()) row.values.pop_back();
            break;
        case 1:
            row.values.push_back(columnValue(in));
            break;
        default:
            break;
    }
    const std::string keyText = in.ConsumeBool() ? in.ConsumeRandomLengthString(32) : "";

    const kolva::Status status = fillFromRow(record, row, keyText);
    if (!status.ok()) {
        if (status.code() != kolva::StatusCode::kInvalidData) {
            fail(layout, "refused with a status other than bad data: " + status.message());
        }
        if (!allZero(record.bytes())) fail(layout, "a refused row left bytes in the record");
        const std::string head = "bad data in " + std::string(layout.file) + ".";
        if (status.message().rfind(head, 0) != 0) {
            fail(layout, "the message does not name the file: " + status.message());
        }
        return 0;
    }

    // Every byte outside the fields stays cleared, and each field holds what the first column
    // naming it brought.
    std::vector<bool> inField(layout.size, false);
    const std::size_t pairs = std::min(row.columns.size(), row.values.size());
    for (const Field& f : layout.fields) {
        std::fill_n(inField.begin() + f.offset, f.width, true);
        const SqlValue* value = nullptr;
        for (std::size_t i = 0; i < pairs && !value; ++i) {
            if (equalsIgnoreCase(row.columns[i], f.name)) value = &row.values[i];
        }
        checkField(record, f, value);
    }
    for (std::size_t i = 0; i < layout.size; ++i) {
        if (!inField[i] && record.bytes()[i] != 0) fail(layout, "a byte outside the fields");
    }
    return 0;
}
