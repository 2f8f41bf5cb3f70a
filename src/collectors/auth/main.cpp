/*
 * Runs the auth collector as a process of its own through run_standalone.
 */
#include "collectors/auth/auth.hpp"
#include "collectors/contract/contract.hpp"

int main() { return sagrin::collectors::run_standalone(&sagrin::collectors::auth::collect); }
