/*
 * Turns the argument list into Options, a help request or a usage error by driving getopt_long
 * over LONG_OPTIONS, and renders the usage and help text. parse_options copies the arguments into
 * a NUL-terminated argv behind a program name, resets getopt's global state and loops, appending
 * each accepted mode's full name to options.modes, which sudo_usage_error later counts. When
 * getopt answers '?', rejection rebuilds a message that names the argument as it was typed.
 * help_text lays out the help_entries rows in two columns, aligned on the widest invocation.
 */
#include "cli/options.hpp"
#include "cli/frontend.hpp"
#include "common/text_forms.hpp"

#include <algorithm>
#include <getopt.h>

namespace sagrin::cli {

namespace {

// The ids start at 1000 so they never collide with a short option letter such as 'h'; rejection
// relies on any id at or above ASK being a long option.
enum OptionId { ASK = 1000, COLLECT, LIST, CHAT, CHECK, DIFF, REPORT };

// Options that take a value are declared optional_argument: getopt_long would otherwise
// take the next argument even when it is another option, and a value must never begin
// with "-" unless given after "=".
const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"ask", optional_argument, nullptr, ASK},
    {"collect", optional_argument, nullptr, COLLECT},
    {"list", no_argument, nullptr, LIST},
    {"chat", no_argument, nullptr, CHAT},
    {"check", no_argument, nullptr, CHECK},
    {"diff", no_argument, nullptr, DIFF},
    {"report", optional_argument, nullptr, REPORT},
    {nullptr, 0, nullptr, 0},
};

// One row of the help listing; the text is a std::string because some rows are built at run time.
struct HelpEntry {
    const char* invocation;
    std::string text;
};

std::vector<HelpEntry> help_entries() {
    std::string names;
    // Joined with ", " and no separator before the first name.
    for (const char* name : AVAILABLE_COLLECTORS) names += (names.empty() ? "" : ", ") + std::string(name);
    return {
        {"-h, --help", "show this help message and exit"},
        {"--ask QUESTION", "Ask a question about this server"},
        {"--collect NAME", "Run a single collector directly, for testing. One of: " + names},
        {"--list", "List available collectors"},
        {"--chat", "Continuous chat mode - ask questions one after another"},
        {"--check", "Non-interactive health sweep (no LLM call) - exit 0 if clean, 1 if something's flagged"},
        {"--diff", "Compare current state against the last --diff snapshot and describe what changed"},
        {"--report [PATH]", "Generate a full health-check report and save it as Markdown (default: " +
                                std::string(DEFAULT_REPORT_PATH) + ")"},
    };
}

// What getopt_long rejected, in words naming the offending argument as it was typed.
std::string rejection(const std::string& arg, int optopt_value) {
    // A flag given a value: getopt reports the flag's id, 'h' for --help; an unknown letter
    // of a short-option cluster is never 'h'.
    if (optopt_value >= ASK || optopt_value == 'h') {
        // The value quoted back is everything after the first "=", as in "--list=x" giving x.
        auto eq = arg.find('=');
        return "argument " + arg + ": ignored explicit argument " +
               quoted_form(eq == std::string::npos ? "" : arg.substr(eq + 1));
    }
    // getopt reports an ambiguous prefix with the same '?' as an unknown option, so a "--"
    // argument is matched against the table again here.
    if (arg.rfind("--", 0) == 0) {
        // The name is the text between "--" and the first "=": "--re=x" gives "re".
        std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
        std::vector<std::string> matches;
        // An empty name ("--=x") matches nothing; "--ch" matches --chat and --check, which makes
        // it ambiguous.
        for (const option* o = LONG_OPTIONS; o->name; ++o)
            if (!name.empty() && std::string(o->name).rfind(name, 0) == 0) matches.push_back(std::string("--") + o->name);
        // A single match or no match at all falls through to the unrecognized message.
        if (matches.size() > 1) {
            std::string list;
            for (const auto& m : matches) list += (list.empty() ? "" : ", ") + m;
            return "ambiguous option: " + arg + " could match " + list;
        }
    }
    return "unrecognized arguments: " + arg;
}

}  // namespace

// modes lists repeats, so "--list --list" is refused under sudo as well; zero or one mode gives
// nullopt.
std::optional<std::string> sudo_usage_error(const Options& options) {
    if (options.modes.size() < 2) return std::nullopt;
    std::string given;
    for (const std::string& mode : options.modes) given += (given.empty() ? "" : ", ") + mode;
    return "under sudo, one mode a run: given " + given;
}

std::string usage_line() {
    return "usage: sagrin [-h] [--ask QUESTION] [--collect NAME] [--list] [--chat] [--check] [--diff] [--report [PATH]]";
}

// Example: "--report [PATH]" is the widest invocation at 15 characters, so every description
// starts at column 19 (two spaces, 15, two spaces).
std::string help_text() {
    std::string text = usage_line() + "\n\nAsk plain questions about this server using its real system data.\n\noptions:\n";
    auto entries = help_entries();
    std::size_t width = 0;
    for (const auto& e : entries) width = std::max(width, std::string(e.invocation).size());
    for (const auto& e : entries) {
        std::string invocation = e.invocation;
        // The padding never underflows, because width is the maximum of every invocation's length.
        text += "  " + invocation + std::string(width - invocation.size() + 2, ' ') + e.text + "\n";
    }
    return text;
}

// storage owns the strings that argv points into, and "sagrin" fills argv[0], which getopt skips.
ParseResult parse_options(const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back("sagrin");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());

    Options options;
    // opterr 0 keeps getopt from printing its own messages; the errors are built here instead.
    optind = 0;  // full re-initialisation of getopt's state
    opterr = 0;
    for (;;) {
        int index = 0;
        // The index of the argument being scanned before this call, at least 1 because optind 0
        // only means "start over".
        const int scanning = std::max(optind, 1);
        // "+": stop at the first argument that is not an option; it is reported below.
        int id = getopt_long(argc, argv.data(), "+h", LONG_OPTIONS, &index);
        // -1 comes at the end of the arguments or, because of "+", at the first argument that is
        // not an option.
        if (id == -1) break;
        // Help wins at once, even when other options came before it or an error would follow.
        if (id == 'h') return HelpRequested{};
        // getopt moves past an argument once it is done with it; within a cluster of short
        // options ("-list") it stays on it.
        const std::string& typed = storage[static_cast<std::size_t>(optind > scanning ? optind - 1 : scanning)];
        // '?' covers an unknown option, an ambiguous prefix and a value given to a flag that takes
        // none.
        if (id == '?') return UsageError{rejection(typed, optopt)};
        std::optional<std::string> value;
        // With optional_argument, optarg is set only by the "=value" form; otherwise the next
        // argument becomes the value unless it starts with "-", so "--report --list" saves to the
        // default path and then runs --list.
        if (optarg) value = optarg;
        else if (id != LIST && id != CHAT && id != CHECK && id != DIFF && optind < argc &&
                 storage[static_cast<std::size_t>(optind)].rfind("-", 0) != 0)
            value = storage[static_cast<std::size_t>(optind++)];

        // getopt_long sets index for long options, so a prefix such as "--as" is recorded as
        // "--ask".
        options.modes.push_back(std::string("--") + LONG_OPTIONS[index].name);
        switch (id) {
        case ASK:
        case COLLECT:
            // Reached when the value is missing or the next argument starts with "-", as in "--ask
            // -x".
            if (!value) return UsageError{"argument " + typed + ": expected one argument"};
            if (id == ASK) {
                options.ask = *value;
                break;
            }
            // The collector name must equal one of AVAILABLE_COLLECTORS exactly; prefixes are not
            // accepted.
            if (std::find(AVAILABLE_COLLECTORS.begin(), AVAILABLE_COLLECTORS.end(), *value) == AVAILABLE_COLLECTORS.end()) {
                std::string choices;
                for (const char* name : AVAILABLE_COLLECTORS) choices += (choices.empty() ? "" : ", ") + quoted_form(name);
                return UsageError{"argument " + typed + ": invalid choice: " + quoted_form(*value) + " (choose from " + choices + ")"};
            }
            options.collect = *value;
            break;
        case REPORT: options.report = value ? *value : std::string(DEFAULT_REPORT_PATH); break;
        case LIST: options.list = true; break;
        case CHAT: options.chat = true; break;
        case CHECK: options.check = true; break;
        case DIFF: options.diff = true; break;
        default: break;
        }
    }
    // Whatever follows the first non-option argument is reported in full, joined by spaces:
    // "--list foo bar" gives "unrecognized arguments: foo bar".
    if (optind < argc) {
        std::string rest;
        for (int i = optind; i < argc; ++i) rest += (rest.empty() ? "" : " ") + storage[static_cast<std::size_t>(i)];
        return UsageError{"unrecognized arguments: " + rest};
    }
    return options;
}

}  // namespace sagrin::cli
