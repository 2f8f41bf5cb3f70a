/*
 * Runs the permissions collector as a standalone program through run_standalone.
 */
#include "collectors/contract/contract.hpp"
#include "collectors/permissions/permissions.hpp"

int main() { return sagrin::collectors::run_standalone(&sagrin::collectors::permissions::collect); }
