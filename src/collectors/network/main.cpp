/*
 * Runs the network collector as a standalone program, returning run_standalone's result.
 */
#include "collectors/contract/contract.hpp"
#include "collectors/network/network.hpp"

int main() { return sagrin::collectors::run_standalone(&sagrin::collectors::network::collect); }
