/*
 * Builds the disk collector as a program of its own, returning run_standalone's result for
 * disk::collect as the exit status.
 */
#include "collectors/contract/contract.hpp"
#include "collectors/disk/disk.hpp"

int main() { return sagrin::collectors::run_standalone(&sagrin::collectors::disk::collect); }
