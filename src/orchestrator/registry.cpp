#include "orchestrator/collection.hpp"

#include "collectors/auth/auth.hpp"
#include "collectors/cron/cron.hpp"
#include "collectors/disk/disk.hpp"
#include "collectors/docker/docker.hpp"
#include "collectors/logs/logs.hpp"
#include "collectors/network/network.hpp"
#include "collectors/permissions/permissions.hpp"
#include "collectors/processes/processes.hpp"
#include "collectors/services/services.hpp"

namespace sagrin::orchestrator {

namespace {

const Registry COLLECTORS = {
    {"processes", &collectors::processes::collect},
    {"disk", &collectors::disk::collect},
    {"services", &collectors::services::collect},
    {"logs", &collectors::logs::collect},
    {"network", &collectors::network::collect},
    {"cron", &collectors::cron::collect},
    {"permissions", &collectors::permissions::collect},
    {"auth", &collectors::auth::collect},
    {"docker", &collectors::docker::collect},
};

}  // namespace

const Registry& collector_registry() { return COLLECTORS; }

json build_report(const std::string& question) {
    return build_report(question, [](const std::string& q) { return route_question(q); }, COLLECTORS);
}

json collect_all() { return collect_all(COLLECTORS); }

}  // namespace sagrin::orchestrator
