/*
 * Builds the docker collector as a program of its own, returning run_standalone's result for
 * docker::collect as the exit status.
 */
#include "collectors/contract/contract.hpp"
#include "collectors/docker/docker.hpp"

int main() { return sagrin::collectors::run_standalone(&sagrin::collectors::docker::collect); }
