#!/usr/bin/env bash
# Installs what sagrin needs (Debian 12, as root), builds it and runs the whole test suite,
# then again in build-asan/ under AddressSanitizer and UndefinedBehaviorSanitizer (that tree
# built file by file, warnings as errors).
# Exits non-zero when a build or any test fails.

source "$(dirname "${BASH_SOURCE[0]}")/lib/build.sh"

install_packages

failed=0
build_main_tree -DSAGRIN_TESTS=ON -DSAGRIN_BENCH=ON
run_suite build || failed=1

build_sanitized_tree
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" run_suite build-asan || failed=1

if [ "$failed" -ne 0 ]; then
  echo "==> some tests failed" >&2
  exit 1
fi
echo "==> all tests passed"
