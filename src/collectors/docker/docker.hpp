#pragma once
// Docker containers, running and stopped, each with one live CPU and memory sample, from
// the `docker` client's `ps -a` and `stats --no-stream` in their JSON-lines form.

#include "common/json_text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sagrin::collectors::docker {

json collect();

// Whether a `docker` executable is on PATH; nothing is run.
bool docker_available();

struct Containers {
    json records;                       // container records without stats; null on failure
    std::optional<std::string> error;   // what a `docker ps` with non-zero exit status said
};

// Throws when `docker ps` cannot start or times out.
Containers get_containers(int timeout = 10);

// Container name -> stats; empty when the sample timed out or was refused. Throws when
// `docker stats` cannot start.
json get_stats(int timeout = 10);

// Pure parsers of captured output. Both throw on a line that is JSON but not an object.
json parse_containers(std::string_view ps_output);
json parse_stats(std::string_view stats_output);

// Containers with their `stats` joined in, under {summary: {total, running}, containers}.
json build_docker_data(json containers, const json& stats);

}  // namespace sagrin::collectors::docker
