#include "cli/banner.hpp"
#include "hostfacts/hostfacts.hpp"
#include "opsledger/opsledger.hpp"
#include "ui/styles.hpp"

#include <string>

namespace sagrin::cli {

void detail::announce_platform() {
    const auto& facts = hostfacts::facts();
    std::string banner = hostfacts::describe() + " \u2014 " + facts.USER + "@" + facts.HOSTNAME;
    opsledger::info("environment: %s", {banner});
    ui::status("detected: " + banner);
}

}  // namespace sagrin::cli
