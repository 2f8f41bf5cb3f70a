#include "cli/banner.hpp"
#include "hostfacts/hostfacts.hpp"
#include "opsledger/opsledger.hpp"
#include "ui/safe_text.hpp"
#include "ui/styles.hpp"

#include <string>

namespace sagrin::cli {

void detail::announce_platform() {
    const auto& facts = hostfacts::facts();
    std::string banner = hostfacts::describe() + " \u2014 " + facts.USER + "@" + facts.HOSTNAME;
    // The host name, the distribution's label and the sudo user's name come from outside:
    // the log escapes them itself, the terminal gets them on one line without controls.
    opsledger::info("environment: %s", {banner});
    ui::status("detected: " + ui::one_line(banner));
}

}  // namespace sagrin::cli
