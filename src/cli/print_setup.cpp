/*
 * Turns the output options of the command line into the same answer fields that the output-device
 * dialog fills. fillPrintSetup checks the options one after another and stops at the first error,
 * using parseFont for the font and checkDestination for the destination. copyPrintSetup then
 * carries the finished answer into another set of globals.
 */
#include "cli/print_setup.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "host/text.h"
#include "procedure/routing.h"

namespace kolva::cli {

namespace {

// Keeps empty parts, so "a,,b" gives three and an empty text gives one. The parts are views into
// `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find(sep, start);
        parts.push_back(text.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return parts;
}

// Succeeds only when the whole text is a number: "12pt" fails, as do a leading space, a plus sign
// and a value beyond 64 bits. A minus sign passes, so callers check the range themselves. `out`
// may be changed even on failure.
bool parseInt(std::string_view text, int base, std::int64_t& out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return ec == std::errc() && end == text.data() + text.size();
}

Status bad(std::string_view what, std::string_view value, std::string_view why) {
    return Status::Usage("--font: " + std::string(what) + " \"" + std::string(value) + "\" " +
                         std::string(why));
}

}  // namespace

// For example, "Courier,10,,bold+italic" gives size 10, leaves the colour at its default because
// that part is empty, and sets the style to 700 with the italic flag.
Result<FontOption> parseFont(std::string_view text) {
    const std::vector<std::string_view> parts = split(text, ',');
    if (parts.size() < 2 || parts.size() > 4) {
        return Status::Usage("--font: \"" + std::string(text) +
                             "\" is not FACE,SIZE[,COLOR[,STYLE]]");
    }
    FontOption font;
    font.face = std::string(parts[0]);
    if (font.face.empty()) return bad("face", parts[0], "is empty");
    std::int64_t n = 0;
    // The range is checked on the 64-bit value, before the narrowing below could cut it.
    if (!parseInt(parts[1], 10, n) || n < 1 || n > 500) {
        return bad("size", parts[1], "is not a whole number of points from 1 to 500");
    }
    font.size = static_cast<std::int32_t>(n);
    if (parts.size() >= 3 && !parts[2].empty() && parts[2] != "auto") {
        const std::string_view c = parts[2];
        if (c.size() == 7 && c[0] == '#' && parseInt(c.substr(1), 16, n)) {
            // #RRGGBB on the command line; the host keeps colours as 0x00BBGGRR.
            const std::int64_t r = (n >> 16) & 0xFF, g = (n >> 8) & 0xFF, b = n & 0xFF;
            // Red and blue swap places: #FF8000 has r = 0xFF, g = 0x80, b = 0 and becomes
            // 0x0080FF.
            font.color = static_cast<std::int32_t>(r | (g << 8) | (b << 16));
        } else if (c.size() > 2 && c.substr(0, 2) == "0x" && parseInt(c.substr(2), 16, n) &&
                   n <= 0xFFFFFF) {
            // Already in the host's byte order, so nothing is swapped: 0x0080FF means the same
            // colour as #FF8000.
            font.color = static_cast<std::int32_t>(n);
        } else if (parseInt(c, 10, n) && n >= 0 && n <= 0xFFFFFF) {
            // A decimal number is in the host's order too: 255 is pure red, the low byte.
            font.color = static_cast<std::int32_t>(n);
        } else {
            return bad("colour", c, "is not a number, 0xBBGGRR, #RRGGBB or auto");
        }
    }
    if (parts.size() == 4 && !parts[3].empty()) {
        const std::string_view s = parts[3];
        // A number is taken as the finished style value, weight and flags together; anything else
        // is read as words joined by plus signs.
        if (parseInt(s, 10, n)) {
            if (n < 0 || n > 0xFFFF) return bad("style", s, "is out of range");
            font.style = static_cast<std::int32_t>(n);
        } else {
            // The last weight word wins, while flags add up. "italic" alone leaves the weight at
            // 0, and an empty word, as in "bold+", is refused.
            std::int32_t weight = 0, flags = 0;
            for (std::string_view word : split(s, '+')) {
                if (word == "regular")
                    weight = 400;
                else if (word == "bold")
                    weight = 700;
                else if (word == "italic")
                    flags |= procedure::kFontItalic;
                else if (word == "underline")
                    flags |= procedure::kFontUnderline;
                else
                    return bad("style", word, "is not regular, bold, italic or underline");
            }
            font.style = weight | flags;
        }
    }
    return font;
}

Status checkDestination(std::string_view dest) {
    // The destinations in the case the output routing matches them: "Disco" exactly, the others
    // in any case. The routing sends any other word to the printer, which a user who mistyped
    // "disco" or wrote "PDF" does not mean.
    const std::string_view trimmed = host::rtrim(dest);
    // A result other than kPrinter proves that the word was recognised. kPrinter may also be the
    // fallback for an unknown word, so the spelling is checked below.
    if (procedure::destinationOf(trimmed) != procedure::Destination::kPrinter) return Status::Ok();
    std::string upper(trimmed);
    // The cast matters because toupper is undefined for negative char values, which UTF-8 bytes
    // can be.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "IMPRESORA") return Status::Ok();
    std::string message = "--dest \"" + std::string(dest) + "\" is not a destination";
    if (upper == "DISCO") message += " (the PDF destination is written Disco, with a capital D)";
    return Status::Usage(message +
                         "; the destinations: Impresora (a printer), Disco (a PDF into --file), "
                         "MetaFile (page images named by --file), Archivo");
}

namespace {

// `value` into `global`, or InvalidData naming the option when it is longer than the global holds.
Status setOptionText(std::string& global, std::string_view option, std::size_t width,
                     std::string_view value) {
    // The limit counts characters, not bytes: "José" is 4 long although it takes 5 bytes.
    const std::size_t n = host::utf8Length(value);
    if (n <= width) {
        global.assign(value);
        return Status::Ok();
    }
    constexpr std::size_t kShown = 80;
    // Only the quoted value is shortened; the message still gives the full length.
    const std::string shown =
        n > kShown ? std::string(host::utf8Left(value, kShown)) + "..." : std::string(value);
    return Status::InvalidData(std::string(option) + " \"" + shown + "\" is " + std::to_string(n) +
                               " characters long; it may have at most " + std::to_string(width));
}

}  // namespace

// An error can leave `answer` partly filled: a bad --copies is found after the destination, file
// and printer are stored. Callers should use it only when the status is Ok.
Status fillPrintSetup(const OutputOptions& options, host::ProcessGlobals& answer) {
    answer.proceso = "KOLVA";
    KOLVA_RETURN_IF_ERROR(checkDestination(options.dest));
    KOLVA_RETURN_IF_ERROR(
        setOptionText(answer.destino, "--dest", host::kDestinoWidth, options.dest));
    KOLVA_RETURN_IF_ERROR(
        setOptionText(answer.tmpfile, "--file", host::kTmpfileWidth, options.file));
    KOLVA_RETURN_IF_ERROR(
        setOptionText(answer.genprint, "--printer", host::kGenprintWidth, options.printer));
    // Checked before the cast to 16 bits, where 40000 would turn into -25536.
    if (options.copies < 1 || options.copies > INT16_MAX) {
        return Status::Usage("--copies " + std::to_string(options.copies) +
                             " is not from 1 to 32767");
    }
    answer.ncopias = static_cast<std::int16_t>(options.copies);
    // Without --font the flag stays 0 and the typeface, size, colour and style keep whatever
    // `answer` held.
    answer.slcfont = 0;
    if (!options.font.empty()) {
        Result<FontOption> font = parseFont(options.font);
        if (!font.ok()) return font.status();
        KOLVA_RETURN_IF_ERROR(
            setOptionText(answer.typeface, "--font face", host::kTypefaceWidth, font->face));
        // Set only after the font has parsed and its face fits, so a refused font leaves the flag
        // at 0.
        answer.slcfont = 1;
        answer.fontsize = font->size;
        answer.fontcolor = font->color;
        answer.fontstyle = font->style;
    }
    answer.landscape = options.landscape ? 1 : 0;
    return Status::Ok();
}

// Copies the fields that fillPrintSetup sets and leaves the others, such as empresa and usuario,
// alone. A print field added there must be added here too, or it will not reach `glo`.
void copyPrintSetup(const host::ProcessGlobals& answer, host::ProcessGlobals& glo) {
    glo.proceso = answer.proceso;
    glo.destino = answer.destino;
    glo.genprint = answer.genprint;
    glo.tmpfile = answer.tmpfile;
    glo.ncopias = answer.ncopias;
    glo.slcfont = answer.slcfont;
    glo.typeface = answer.typeface;
    glo.fontsize = answer.fontsize;
    glo.fontcolor = answer.fontcolor;
    glo.fontstyle = answer.fontstyle;
    glo.landscape = answer.landscape;
}

// One object for the whole process, made from the defaults on the first call. Callers get a
// reference, so a change made through it is seen by later callers; access is not locked.
report::PrinterSettings& programPrinterSettings() {
    static report::PrinterSettings settings = report::defaultPrinterSettings();
    return settings;
}

}  // namespace kolva::cli
