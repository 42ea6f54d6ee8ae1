/*
 * Turns a CLI11 command-line definition into wrapped help, a manual page in troff and a bash
 * completion script. For the help, the overrides of WrappingFormatter send their texts through
 * wrapText, with entry() setting names and descriptions in two columns. manPage and bashCompletion
 * walk the same definition with subcommandsOf and namedOptions, and ask isFlag and choicesOf what
 * argument an option takes, so an option added to a subcommand appears in both without a change
 * here. Only terminalWidth and buildDate look at the environment.
 */
#include "cli/cli_docs.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace kolva::cli {

namespace {

std::size_t columns(std::string_view s) {
    std::size_t n = 0;
    // Counts the bytes that begin a UTF-8 character by leaving out those of the form 10xxxxxx: "é"
    // is two bytes and one column. Every character counts as one column, whatever width a terminal
    // gives it.
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// The subcommands of `app` in the order they were defined.
std::vector<const CLI::App*> subcommandsOf(const CLI::App& app) {
    // The filter accepts everything, because without a filter CLI11 returns only the subcommands
    // that were met while parsing.
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// The options of `app` that a user writes by name: not the help flags.
std::vector<const CLI::Option*> namedOptions(const CLI::App& app) {
    std::vector<const CLI::Option*> out;
    for (const CLI::Option* o : app.get_options()) {
        if (o->get_positional()) continue;
        // Asks for all names of the option joined by commas, which is why the help flag is
        // compared in its "-h,--help" form too.
        const std::string name = o->get_name(false, true);
        if (name == "--help" || name == "-h,--help" || name == "--help-all") continue;
        out.push_back(o);
    }
    return out;
}

// A flag takes no argument: CLI11 gives it no type name.
bool isFlag(const CLI::Option* o) {
    return o->get_type_name().empty() || o->get_items_expected_max() == 0;
}

// The argument's name as CLI11 writes it ("TEXT", "INT"), without the list of choices.
std::string argumentName(const CLI::Option* o) {
    std::string type = o->get_type_name();
    // CLI11 adds a check's description after a colon: "TEXT:{json,csv}" is cut to "TEXT". An empty
    // type name gives "VALUE".
    const std::size_t colon = type.find(':');
    if (colon != std::string::npos) type.resize(colon);
    return type.empty() ? "VALUE" : type;
}

// The choices of an option checked by CLI::IsMember ("{json,csv,table}"), empty otherwise.
std::vector<std::string> choicesOf(const CLI::Option* o) {
    const std::string type = o->get_type_name();
    // From the first brace to the last, so "TEXT:{json,csv,table}" gives json, csv and table.
    // Without a pair of braces in that order the list is empty, which callers take to mean that
    // any value may be given.
    const std::size_t open = type.find('{'), close = type.rfind('}');
    std::vector<std::string> out;
    if (open == std::string::npos || close == std::string::npos || close < open) return out;
    std::stringstream in(type.substr(open + 1, close - open - 1));
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

// Text for troff: a leading "." or "'" would be a request, "\" an escape, "-" a hyphen.
std::string roff(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // "\&" prints nothing but keeps the dot or quote from being the first character of the
        // line: ".x" becomes "\&.x". The start of `text` counts as a line start, since this
        // function cannot know where the caller will put it.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// Makes a name usable inside a shell function's name: every character but letters and digits
// becomes "_", so "a-b" gives "a_b".
std::string shellWord(std::string_view name) {
    std::string out;
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
    return out;
}

}  // namespace

// The terminal on standard output decides; when output goes to a pipe or a file the ioctl fails,
// and COLUMNS is tried next. A value that is not a positive number is passed over in favour of 80.
int terminalWidth() {
    struct winsize size = {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* env = std::getenv("COLUMNS")) {
        const int n = std::atoi(env);
        if (n > 0) return n;
    }
    return 80;
}

// Breaks at spaces and keeps the line breaks of `text`. Runs of spaces shrink to one, an empty
// paragraph gives an empty line, and one made only of spaces gives none. An empty `text` returns a
// single empty line, so callers that want nothing for it test for that first.
std::vector<std::string> wrapText(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    // With a width of 0 the cutting loop below would take nothing off a long word and never end.
    width = std::max<std::size_t>(width, 1);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view paragraph = text.substr(start, end - start);
        std::string line;
        std::size_t at = 0;
        bool any = false;
        while (at < paragraph.size()) {
            while (at < paragraph.size() && paragraph[at] == ' ') ++at;
            if (at >= paragraph.size()) break;
            std::size_t stop = paragraph.find(' ', at);
            if (stop == std::string_view::npos) stop = paragraph.size();
            std::string_view word = paragraph.substr(at, stop - at);
            // The 1 is the space before the word: with a width of 10, a line of 6 columns still
            // takes a word of 3 (6 + 1 + 3 = 10) but not one of 4.
            if (!line.empty() && columns(line) + 1 + columns(word) > width) {
                lines.push_back(line);
                line.clear();
            }
            // A word wider than a whole line (a URI) is cut where the line ends.
            while (line.empty() && columns(word) > width) {
                std::size_t cut = 0;
                // Advances by whole characters: the inner loop steps over the continuation bytes,
                // so a cut never falls inside a UTF-8 sequence. What remains of the word starts
                // the next line and may be followed by further words.
                for (std::size_t n = 0; cut < word.size() && n < width; ++n) {
                    do {
                        ++cut;
                    } while (cut < word.size() &&
                             (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80);
                }
                lines.emplace_back(word.substr(0, cut));
                word.remove_prefix(cut);
            }
            if (!line.empty()) line += ' ';
            line += word;
            any = true;
            at = stop;
        }
        // `any` tells a paragraph of spaces, which is dropped, from an empty one, which is kept as
        // a blank line.
        if (any || paragraph.empty()) lines.push_back(line);
        // Leaves after the last paragraph. A text that ends in a line break has one more, empty
        // paragraph after it, and so gives a final empty line.
        if (end >= text.size()) break;
        start = end + 1;
    }
    return lines;
}

// A width_ of 0 or less means asking the terminal at each call. The floor of 20 keeps the
// subtractions in entry() from going below zero, which would wrap round in std::size_t.
std::size_t WrappingFormatter::width() const {
    const int w = width_ > 0 ? width_ : terminalWidth();
    return static_cast<std::size_t>(std::max(w, 20));
}

std::string WrappingFormatter::entry(const std::string& name,
                                     const std::string& description) const {
    const std::size_t total = width();
    // The left column: 30 columns on a wide terminal, a third of a narrow one.
    const std::size_t column = std::min<std::size_t>(30, std::max<std::size_t>(total / 3, 8));
    const std::string shown = "  " + name;
    std::string out;
    // A name too long for its column stands on its own lines, wrapped at its own spaces.
    std::vector<std::string> head = {shown};
    // The last column of the terminal is left free. The name is wrapped to total - 3, as the
    // indent of two spaces is put back on each line.
    if (columns(shown) > total - 1) {
        head.clear();
        for (const std::string& l : wrapText(name, total - 3)) head.push_back("  " + l);
    }
    const std::vector<std::string> body = description.empty()
                                              ? std::vector<std::string>{}
                                              : wrapText(description, total - 1 - column);
    std::size_t first = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        const bool last = i + 1 == head.size();
        // The description starts beside the last line of the name only if at least one space is
        // left between them; otherwise it begins on a line below. With a column of 26, a name line
        // of 11 columns is padded with 15 spaces.
        if (last && !body.empty() && columns(head[i]) < column) {
            out += head[i] + std::string(column - columns(head[i]), ' ') + body[0] + "\n";
            first = 1;
        } else {
            out += head[i] + "\n";
        }
    }
    // Goes on after the line already placed beside the name, or from the start when none was.
    for (std::size_t i = first; i < body.size(); ++i) {
        out += std::string(column, ' ') + body[i] + "\n";
    }
    return out;
}

std::string WrappingFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
    return entry(make_option_name(opt, is_positional) + make_option_opts(opt),
                 make_option_desc(opt));
}

std::string WrappingFormatter::make_subcommand(const CLI::App* sub) const {
    return entry(sub->get_display_name(), sub->get_description());
}

std::string WrappingFormatter::make_description(const CLI::App* app) const {
    const std::string description = app->get_description();
    if (description.empty()) return {};
    std::string out;
    for (const std::string& l : wrapText(description, width() - 1)) out += l + "\n";
    // The additional line break sets the description apart from what follows it.
    return out + "\n";
}

std::string WrappingFormatter::make_usage(const CLI::App* app, std::string name) const {
    // CLI11 composes the text; here it is only wrapped again, with empty lines dropped and each
    // line after the first indented by two spaces.
    const std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    std::string out;
    for (const std::string& l : wrapText(usage, width() - 1)) {
        if (!l.empty()) out += (out.empty() ? "" : "  ") + l + "\n";
    }
    return out;
}

std::string WrappingFormatter::make_footer(const CLI::App* app) const {
    const std::string footer = app->get_footer();
    if (footer.empty()) return {};
    std::string out;
    for (const std::string& l : wrapText(footer, width() - 1)) out += l + "\n";
    return out;
}

// Names and descriptions pass through roff() before they are joined with requests such as ".SH"
// and font changes such as "\fB"; running it over the finished page would escape those too.
std::string manPage(const CLI::App& app, const ManualPage& page) {
    std::string program = page.program;
    std::string upper = program;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string out = ".TH " + upper + " 1";
    out += " \"" + page.date + "\" \"" + page.source + "\" \"User Commands\"\n";
    out += ".SH NAME\n" + roff(program) + " \\- " + roff(page.summary) + "\n";

    out += ".SH SYNOPSIS\n";
    for (const CLI::App* sub : subcommandsOf(app)) {
        out += ".B " + roff(program) + " " + roff(sub->get_name()) + "\n";
        for (const CLI::Option* o : namedOptions(*sub)) {
            const std::string name = o->get_name(false, true);
            // The item begins with a font change or "[", never with a dot, so troff does not take
            // its line for a request.
            std::string item = "\\fB" + roff(name) + "\\fR";
            if (!isFlag(o)) {
                const std::vector<std::string> choices = choicesOf(o);
                std::string arg;
                // The choices json and csv are shown as "json|csv"; without choices the name of
                // the argument's type stands there.
                for (const std::string& c : choices) arg += (arg.empty() ? "" : "|") + c;
                item += " \\fI" + roff(arg.empty() ? argumentName(o) : arg) + "\\fR";
            }
            out += o->get_required() ? item + "\n" : "[" + item + "]\n";
        }
        out += ".br\n";
    }

    out += ".SH DESCRIPTION\n" + roff(app.get_description()) + "\n";
    if (!page.more.empty()) {
        std::size_t start = 0;
        while (start < page.more.size()) {
            // Paragraphs of `more` are separated by an empty line. For the last one `end` is the
            // size of the text, so start = end + 2 ends the loop.
            std::size_t end = page.more.find("\n\n", start);
            if (end == std::string::npos) end = page.more.size();
            out += ".PP\n" + roff(page.more.substr(start, end - start)) + "\n";
            start = end + 2;
        }
    }

    for (const CLI::App* sub : subcommandsOf(app)) {
        out += ".SH \"" + roff(program) + " " + roff(sub->get_name()) + "\"\n";
        out += roff(sub->get_description()) + "\n";
        for (const CLI::Option* o : namedOptions(*sub)) {
            out += ".TP\n\\fB" + roff(o->get_name(false, true)) + "\\fR";
            if (!isFlag(o)) out += " \\fI" + roff(argumentName(o)) + "\\fR";
            out += "\n" + roff(o->get_description());
            const std::vector<std::string> choices = choicesOf(o);
            // Collected first so that the brackets appear only if there is something to say: a
            // required option with the choices json and csv gets "(required; one of: json, csv)".
            std::string notes;
            if (o->get_required()) notes = "required";
            if (!choices.empty()) {
                std::string list;
                for (const std::string& c : choices) list += (list.empty() ? "" : ", ") + c;
                notes += (notes.empty() ? "one of: " : "; one of: ") + list;
            }
            const std::string def = o->get_default_str();
            // Flags are left out, as they take no argument that could have a default worth
            // showing.
            if (!isFlag(o) && !def.empty()) {
                notes += (notes.empty() ? "default: " : "; default: ") + def;
            }
            if (!notes.empty()) out += " (" + roff(notes) + ")";
            out += "\n";
        }
        // Such a subcommand accepts arguments that are not defined here, so the page sends the
        // reader to its own --help.
        if (sub->get_allow_extras() && namedOptions(*sub).empty()) {
            out += ".PP\n\\fB" + roff(program) + " " + roff(sub->get_name()) +
                   " \\-\\-help\\fR lists its options.\n";
        }
    }

    // Each line of `text` is a term, a tab and its description; a line without a tab is skipped,
    // and an empty text leaves out the whole section, title included.
    auto items = [&](const std::string& title, const std::string& text) {
        if (text.empty()) return;
        out += ".SH " + title + "\n";
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            out += ".TP\n\\fB" + roff(line.substr(0, tab)) + "\\fR\n" + roff(line.substr(tab + 1)) +
                   "\n";
        }
    };
    items("EXIT STATUS", page.exitStatus);
    items("ENVIRONMENT", page.files);
    return out;
}

// The script is fixed at the time it is made: subcommands, options and choices are written into it
// as words, so completing does not run the program.
std::string bashCompletion(const CLI::App& app, std::string_view program) {
    const std::string fn = "_" + shellWord(program);
    std::string subs;
    for (const CLI::App* sub : subcommandsOf(app))
        subs += (subs.empty() ? "" : " ") + sub->get_name();

    std::string out = "# bash completion for " + std::string(program) +
                      "; made from its command-line definition\n";
    out += fn + "() {\n";
    out += "    local cur prev sub i\n";
    out += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
    out += "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    out += "    sub=\n";
    // The generated loop takes the first word before the cursor that does not begin with "-" as
    // the subcommand. While there is none, the subcommands themselves are offered.
    out += "    for ((i = 1; i < COMP_CWORD; i++)); do\n";
    out += "        case \"${COMP_WORDS[i]}\" in\n";
    out += "            -*) ;;\n";
    out += "            *) sub=\"${COMP_WORDS[i]}\"; break ;;\n";
    out += "        esac\n";
    out += "    done\n";
    out += "    if [[ -z \"$sub\" ]]; then\n";
    out += "        COMPREPLY=($(compgen -W \"" + subs + " --help --help-all\" -- \"$cur\"))\n";
    out += "        return\n";
    out += "    fi\n";
    out += "    case \"$sub\" in\n";
    for (const CLI::App* sub : subcommandsOf(app)) {
        std::string names = "--help";
        std::string valueCases;
        std::string takesFile;
        for (const CLI::Option* o : namedOptions(*sub)) {
            // Only long names are used, so neither the list of options nor the cases on the
            // previous word know the short forms.
            for (const std::string& n : o->get_lnames()) {
                names += " --" + n;
                // A flag is offered by name but gets no case on the previous word: after it the
                // next option may follow, so completion falls through to the list of names.
                if (isFlag(o)) continue;
                const std::vector<std::string> choices = choicesOf(o);
                if (!choices.empty()) {
                    std::string list;
                    for (const std::string& c : choices) list += (list.empty() ? "" : " ") + c;
                    valueCases += "                --" + n + ") COMPREPLY=($(compgen -W \"" + list +
                                  "\" -- \"$cur\")); return ;;\n";
                } else {
                    // Joined with "|" into a single shell pattern, such as "--a|--b", for all
                    // options whose values are not listed; file names are offered for them.
                    takesFile += (takesFile.empty() ? "--" : "|--") + n;
                }
            }
        }
        out += "        " + sub->get_name() + ")\n";
        out += "            case \"$prev\" in\n";
        out += valueCases;
        // Without such an option the pattern would be empty, and a case of ")" alone is a syntax
        // error in bash.
        if (!takesFile.empty()) {
            out += "                " + takesFile +
                   ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
        }
        out += "            esac\n";
        out += "            COMPREPLY=($(compgen -W \"" + names + "\" -- \"$cur\"))\n";
        out += "            ;;\n";
    }
    out += "    esac\n";
    out += "}\n";
    out += "complete -F " + fn + " " + std::string(program) + "\n";
    return out;
}

// The day comes from SOURCE_DATE_EPOCH and not from the clock, so the same sources give the same
// page each time. Empty when the variable is unset or empty.
std::string buildDate() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (epoch == nullptr || *epoch == '\0') return {};
    const std::time_t t = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
    std::tm tm = {};
    // Converted as UTC, so the time zone of the machine does not shift the day: 86400 gives
    // 1970-01-02 everywhere.
    if (::gmtime_r(&t, &tm) == nullptr) return {};
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

}  // namespace kolva::cli
