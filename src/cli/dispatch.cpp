#include "cli/dispatch.hpp"
#include "cli/banner.hpp"
#include "cli/frontend.hpp"
#include "cli/modes/modes.hpp"
#include "cli/options.hpp"
#include "cli/output.hpp"
#include "common/standard_descriptors.hpp"
#include "common/sudo_identity.hpp"
#include "llm/api.hpp"

namespace sagrin::cli {

namespace {

int ask_status(const AskOutcome& outcome) {
    if (outcome.report.is_null()) return 1;
    if (outcome.report.value("out_of_scope", false)) return 2;
    if (llm::is_failure_text(outcome.text)) return 1;
    return 0;
}

int print_help() {
    print_raw(help_text());
    return 0;
}

int usage_failure(const std::string& message) {
    write_diagnostic(usage_line() + "\nsagrin: error: " + message + "\n");
    return 2;
}

}  // namespace

std::optional<int> settle_before_start_up(const std::vector<std::string>& args) {
    if (!sudo_caller()) return std::nullopt;
    ParseResult parsed = parse_options(args);
    if (std::holds_alternative<HelpRequested>(parsed)) return print_help();
    if (const auto* error = std::get_if<UsageError>(&parsed)) return usage_failure(error->message);
    if (const auto* options = std::get_if<Options>(&parsed))
        if (std::optional<std::string> message = sudo_usage_error(*options)) return usage_failure(*message);
    return std::nullopt;
}

int main(const std::vector<std::string>& args) {
    ParseResult parsed = parse_options(args);
    if (std::holds_alternative<HelpRequested>(parsed)) return print_help();
    if (const auto* error = std::get_if<UsageError>(&parsed)) return usage_failure(error->message);
    const Options& options = std::get<Options>(parsed);

    if (options.chat) {
        run_chat();
        return 0;
    }
    if (options.list) return run_list();

    detail::announce_platform();
    if (options.check) return run_check();
    if (options.diff) return run_diff();
    if (options.report) return run_report(*options.report);
    if (options.collect) return run_collect(*options.collect);
    if (options.ask) return ask_status(run_ask(*options.ask));
    return print_help();
}

}  // namespace sagrin::cli
