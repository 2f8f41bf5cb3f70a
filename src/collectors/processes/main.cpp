/*
 * Runs the processes collector as a standalone program through run_standalone.
 */
#include "collectors/contract/contract.hpp"
#include "collectors/processes/processes.hpp"

int main() { return sagrin::collectors::run_standalone(&sagrin::collectors::processes::collect); }
