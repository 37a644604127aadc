/*
 * Turns a program's arguments into option effects and a list of operands, and builds the help text
 * from the same option table. A program adds its options first and then calls Parse, which looks
 * each one up and runs its apply function at once, in command-line order. Help, version and usage
 * errors end parsing early with an exit status for the caller to return; nothing here ends the
 * process itself. The number parsers and SetTrue are building blocks for apply functions, which
 * report a problem as text and success as an empty string.
 */
#include "tools/CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "qtx/Text.h"

namespace qtx::cli {

const char* Version() { return QTX_VERSION; }

namespace {

constexpr std::size_t kHelpColumn = 26;
constexpr std::size_t kHelpWidth = 79;

// "  -q, --quiet" / "      --from N"
std::string OptionLabel(char shortName, const std::string& longName, const std::string& valueName) {
    // "  -q, " is six characters long, so options without a short name get six spaces and the long
    // names line up.
    std::string label = shortName ? std::string("  -") + shortName + ", " : std::string(6, ' ');
    label += "--" + longName;
    if (!valueName.empty()) label += " " + valueName;
    return label;
}

// Help starts at column 26 with at least two spaces before it: "  -h, --help" has 12 characters
// and gets 14 spaces, while a label of 25 or more puts its help on the next line. With an empty
// help text the loop never runs and the label is not printed either.
void AppendOption(std::string& out, const std::string& label, const std::string& help) {
    std::istringstream lines(help);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (first) {
            out += label;
            out += label.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - label.size(), ' ')
                                                   : "\n" + std::string(kHelpColumn, ' ');
        } else {
            out += std::string(kHelpColumn, ' ');
        }
        out += line + "\n";
        first = false;
    }
}

void AppendIndented(std::string& out, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) out += (line.empty() ? "" : "  ") + line + "\n";
}

}  // namespace

CommandLine::CommandLine(std::string program, std::string synopsis, std::string description)
    : program_(std::move(program)), synopsis_(std::move(synopsis)), description_(std::move(description)) {}

void CommandLine::Add(Option option) { options_.push_back(std::move(option)); }

// The pointer leads into options_, so a later Add may invalidate it. With equal names the option
// added first wins.
const Option* CommandLine::Find(std::string_view name, bool isShort) const {
    for (const Option& o : options_)
        if (isShort ? (o.shortName != 0 && name.size() == 1 && name[0] == o.shortName) : name == o.longName) return &o;
    return nullptr;
}

std::string CommandLine::Help() const {
    std::string out = "Usage: " + program_ + " " + synopsis_ + "\n" + description_ + "\n\nOptions:\n";
    // These two are written by hand because Parse handles them itself, before it searches the
    // table.
    AppendOption(out, OptionLabel('h', "help", ""), "show this help and exit");
    AppendOption(out, OptionLabel(0, "version", ""), "show the version and exit");
    for (const Option& o : options_) {
        std::string help = o.help;
        if (!o.defaultText.empty()) {
            const std::string note = "(default: " + o.defaultText + ")";
            const std::size_t lineStart = help.rfind('\n') == std::string::npos ? 0 : help.rfind('\n') + 1;
            const std::size_t lastLine = help.size() - lineStart;
            // The note joins the last help line if it fits in 79 columns. With "(default: 5)", 12
            // characters, a last line of 30 gives 26+30+1+12 = 69 and fits; one of 45 gives 84, so
            // the note gets its own line.
            help += kHelpColumn + lastLine + 1 + note.size() <= kHelpWidth ? " " + note : "\n" + note;
        }
        AppendOption(out, OptionLabel(o.shortName, o.longName, o.valueName), help);
    }
    AppendOption(out, OptionLabel(0, "", ""), "end of options: every later argument is a file name");
    if (!examples_.empty()) {
        out += "\nExamples:\n";
        AppendIndented(out, examples_);
    }
    if (!notes_.empty()) out += "\n" + notes_ + "\n";
    return out;
}

int CommandLine::PrintAndExit(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output is buffered, so a full disk or closed pipe may show only at the flush; the status is
    // then 1.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

void CommandLine::PrintHint() const {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program_.c_str());
}

int CommandLine::UsageError(const std::string& problem) const {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), problem.c_str());
    PrintHint();
    return ExitUsage;
}

// An empty result means that the program should go on; a value is its exit status. On an early
// return, options already applied and operands already collected stay as they are.
std::optional<int> CommandLine::Parse(int argc, const char* const* argv, std::vector<std::string>& operands) const {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as operands.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Short options are neither bundled nor joined to a value: "-n5" is looked up as "n5" and
        // is unknown, so it has to be "-n 5".
        const bool isShort = arg[1] != '-';
        std::string name = isShort ? arg.substr(1) : arg.substr(2);
        std::optional<std::string> attached;  // "--name=value"
        // Only the first "=" splits, so "--out=a=b" gives the value "a=b". "--out=" attaches an
        // empty value, which differs from attaching none.
        if (const auto eq = name.find('='); !isShort && eq != std::string::npos) {
            attached = name.substr(eq + 1);
            name.erase(eq);
        }
        // An argument is shown on the terminal: none of its bytes may act on it.
        const std::string shown = qtx::escapeControls(isShort ? "-" + name : "--" + name);
        const bool isHelp = isShort ? name == "h" : name == "help";
        const bool isVersion = !isShort && name == "version";
        if ((isHelp || isVersion) && attached) return UsageError("option '" + shown + "' takes no value");
        if (isHelp) return PrintAndExit(Help());
        if (isVersion) return PrintAndExit(program_ + " " + Version() + "\n");

        const Option* option = Find(name, isShort);
        if (!option) return UsageError("unknown option '" + shown + "'");
        std::string value;
        if (option->valueName.empty()) {
            if (attached) return UsageError("option '" + shown + "' takes no value");
        } else if (attached) {
            value = *attached;
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, so negative numbers work, and a
            // "--" here is a value and does not end the options.
            value = argv[++i];
        } else {
            return UsageError("option '" + shown + "' needs a value (" + option->valueName + ")");
        }
        if (const std::string problem = option->apply(value); !problem.empty()) return UsageError(problem);
    }
    return std::nullopt;
}

// The function keeps a reference, so target must outlive the option that holds it.
std::function<std::string(const std::string&)> SetTrue(bool& target) {
    return [&target](const std::string&) {
        target = true;
        return std::string();
    };
}

std::filesystem::path PathOf(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

// Accepts only a text that is a number to its last character and within lo and hi, both included.
// "12x", " 12", "+12" and values too large for long long fail, and value then keeps its old
// content.
bool ParseInteger(std::string_view text, long long lo, long long hi, long long& value) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    value = v;
    return true;
}

bool ParseReal(std::string_view text, double lo, double hi, double& value) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars also reads "inf" and "nan". NaN would pass both range comparisons, since each is
    // false for it, so the finite check has to stay.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

}  // namespace qtx::cli
