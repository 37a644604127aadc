// The conventions shared by the command-line programs: -h/--help with every
// option and its default, --version, and usage errors as one line plus a hint
// to --help on standard error with exit status 2.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qtx::cli {

inline constexpr int ExitUsage = 2;

// The project version the programs report.
const char* Version();

struct Option {
    char shortName = 0;       // 0: only the long form
    std::string longName;     // without the leading "--"
    std::string valueName;    // empty: a flag without a value
    std::string help;         // '\n' starts a new help line
    std::string defaultText;  // empty: no default shown
    // Takes the option's value (empty for a flag); returns a problem text for a
    // usage error, or an empty text when the value is fine.
    std::function<std::string(const std::string& value)> apply;
};

class CommandLine {
public:
    // synopsis: what follows "Usage: <program> "; description, examples and
    // notes: free text for the help ('\n'-separated lines).
    CommandLine(std::string program, std::string synopsis, std::string description);

    void Add(Option option);
    void Examples(std::string lines) { examples_ = std::move(lines); }
    void Notes(std::string text) { notes_ = std::move(text); }

    // Applies the options in argument order; every other argument (also a lone
    // "-", and everything after "--") goes to operands.  Options may follow
    // operands.  Returns the exit status when the program is done (0 after
    // --help or --version, ExitUsage after a usage error), nothing when it
    // should go on.
    std::optional<int> Parse(int argc, const char* const* argv, std::vector<std::string>& operands) const;

    // "<program>: <problem>" and the hint to --help on standard error.
    int UsageError(const std::string& problem) const;
    void PrintHint() const;

    std::string Help() const;
    const std::string& Program() const { return program_; }

private:
    const Option* Find(std::string_view name, bool isShort) const;
    // Prints text on standard output: 0, or 1 when it could not be written.
    static int PrintAndExit(const std::string& text);

    std::string program_;
    std::string synopsis_;
    std::string description_;
    std::string examples_;
    std::string notes_;
    std::vector<Option> options_;
};

// The apply function of a flag that sets target.
std::function<std::string(const std::string&)> SetTrue(bool& target);

// A path from the command line's UTF-8 text (on Windows a plain std::string
// would be read in the ANSI code page).
std::filesystem::path PathOf(const std::string& utf8);

// A whole decimal integer within [lo, hi].
bool ParseInteger(std::string_view text, long long lo, long long hi, long long& value);
// A whole finite number within [lo, hi].
bool ParseReal(std::string_view text, double lo, double hi, double& value);

}  // namespace qtx::cli
