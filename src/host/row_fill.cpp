// Filling record buffers from fetched rows: matching a statement's columns to a layout's fields,
// storing each value by the field's type, and naming the bad value when one does not fit.
#include "host/row_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/date.h"
#include "host/text.h"

namespace kolva::host {

namespace {

using detail::quoted;

std::string valueText(const SqlValue& v) {
    switch (v.kind) {
        case SqlValue::Kind::kNull:
            return "NULL";
        case SqlValue::Kind::kInteger:
            return std::to_string(v.integer);
        case SqlValue::Kind::kReal:
            // Non-finite values are named here because this text also describes values that
            // store() has refused.
            return std::isfinite(v.real)
                       ? detail::realText(v.real)
                       : (std::isnan(v.real) ? "NaN" : (v.real > 0 ? "Infinity" : "-Infinity"));
        case SqlValue::Kind::kText: {
            // Control characters shown as \xNN: a NUL would cut the message short, a line break
            // split it.
            std::string out;
            for (const char c : v.text) {
                // Where char is signed, the bytes of a non-ASCII character are negative and would
                // pass the test for control characters below. Unsigned, they are copied unchanged,
                // while a line feed (0x0a) becomes \x0a.
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7f) {
                    constexpr char kHex[] = "0123456789abcdef";
                    out += "\\x";
                    out += kHex[u >> 4];
                    out += kHex[u & 0xf];
                } else {
                    out += c;
                }
            }
            return out;
        }
    }
    return {};
}

std::string_view kindName(SqlValue::Kind kind) {
    switch (kind) {
        case SqlValue::Kind::kNull:
            return "NULL";
        case SqlValue::Kind::kInteger:
            return "an integer";
        case SqlValue::Kind::kReal:
            return "a real";
        case SqlValue::Kind::kText:
            return "text";
    }
    return "?";
}

// Why `v` does not fit `f`, or empty when it fits (then the field is written).
std::string store(Record& record, const Field& f, const SqlValue& v) {
    using Kind = SqlValue::Kind;
    if (v.kind == Kind::kNull) return {};  // the cleared field: empty text, no date, zero
    switch (f.type) {
        case FieldType::kText: {
            std::string text;
            if (v.kind == Kind::kText) {
                text = v.text;
            } else if (v.kind == Kind::kInteger) {
                text = std::to_string(v.integer);
            } else if (std::isfinite(v.real)) {
                text = detail::realText(v.real);
            } else {
                return "a real that is not finite";
            }
            if (text.find('\0') != std::string::npos) return "text with a NUL character";
            // The limit counts bytes, not characters, so a text with accented letters in UTF-8 can
            // be refused with fewer characters than the field has room for.
            if (text.size() > f.capacity()) {
                return "text of " + std::to_string(text.size()) + " bytes, longer than the " +
                       std::to_string(f.capacity()) + " the field holds";
            }
            // No terminator is written and the rest of the field is not wiped. This relies on
            // fillMapped having cleared the record, on mapColumns giving a field to one column at
            // most, and on capacity() leaving the last byte free.
            std::memcpy(record.bytes().data() + f.offset, text.data(), text.size());
            return {};
        }
        case FieldType::kDate: {
            if (v.kind == Kind::kInteger && v.integer == 0) return {};
            if (v.kind != Kind::kText)
                return std::string{kindName(v.kind)} + " where a date belongs";
            const std::optional<DayNumber> day = dayFromIso(v.text);
            if (!day) return "not a real calendar date (expected YYYY-MM-DD)";
            record.setDay(f, *day);
            return {};
        }
        case FieldType::kReal: {
            double value = 0;
            if (v.kind == Kind::kReal) {
                value = v.real;
            } else if (v.kind == Kind::kInteger) {
                // Integers beyond 2^53 may be rounded: 9007199254740993 is stored as
                // 9007199254740992.
                value = static_cast<double>(v.integer);
            } else {
                return "text where a number belongs";
            }
            if (!std::isfinite(value)) return "a real that is not finite";
            record.setReal(f, value);
            return {};
        }
        case FieldType::kLong: {
            std::int64_t value = 0;
            if (v.kind == Kind::kInteger) {
                value = v.integer;
            } else if (v.kind == Kind::kReal) {
                // The size must be bounded before the cast below, since converting a double
                // outside the 64-bit range is undefined. The bound is wider than 32 bits on
                // purpose of the later check: 7.0 is stored as 7, 2.5 and 5e9 stop here, and 3e9
                // passes on to the range test with its own message.
                if (!std::isfinite(v.real) || v.real != std::trunc(v.real) ||
                    std::fabs(v.real) > 4e9) {
                    return "not a whole number of 32 bits";
                }
                value = static_cast<std::int64_t>(v.real);
            } else {
                return "text where a number belongs";
            }
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max()) {
                return "outside the 32-bit range of the field";
            }
            record.setLong(f, static_cast<std::int32_t>(value));
            return {};
        }
    }
    return "unknown field type";
}

}  // namespace

namespace detail {

std::string quoted(std::string_view value) {
    constexpr std::size_t kShown = 60;
    std::string out = "\"";
    // A value of exactly 60 bytes is shown whole; one of 61 is cut and marked with the dots.
    if (value.size() > kShown) {
        out += utf8CutBytes(value, kShown);
        out += "...";
    } else {
        out += value;
    }
    out += '"';
    return out;
}

// Fields that identify a row in messages: the key, or for files without one the leading fields up
// to the first date (employee, loan, date of a ledger movement; the period of a payroll period).
std::vector<const Field*> describingFields(const RecordLayout& layout) {
    if (layout.hasKey()) return layout.keyFields();
    std::vector<const Field*> out;
    for (const Field& f : layout.fields) {
        out.push_back(&f);
        // The test follows the push, so the date itself is included. A layout with neither key nor
        // date is described by all its fields.
        if (f.type == FieldType::kDate) break;
    }
    return out;
}

std::vector<const Field*> mapColumns(const RecordLayout& layout,
                                     std::span<const std::string> columns) {
    // The pointers refer to the layout's own field table, which must outlive the mapping. A column
    // left at nullptr is skipped by fillMapped.
    std::vector<const Field*> mapping(columns.size(), nullptr);
    if (layout.scratch) {
        if (!columns.empty() && !layout.fields.empty()) mapping[0] = &layout.fields[0];
        return mapping;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const Field* f = layout.find(columns[i]);
        // Only the entries before i are searched, so the first column of a name wins: columns A,
        // B, a map to field A, field B and nullptr. A second value for one field would be written
        // over the first without clearing it.
        if (f && std::find(mapping.begin(), mapping.begin() + static_cast<std::ptrdiff_t>(i), f) ==
                     mapping.begin() + static_cast<std::ptrdiff_t>(i)) {
            mapping[i] = f;
        }
    }
    return mapping;
}

Status fillMapped(Record& record, std::span<const Field* const> mapping,
                  std::span<const SqlValue> values, std::string_view keyText) {
    // store() writes nothing for NULL, so without this a reused record would keep the previous
    // row's value.
    record.clear();
    // A column without a value, or a value without a column, is passed over.
    const std::size_t n = std::min(mapping.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!mapping[i]) continue;
        const std::string why = store(record, *mapping[i], values[i]);
        if (why.empty()) continue;

        std::string key{keyText};
        if (key.empty()) {
            // Describe the row by the values it brought, since the record may be half filled.
            for (const Field* f : describingFields(record.layout())) {
                // The value is found through the mapping, so a key field that the statement did
                // not select is left out of the description.
                for (std::size_t j = 0; j < n; ++j) {
                    if (mapping[j] != f) continue;
                    if (!key.empty()) key += ", ";
                    key += std::string{f->name} + "=" + valueText(values[j]);
                }
            }
        }
        // The fields before the bad one are already written; clearing keeps a caller from reading
        // half a row.
        record.clear();
        std::string msg = "bad data in " + std::string{record.layout().file} + "." +
                          std::string{mapping[i]->name};
        if (!key.empty()) msg += " (" + key + ")";
        // A long K_N of table T in a row with key K=7 would give: bad data in T.K_N (K=7): outside
        // the 32-bit range of the field: "3000000000".
        msg += ": " + why + ": " + quoted(valueText(values[i]));
        return Status::InvalidData(std::move(msg));
    }
    return Status::Ok();
}

Status CursorFill::fill(Record& record, std::span<const std::string> columns,
                        std::span<const SqlValue> values) {
    // Layouts are compared by address, and the null start value forces a mapping on the first
    // call. A change of columns alone is not noticed, so one CursorFill must serve a single
    // statement's result.
    if (&record.layout() != layout_) {
        mapping_ = mapColumns(record.layout(), columns);
        layout_ = &record.layout();
    }
    return fillMapped(record, mapping_, values, {});
}
}  // namespace detail

Status fillFromRow(Record& record, const SqlRow& row, std::string_view keyText) {
    // The columns are matched again on each call; for many rows of one statement CursorFill does
    // this once per layout.
    const std::vector<const Field*> mapping = detail::mapColumns(record.layout(), row.columns);
    return detail::fillMapped(record, mapping, row.values, keyText);
}
}  // namespace kolva::host
