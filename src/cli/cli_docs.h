// Texts made from a program's CLI11 definition, so that the help, the manual page and the shell
// completion say the same options with the same words: `--help` wrapped to the terminal, a man
// page (troff, section 1) and a bash completion script. Only CLI11 is needed, so every program of
// the project (kolva, kolva-desktop) can use them with its own definition.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kolva::cli {

// The width of the terminal on standard output: the system's answer, else $COLUMNS, else 80.
int terminalWidth();

// `text` broken into lines of at most `width` columns at spaces (a word longer than a whole line
// is cut where the line ends); existing line breaks are kept. Widths count UTF-8 characters.
std::vector<std::string> wrapText(std::string_view text, std::size_t width);

// CLI11's help laid out for a terminal of `width` columns (0: terminalWidth() when the help is
// made): option names in a left column of at most 30 columns, their descriptions wrapped beside
// them; no line longer than the width.
class WrappingFormatter : public CLI::Formatter {
  public:
    explicit WrappingFormatter(int width = 0) : width_(width) {}

    std::string make_option(const CLI::Option* opt, bool is_positional) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_footer(const CLI::App* app) const override;

  private:
    std::size_t width() const;
    std::string entry(const std::string& name, const std::string& description) const;

    int width_;
};

// The date a manual page carries: the build's (SOURCE_DATE_EPOCH, for reproducible packages) as
// YYYY-MM-DD, else empty.
std::string buildDate();

// What a manual page says beside the definition.
struct ManualPage {
    std::string program;     // "kolva"
    std::string date;        // "2026-12-25"; empty leaves it out
    std::string source;      // "kolva 1.0"
    std::string summary;     // one line for NAME: "print employee loan statements"
    std::string more;        // paragraphs after DESCRIPTION's first, "\n\n" between them
    std::string exitStatus;  // the EXIT STATUS section, one item per line as "N\ttext"
    std::string files;       // the ENVIRONMENT section, one item per line as "NAME\ttext"
};

// The man page (troff, man macros) of `app`: NAME, SYNOPSIS (one line per subcommand with its
// options), DESCRIPTION, one section per subcommand with each option, its argument, default and
// description, EXIT STATUS and ENVIRONMENT from `page`.
std::string manPage(const CLI::App& app, const ManualPage& page);

// A bash completion script for `program`: its subcommands, each subcommand's options, and the
// values of options that take one of a fixed list (CLI::IsMember checks); files for the others.
std::string bashCompletion(const CLI::App& app, std::string_view program);

}  // namespace kolva::cli
