/*
 * Runs the logs collector as a program of its own, returning whatever run_standalone returns.
 */
#include "collectors/contract/contract.hpp"
#include "collectors/logs/logs.hpp"

int main() { return sagrin::collectors::run_standalone(&sagrin::collectors::logs::collect); }
