#pragma once
// The modes the entry point dispatches to; each returns the process exit status, except
// run_ask, which returns its outcome for the caller to judge.

#include "common/json_text.hpp"

#include <string>
#include <string_view>

namespace sagrin::cli {

struct AskOutcome {
    json report;  // the report envelope, null when there is none
    std::string text;
};

AskOutcome run_ask(const std::string& question, const json& history = nullptr, const std::string& source = "ask");
void run_chat();
int run_check();
int run_diff();
int run_report(const std::string& path);
int run_list();
int run_collect(const std::string& name);

namespace detail {
// The report file's first line, without its line break; the host name kept to one line.
std::string report_title(std::string_view host_name, std::string_view collected_at);
}  // namespace detail

}  // namespace sagrin::cli
