// The host's globals through the C interface: GLO: and TAV: by name, with their widths and
// ranges, and the thread's GlobalRequest and GlobalResponse.
#include "host/globals.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/thread_state.h"
#include "host/routines.h"
#include "host/text.h"

namespace kolva::api {

namespace {

// Decides which half of a Global is filled: text and width for kText, the accessors and limits for
// kNumber. Test it before using either, since the other half's pointers are null.
enum class GlobalKind : unsigned char { kText, kNumber };

// One row of the name table. It holds no value itself, only the way to reach a field in whichever
// ProcessGlobals is passed in, so the same constant row serves every call.
struct Global {
    std::string_view name;
    GlobalKind kind;
    // text
    std::string host::ProcessGlobals::*text = nullptr;
    // Handed to setGlobalText with each new text; 0 for numbers.
    std::size_t width = 0;
    // number
    std::int64_t (*get)(const host::ProcessGlobals&) = nullptr;
    // Narrows without a check, so callers must first hold the value against min and max.
    void (*set)(host::ProcessGlobals&, std::int64_t) = nullptr;
    // Both ends are allowed values.
    std::int64_t min = 0, max = 0;
};

// Builds a row from the member pointer alone: the field's type T gives the limits, so changing the
// type in ProcessGlobals moves the accepted range with it. An 8-bit unsigned field, for example,
// gets 0..255.
template <auto Member>
constexpr Global numberGlobal(std::string_view name) {
    using T = std::remove_reference_t<decltype(std::declval<host::ProcessGlobals&>().*Member)>;
    // The lambdas capture nothing, as Member is a template argument, and so convert to the plain
    // function pointers of Global. The braces also refuse, at compile time, a type whose limits do
    // not fit std::int64_t.
    return {name,
            GlobalKind::kNumber,
            nullptr,
            0,
            [](const host::ProcessGlobals& g) { return static_cast<std::int64_t>(g.*Member); },
            [](host::ProcessGlobals& g, std::int64_t v) { g.*Member = static_cast<T>(v); },
            std::numeric_limits<T>::min(),
            std::numeric_limits<T>::max()};
}

// The accessors and limits keep their defaults, so a text row must not reach setNumber.
constexpr Global textGlobal(std::string_view name, std::string host::ProcessGlobals::*member,
                            std::size_t width) {
    return {name, GlobalKind::kText, member, width};
}

using G = host::ProcessGlobals;
// A global is reachable by name only if it has a row here. The order has no effect on the result
// as long as names are unique, because findGlobal returns the first match.
const Global kGlobals[] = {
    textGlobal("GLO:EMPRESA", &G::empresa, host::kEmpresaWidth),
    textGlobal("GLO:USUARIO", &G::usuario, host::kUsuarioWidth),
    numberGlobal<&G::fecha>("GLO:FECHA"),
    numberGlobal<&G::hora>("GLO:HORA"),
    textGlobal("TAV:PROCESO", &G::proceso, host::kProcesoWidth),
    textGlobal("TAV:DESTINO", &G::destino, host::kDestinoWidth),
    textGlobal("TAV:GENPRINT", &G::genprint, host::kGenprintWidth),
    textGlobal("TAV:TMPFILE", &G::tmpfile, host::kTmpfileWidth),
    textGlobal("TAV:SAVPRINTER", &G::savprinter, host::kSavprinterWidth),
    numberGlobal<&G::ncopias>("TAV:NCOPIAS"),
    numberGlobal<&G::slcfont>("TAV:SLCFONT"),
    textGlobal("TAV:TYPEFACE", &G::typeface, host::kTypefaceWidth),
    numberGlobal<&G::fontsize>("TAV:FONTSIZE"),
    numberGlobal<&G::fontcolor>("TAV:FONTCOLOR"),
    numberGlobal<&G::fontstyle>("TAV:FONTSTYLE"),
    numberGlobal<&G::landscape>("TAV:LANDSCAPE"),
};

// The longest text global, in bytes of UTF-8 with its terminator, fits the header's promise.
static_assert(4 * host::kEmpresaWidth + 1 <= KOLVA_GLOBAL_TEXT_MAX);

// Matches the whole name, case included: "glo:fecha" finds nothing. The result points into the
// static table and needs no release. Null stands for both a missing and an unknown name;
// unknownGlobal tells them apart for the message.
const Global* findGlobal(const char* name) {
    if (!name) return nullptr;
    for (const Global& g : kGlobals) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

int unknownGlobal(const char* name) {
    if (!name) return fail(KOLVA_E_ARGUMENT, "no global name given (null)");
    return fail(KOLVA_E_ARGUMENT, "no global " + shownValue(name) +
                                      " (GLO:EMPRESA, GLO:USUARIO, GLO:FECHA, GLO:HORA or a "
                                      "TAV: print-setup global)");
}

// Nothing is stored when the value is out of range. The shown text is the caller's own spelling,
// used only in the message, so a "+300" is reported without its digits being rebuilt.
int setNumber(const Global& g, std::int64_t value, std::string_view shown) {
    if (value < g.min || value > g.max) {
        return fail(KOLVA_E_INVALID_DATA, std::string(g.name) + ": " + std::string(shown) +
                                              " is outside " + std::to_string(g.min) + ".." +
                                              std::to_string(g.max));
    }
    withGlobals([&](host::ProcessGlobals& glo) { g.set(glo, value); });
    return succeed();
}

// Writes a number without an exponent and, when it is whole, without a decimal part: 12.0 gives
// "12" and 2.5 gives "2.5". The value must be finite, which kolva_global_set_number checks before
// it calls this.
std::string realDigits(double value) {
    // Room for the longest fixed form of a double: up to 309 digits before the point, or over 300
    // zeros after it followed by the significant digits.
    char text[400];
    const double whole = std::trunc(value);
    // The bound keeps the cast to long long within range; larger whole numbers go through
    // to_chars. Negative zero takes this branch and comes out as "0".
    if (whole == value && std::fabs(value) < 1e18) {
        return std::to_string(static_cast<long long>(value));
    }
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return r.ec == std::errc{} ? std::string(text, r.ptr) : std::string{};
}

}  // namespace

}  // namespace kolva::api

using kolva::api::fail;
using kolva::api::guarded;
using kolva::api::succeed;
namespace host = kolva::host;

extern "C" {

int kolva_global_set_text(const char* name, const char* value) {
    return guarded([&] {
        const kolva::api::Global* g = kolva::api::findGlobal(name);
        if (!g) return kolva::api::unknownGlobal(name);
        if (!value) return fail(KOLVA_E_ARGUMENT, std::string(g->name) + ": no value given (null)");
        const std::string_view text(value);
        // Checked for both kinds, before the text is stored or quoted as a number. The offset
        // counts from 0 and the message from 1, so a bad third byte in a text of three reads "byte
        // 3 of 3".
        if (const std::size_t bad = host::firstInvalidUtf8(text); bad < text.size()) {
            return fail(KOLVA_E_INVALID_DATA, std::string(g->name) +
                                                  ": the text is not valid "
                                                  "UTF-8 (byte " +
                                                  std::to_string(bad + 1) + " of " +
                                                  std::to_string(text.size()) + ")");
        }
        if (g->kind == kolva::api::GlobalKind::kText) {
            return kolva::api::fromStatus(kolva::api::withGlobals([&](host::ProcessGlobals& glo) {
                return host::setGlobalText(glo.*(g->text), g->name, g->width, text);
            }));
        }
        // Only spaces are trimmed, not tabs: "  42 " has first 2 and last 3, which leaves "42". A
        // text of nothing but spaces gives an empty view and is refused below.
        const std::size_t first = text.find_first_not_of(' ');
        const std::size_t last = text.find_last_not_of(' ');
        const std::string_view digits = first == std::string_view::npos
                                            ? std::string_view{}
                                            : text.substr(first, last - first + 1);
        std::int64_t number = 0;
        const char* begin = digits.data();
        const char* end = begin + digits.size();
        // One sign at most: from_chars takes a '-' but not a '+', so a '+' is skipped here.
        const bool plus = !digits.empty() && *begin == '+';
        if (plus) ++begin;
        const auto r = std::from_chars(begin, end, number);
        // The end test refuses leftovers, such as the ".5" of "12.5", and the last one refuses
        // "+-5", which from_chars would otherwise read as -5 once the plus is skipped. A lone "+"
        // leaves nothing to parse and fails as invalid_argument.
        if (digits.empty() || r.ec == std::errc::invalid_argument || r.ptr != end ||
            (plus && begin != end && *begin == '-')) {
            return fail(KOLVA_E_INVALID_DATA, std::string(g->name) + ": " +
                                                  kolva::api::shownValue(text) +
                                                  " is not a whole number");
        }
        // Here the text is a well-formed number too large for std::int64_t: from_chars consumes
        // all its digits, so it passed the end test, but leaves number unset. It must therefore
        // stop before setNumber, with the same kind of message.
        if (r.ec == std::errc::result_out_of_range) {
            return fail(KOLVA_E_INVALID_DATA, std::string(g->name) + ": " +
                                                  kolva::api::shownValue(digits) + " is outside " +
                                                  std::to_string(g->min) + ".." +
                                                  std::to_string(g->max));
        }
        return kolva::api::setNumber(*g, number, digits);
    });
}

int kolva_global_get_text(const char* name, char* buffer, size_t size) {
    return guarded([&] {
        const kolva::api::Global* g = kolva::api::findGlobal(name);
        if (!g) return kolva::api::unknownGlobal(name);
        if (!buffer) return fail(KOLVA_E_ARGUMENT, std::string(g->name) + ": no buffer (null)");
        // The lambda returns a string of its own, so the size test and the copy below work on one
        // unchanging value.
        const std::string text = kolva::api::withGlobals([&](host::ProcessGlobals& glo) {
            return g->kind == kolva::api::GlobalKind::kText ? glo.*(g->text)
                                                            : std::to_string(g->get(glo));
        });
        // The terminator counts: "123" needs 4 bytes. A buffer that is too small gets an empty
        // string rather than a cut one, and with size 0 it is not touched.
        if (text.size() + 1 > size) {
            if (size > 0) buffer[0] = '\0';
            return fail(KOLVA_E_BUFFER, std::string(g->name) + ": the text needs " +
                                            std::to_string(text.size() + 1) +
                                            " bytes; the buffer has " + std::to_string(size));
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return succeed();
    });
}

int kolva_global_set_number(const char* name, double value) {
    return guarded([&] {
        const kolva::api::Global* g = kolva::api::findGlobal(name);
        if (!g) return kolva::api::unknownGlobal(name);
        // Infinities and NaN stop here for both kinds, as neither realDigits nor the cast to an
        // integer can take them.
        if (!std::isfinite(value)) {
            return fail(KOLVA_E_INVALID_DATA,
                        std::string(g->name) + ": a number that is not finite");
        }
        if (g->kind == kolva::api::GlobalKind::kText) {
            // A text global stores the digits, so 5.0 becomes "5", and setGlobalText still decides
            // whether they are accepted.
            const std::string digits = kolva::api::realDigits(value);
            return kolva::api::fromStatus(kolva::api::withGlobals([&](host::ProcessGlobals& glo) {
                return host::setGlobalText(glo.*(g->text), g->name, g->width, digits);
            }));
        }
        const double whole = std::trunc(value);
        // The fraction is dropped towards zero before the range test: for a range of 0..255, 255.9
        // is stored as 255 and -0.5 as 0, while 256 is refused. The comparison is made in double
        // because casting an out-of-range double to an integer is undefined.
        if (whole < static_cast<double>(g->min) || whole > static_cast<double>(g->max)) {
            return fail(KOLVA_E_INVALID_DATA, std::string(g->name) + ": " +
                                                  kolva::api::realDigits(value) + " is outside " +
                                                  std::to_string(g->min) + ".." +
                                                  std::to_string(g->max));
        }
        kolva::api::withGlobals(
            [&](host::ProcessGlobals& glo) { g->set(glo, static_cast<std::int64_t>(whole)); });
        return succeed();
    });
}

int kolva_global_get_number(const char* name, double* value) {
    return guarded([&] {
        const kolva::api::Global* g = kolva::api::findGlobal(name);
        if (!g) return kolva::api::unknownGlobal(name);
        if (!value) return fail(KOLVA_E_ARGUMENT, std::string(g->name) + ": no output (null)");
        *value = kolva::api::withGlobals([&](host::ProcessGlobals& glo) {
            // A text global is converted by numberFromText, so reading it as a number does not
            // fail on its kind.
            return g->kind == kolva::api::GlobalKind::kText ? host::numberFromText(glo.*(g->text))
                                                            : static_cast<double>(g->get(glo));
        });
        return succeed();
    });
}

// Reads the calling thread's own value, so another thread's request is not seen here; the byte
// widens to int.
int kolva_global_request(void) { return host::threadHost().globalRequest; }
int kolva_global_response(void) { return host::threadHost().globalResponse; }

namespace {
// The range is tested on the int, before the narrowing: 256 would otherwise be stored as 0. A
// refused value leaves the byte as it was.
int setByte(std::uint8_t& byte, const char* name, int value) {
    return guarded([&] {
        if (value < 0 || value > 255) {
            return fail(KOLVA_E_ARGUMENT,
                        std::string(name) + ": " + std::to_string(value) + " is outside 0..255");
        }
        byte = static_cast<std::uint8_t>(value);
        return succeed();
    });
}
}  // namespace

// The reference is to the calling thread's byte, so the new value is set for this thread alone.
int kolva_set_global_request(int value) {
    return setByte(host::threadHost().globalRequest, "GlobalRequest", value);
}
int kolva_set_global_response(int value) {
    return setByte(host::threadHost().globalResponse, "GlobalResponse", value);
}

}  // extern "C"
