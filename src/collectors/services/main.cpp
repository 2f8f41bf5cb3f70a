/*
 * Standalone entry point that hands the services collector to the shared runner.
 */
#include "collectors/contract/contract.hpp"
#include "collectors/services/services.hpp"

int main() { return sagrin::collectors::run_standalone(&sagrin::collectors::services::collect); }
