/*
 * Gives typed access to the bytes of a record buffer, with a Field's offset and width saying which
 * bytes to touch. The accessors check neither the Field's type nor that it belongs to this
 * record's layout, so the caller must pass a matching one. Numbers pass through putLittle and
 * getLittle one byte at a time, so offsets need no alignment. validate tests dates through
 * packed() because day() turns an impossible one into 0, and it names the record through
 * describeKey.
 */
#include "host/record.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/row_fill.h"
#include "host/text.h"

namespace kolva::host {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal takes its length from a alone and would read
    // past a shorter b. Only A to Z are folded, as in layout_check::sameName, so names that are
    // unique at build time stay unique here.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// Explicit little-endian coding, whatever the machine's byte order.
void putLittle(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t getLittle(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    // Each byte is widened before the shift, since shifting an int by 32 or more is undefined. The
    // bytes 10 27 (hex) give 0x10 + 0x2700 = 10000.
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{in[i]} << (8 * i);
    return value;
}

}  // namespace

const Field* RecordLayout::find(std::string_view column) const {
    for (const Field& f : fields) {
        if (equalsIgnoreCase(f.name, column)) return &f;
    }
    return nullptr;
}

std::vector<const Field*> RecordLayout::keyFields() const {
    std::vector<const Field*> out;
    for (const Field& f : fields) {
        if (f.key) out.push_back(&f);
    }
    return out;
}

bool RecordLayout::hasKey() const {
    return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.key; });
}

// The layout is kept by address and must outlive the record.
Record::Record(const RecordLayout& layout) : layout_(&layout), buf_(layout.size, 0) {}

void Record::clear() { std::fill(buf_.begin(), buf_.end(), std::uint8_t{0}); }

std::string_view Record::text(const Field& f) const {
    const char* start = reinterpret_cast<const char*>(buf_.data() + f.offset);
    // A host record may fill a field to its last byte; the text then ends with the field.
    const void* nul = std::memchr(start, 0, f.width);
    const std::size_t n =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : f.width;
    return {start, n};
}

Status Record::setText(const Field& f, std::string_view value) {
    if (value.size() > f.capacity()) {
        return Status::InvalidData(std::string{layout_->file} + "." + std::string{f.name} + ": " +
                                   detail::quoted(value) + " is " + std::to_string(value.size()) +
                                   " bytes long; the field holds at most " +
                                   std::to_string(f.capacity()));
    }
    // A NUL inside the value would make text() return only the part before it.
    if (value.find('\0') != std::string_view::npos) {
        return Status::InvalidData(std::string{layout_->file} + "." + std::string{f.name} +
                                   ": text with a NUL character");
    }
    std::uint8_t* out = buf_.data() + f.offset;
    // The whole field is zeroed first, or "AB" written over "WXYZ" would read back as "ABYZ". At
    // most width - 1 bytes follow, so the last zero remains as the terminator. The value must not
    // be a view of this same field, which is wiped before the copy.
    std::fill(out, out + f.width, std::uint8_t{0});
    std::memcpy(out, value.data(), value.size());
    return Status::Ok();
}

void Record::assignText(const Field& f, std::string_view value) {
    value = value.substr(0, std::min(value.find('\0'), value.size()));
    const std::string_view cut = utf8CutBytes(value, f.capacity());
    std::uint8_t* out = buf_.data() + f.offset;
    std::fill(out, out + f.width, std::uint8_t{0});
    std::memcpy(out, cut.data(), cut.size());
}

PackedDate Record::packed(const Field& f) const {
    PackedDate p;
    std::memcpy(p.data(), buf_.data() + f.offset, p.size());
    return p;
}

DayNumber Record::day(const Field& f) const { return dayFromPacked(packed(f)).value_or(0); }

void Record::setDay(const Field& f, DayNumber day) {
    const PackedDate p = packedFromDay(day);
    std::memcpy(buf_.data() + f.offset, p.data(), p.size());
}

double Record::real(const Field& f) const {
    return std::bit_cast<double>(getLittle(buf_.data() + f.offset, 8));
}

void Record::setReal(const Field& f, double value) {
    // 1.0 has the bits 3FF0000000000000 and is stored as six zero bytes, then F0 and 3F.
    putLittle(buf_.data() + f.offset, std::bit_cast<std::uint64_t>(value), 8);
}

std::int32_t Record::longValue(const Field& f) const {
    // Four FF bytes read as 4294967295, which converts to -1.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(getLittle(buf_.data() + f.offset, 4)));
}

void Record::setLong(const Field& f, std::int32_t value) {
    putLittle(buf_.data() + f.offset, static_cast<std::uint32_t>(value), 4);
}

namespace detail {

std::string realText(double value) {
    // Without an exponent 1e308 takes 309 digits and 5e-324 takes 324 decimals. Both fit here, so
    // the error code in r is not consulted.
    char text[1100];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, r.ptr);
}

std::string fieldText(const Record& record, const Field& f) {
    switch (f.type) {
        case FieldType::kText:
            return std::string{record.text(f)};
        case FieldType::kDate:
            return isoFromDay(record.day(f));
        case FieldType::kReal:
            return realText(record.real(f));
        case FieldType::kLong:
            return std::to_string(record.longValue(f));
    }
    return {};
}

}  // namespace detail

std::string describeKey(const Record& record) {
    std::string out;
    for (const Field* f : detail::describingFields(record.layout())) {
        if (!out.empty()) out += ", ";
        out += std::string{f->name} + "=" + detail::fieldText(record, *f);
    }
    return out;
}

Status validate(const Record& record, ValidateOptions options) {
    const RecordLayout& layout = record.layout();
    for (const Field& f : layout.fields) {
        std::string why;
        // With textTerminators off, a text field matches no branch and passes. A long has no
        // branch because any four bytes form a valid number. With the option on, a field filled to
        // its last byte is refused, although text() would read it.
        if (f.type == FieldType::kText && options.textTerminators) {
            const auto* start = reinterpret_cast<const char*>(record.bytes().data()) + f.offset;
            const void* nul = std::memchr(start, 0, static_cast<std::size_t>(f.width));
            if (!nul) {
                why = "text without its terminator (no NUL in its " + std::to_string(f.width) +
                      " bytes)";
            } else {
                const std::string_view text(
                    start, static_cast<std::size_t>(static_cast<const char*>(nul) - start));
                // An index equal to text.size() counts as valid. The index starts at 0, so 2 in a
                // text of 5 bytes is reported as byte 3 of 5.
                if (const std::size_t bad = firstInvalidUtf8(text); bad < text.size()) {
                    why = "text that is not valid UTF-8 (byte " + std::to_string(bad + 1) + " of " +
                          std::to_string(text.size()) + ")";
                }
            }
        } else if (f.type == FieldType::kDate && !dayFromPacked(record.packed(f))) {
            // The raw bytes are printed because the date may itself be part of the key, where
            // describeKey shows it as day 0. The last two form one little-endian number: 232 and 7
            // print as 232 + 7 * 256 = 2024.
            const PackedDate p = record.packed(f);
            why = "bytes " + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
                  std::to_string(p[2] | (p[3] << 8)) + " are not a real calendar date";
        } else if (f.type == FieldType::kReal && !std::isfinite(record.real(f))) {
            why = "a real that is not finite";
        }
        if (!why.empty()) {
            return Status::InvalidData("bad data in " + std::string{layout.file} + "." +
                                       std::string{f.name} + " (" + describeKey(record) +
                                       "): " + why);
        }
    }
    return Status::Ok();
}

}  // namespace kolva::host
