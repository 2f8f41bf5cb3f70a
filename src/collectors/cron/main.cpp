/*
 * Builds the cron collector as a program of its own, returning run_standalone's result for
 * cron::collect as the exit status.
 */
#include "collectors/contract/contract.hpp"
#include "collectors/cron/cron.hpp"

int main() { return sagrin::collectors::run_standalone(&sagrin::collectors::cron::collect); }
