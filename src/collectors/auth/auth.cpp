/*
 * Collects login activity by running who, last and lastb and handing their output to the parsers.
 * collect runs the three readers as separate sections, so one failing command leaves the other two
 * in the envelope.
 */
#include "collectors/auth/auth.hpp"
#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"
#include "common/command.hpp"
#include "hostfacts/hostfacts.hpp"

#include <string>

namespace sagrin::collectors::auth {

json get_current_sessions(int timeout) { return parse_who(run_command({"who"}, timeout).out); }

json get_recent_logins(int n, int timeout) {
    return parse_last_style(run_command({"last", "-n", std::to_string(n)}, timeout).out);
}

json get_failed_logins(int n, int timeout) {
    // On a host other than Linux no command runs; the entries are empty and the note carries the
    // Linux-only sentence.
    if (!hostfacts::facts().IS_LINUX) {
        return {{"entries", json::array()}, {"note", linux_only_message("lastb requires Linux")}};
    }
    // btmp is normally readable by root only; any refusal is reported as that.
    CommandResult result = run_command({"lastb", "-n", std::to_string(n)}, timeout);
    // Any nonzero exit status, not only a permission refusal, yields the permission note.
    if (result.returncode != 0) {
        return {{"entries", json::array()},
                {"note", "insufficient permission to read failed-login history (try running with sudo)"}};
    }
    // The note is null on success, so the object has both keys in every case.
    return {{"entries", parse_last_style(result.out)}, {"note", nullptr}};
}

json collect() {
    Sections sections("auth");
    sections.run("current_sessions", [] { return get_current_sessions(); });
    sections.run("recent_logins", [] { return get_recent_logins(); });
    sections.run("failed_logins", [] { return get_failed_logins(); });
    return sections.finish();
}

}  // namespace sagrin::collectors::auth

// Exports sagrin_auth_api, whose table pairs the name "auth" with collect.
SAGRIN_EXPORT_COLLECTOR(auth, sagrin::collectors::auth::collect)
