#!/usr/bin/env bash
# Installs what sagrin needs (Debian 12, as root), builds it in build/ and runs its health
# sweep once. The exit status is the sweep's: 0 healthy, 1 issues found.

source "$(dirname "${BASH_SOURCE[0]}")/lib/build.sh"

install_packages
build_main_tree -DSAGRIN_TESTS=OFF -DSAGRIN_BENCH=OFF
echo "==> build/bin/sagrin --check"
cd "$SAGRIN_ROOT"
exec build/bin/sagrin --check
