#include "collectors/docker/docker.hpp"
#include "collectors/contract/api.hpp"
#include "collectors/contract/contract.hpp"
#include "common/command.hpp"

#include <stdexcept>

namespace sagrin::collectors::docker {
namespace {

constexpr const char* NAME = "docker";

// A sample that does not arrive in time leaves the containers without usage.
CommandResult run_tolerating_timeout(const std::vector<std::string>& argv, int timeout, bool& timed_out) {
    timed_out = false;
    try {
        return run_command(argv, timeout);
    } catch (const CommandTimeout&) {
        timed_out = true;
        return {};
    }
}

}  // namespace

bool docker_available() { return find_executable("docker").has_value(); }

Containers get_containers(int timeout) {
    CommandResult result = run_command({"docker", "ps", "-a", "--format", "{{json .}}"}, timeout);
    if (result.returncode != 0) return {nullptr, command_failure_text(result, "docker ps failed")};
    return {parse_containers(result.out), std::nullopt};
}

// One sample is a nicety: a daemon too slow or unwilling to give it leaves the containers
// without usage rather than failing the listing.
json get_stats(int timeout) {
    bool timed_out = false;
    CommandResult result =
        run_tolerating_timeout({"docker", "stats", "--no-stream", "--format", "{{json .}}"}, timeout, timed_out);
    if (timed_out || result.returncode != 0) return json::object();
    return parse_stats(result.out);
}

json collect() {
    if (!docker_available()) return failed_envelope(NAME, "docker not installed on this host");
    return guarded_block(NAME, [] {
        Containers containers = get_containers();
        if (containers.error) {
            // Raised inside the guard, so it ends as the failed envelope like any other failure.
            throw std::runtime_error("docker ps failed - insufficient permission or daemon unreachable: " +
                                     *containers.error);
        }
        return build_docker_data(std::move(containers.records), get_stats());
    });
}

}  // namespace sagrin::collectors::docker

SAGRIN_EXPORT_COLLECTOR(docker, sagrin::collectors::docker::collect)
