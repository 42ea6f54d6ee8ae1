// Host records: byte buffers with the layouts of the host's files, and typed access to them.
//
// Each host file has one table of field descriptors (layouts.h). Everything that touches a record
// goes through that table: reading and writing fields, clearing the buffer, filling it from a
// fetched SQL row by column name, keyed reads, and the database schema.
//
// Field encodings inside the buffer:
//   text(n)  n bytes: the characters, then a NUL terminator; at most n-1 characters.
//   date     4 bytes, packed (see date.h); all zero = no date.
//   real     8 bytes, IEEE double, little-endian.
//   long     4 bytes, signed 32-bit two's complement, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/date.h"
#include "host/status.h"

namespace kolva::host {

enum class FieldType : std::uint8_t { kText, kDate, kReal, kLong };

inline constexpr bool kKey = true;  // marks a key field in a layout's list (layouts.h)

struct Field {
    std::string_view name;  // column name, without the file prefix ("EMPLEADO")
    std::uint16_t offset;   // byte offset in the record
    FieldType type;
    std::uint16_t width;  // bytes in the record (text: characters + terminator)
    bool key = false;     // part of the file's primary key (in key order)

    // Most characters a text field holds.
    std::size_t capacity() const { return width - 1u; }
};

inline constexpr bool kScratch = true;  // marks a scratch file's layout (see RecordLayout)

struct RecordLayout {
    std::string_view file;          // table name ("MSP")
    std::span<const Field> fields;  // in record order; key fields are flagged
    std::size_t size;               // bytes of the buffer
    // A scratch file for free SQL: the first column of a fetched row fills the first field,
    // whatever the column is called, and the other columns are ignored.
    bool scratch = false;

    const Field* find(std::string_view column) const;  // case-insensitive; nullptr if absent
    std::vector<const Field*> keyFields() const;       // in record order
    bool hasKey() const;
};

// Build-time checks of the layouts. A layout that breaks one of them stops the build at the call
// of layoutError below, whose argument says what is wrong.
namespace layout_check {

void layoutError(const char* why);  // never defined: reached only by a bad layout

constexpr bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

constexpr std::uint16_t widthOf(FieldType type) {
    switch (type) {
        case FieldType::kDate:
        case FieldType::kLong:
            return 4;
        case FieldType::kReal:
            return 8;
        case FieldType::kText:
            break;
    }
    return 0;
}

}  // namespace layout_check

// True for a layout with a file name whose fields have unique names (ignoring case, as columns are
// found), lie in record order inside the record without overlapping, and have the width of their
// type (a text at least one character and its terminator); a scratch layout needs a first field.
consteval bool wellFormed(const RecordLayout& layout) {
    using layout_check::layoutError;
    if (layout.file.empty()) layoutError("a layout needs a file name");
    if (layout.scratch && layout.fields.empty()) layoutError("a scratch layout needs a field");
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const Field& f = layout.fields[i];
        if (f.name.empty()) layoutError("a field needs a name");
        if (f.type == FieldType::kText ? f.width < 2 : f.width != layout_check::widthOf(f.type))
            layoutError("a field's width does not fit its type");
        if (std::size_t{f.offset} + f.width > layout.size)
            layoutError("a field ends beyond the record size");
        for (std::size_t j = 0; j < i; ++j) {
            const Field& e = layout.fields[j];
            if (layout_check::sameName(e.name, f.name)) layoutError("two fields have one name");
            if (std::size_t{e.offset} + e.width > f.offset)
                layoutError("a field overlaps an earlier one or is out of record order");
        }
    }
    return true;
}

// The index of the field called `name` in a descriptor table.
template <std::size_t N>
consteval std::size_t fieldIndex(const Field (&fields)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name == name) return i;
    }
    layout_check::layoutError("no field of that name");
    return N;
}

// The descriptor table kFields and one reference per field, from a list of
// X(NAME, offset, type, width[, kKey]) (see layouts.h).
#define KOLVA_FIELD_ENTRY(name, offset, type, width, ...) \
    ::kolva::host::Field{#name, offset, type, width __VA_OPT__(, ) __VA_ARGS__},
#define KOLVA_FIELD_NAME(name, ...)                     \
    inline constexpr const ::kolva::host::Field& name = \
        kFields[::kolva::host::fieldIndex(kFields, #name)];
#define KOLVA_RECORD_FIELDS(LIST)                                                \
    inline constexpr ::kolva::host::Field kFields[] = {LIST(KOLVA_FIELD_ENTRY)}; \
    LIST(KOLVA_FIELD_NAME)

// A record buffer of one host file. Starts cleared (all bytes zero: empty texts, no dates, zeros).
class Record {
  public:
    explicit Record(const RecordLayout& layout);

    const RecordLayout& layout() const { return *layout_; }
    void clear();

    // Texts: up to the terminator. setText fails (InvalidData, naming table and column) when the
    // value is longer than the field holds; the buffer is left unchanged then. assignText cuts to
    // the field instead, as an assignment in the host language does.
    std::string_view text(const Field& f) const;
    Status setText(const Field& f, std::string_view value);
    void assignText(const Field& f, std::string_view value);

    // Dates as day numbers. An impossible packed date reads as 0 here; validate() reports it.
    DayNumber day(const Field& f) const;
    PackedDate packed(const Field& f) const;
    void setDay(const Field& f, DayNumber day);

    double real(const Field& f) const;
    void setReal(const Field& f, double value);

    std::int32_t longValue(const Field& f) const;
    void setLong(const Field& f, std::int32_t value);

    std::span<const std::uint8_t> bytes() const { return buf_; }
    std::span<std::uint8_t> bytes() { return buf_; }

  private:
    const RecordLayout* layout_;
    std::vector<std::uint8_t> buf_;
};

// One value of a fetched SQL row, as the engine delivered it.
struct SqlValue {
    enum class Kind : std::uint8_t { kNull, kInteger, kReal, kText } kind = Kind::kNull;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
};

// Column names and values of one fetched row.
struct SqlRow {
    std::vector<std::string> columns;
    std::vector<SqlValue> values;
};

// Fills `record` (cleared first) from a fetched row, matching columns to fields by name
// (case-insensitively; extra columns are ignored). A value that does not fit its field — too long
// a text, a date that is not a real calendar date, a long outside 32 bits, a real that is not
// finite, text where a number belongs — is an InvalidData error naming table, column and key
// (`keyText` describes the row, e.g. "EMPLEADO=E001, N_PRESTAMO=P-1"). On error the record is
// left cleared. NULL leaves a field cleared (empty text, no date, 0); an integer 0 in a date column
// is no date as well; a number read into a text field is written as its digits (a real in its
// shortest exact form, without exponent).
Status fillFromRow(Record& record, const SqlRow& row, std::string_view keyText = {});

// Describes the key fields of a record as "COL=value, COL=value" for messages; a file without a
// key is described by its leading fields up to and including the first date.
std::string describeKey(const Record& record);

struct ValidateOptions {
    // Also every text field: a NUL within its width (its terminator), and valid UTF-8 before it.
    bool textTerminators = false;
};

// Checks a buffer filled byte by byte (by the host, or copied in): every date field holds a real
// packed date or all zeros, and every real is finite (and the text fields, by `options`). Ok, or
// InvalidData naming table, column, key and the bad bytes or value for the first bad field in
// record order. The record is not changed.
Status validate(const Record& record, ValidateOptions options = {});

}  // namespace kolva::host
