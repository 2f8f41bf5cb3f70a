# Shared by setup.sh and test.sh (sourced, not run): the Debian packages sagrin needs and
# one way to build a tree.

set -euo pipefail

SAGRIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

DEBIAN_PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config ca-certificates
  nlohmann-json3-dev libpcre2-dev libcurl4-openssl-dev libutf8proc-dev libicu-dev
  libacl1-dev acl
  libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  echo "==> installing Debian packages"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${DEBIAN_PACKAGES[@]}"
}

# build_tree FOLDER [CMAKE_OPTION...]: configures and builds FOLDER under the clone.
build_tree() {
  local folder="$SAGRIN_ROOT/$1"
  shift
  echo "==> building $folder"
  cmake -S "$SAGRIN_ROOT" -B "$folder" -G Ninja "$@"
  cmake --build "$folder" -j "$(nproc)"
}

# build/: the program as it is used; -O2 rather than CMake's -O3, at which GCC 12 reports
# false string-overflow warnings.
build_main_tree() {
  build_tree build -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "$@"
}

# build-asan/: full optimisation and full debug information would double this tree's
# build time; -O1 -g1 keeps the sanitizers' reports readable with line numbers. This tree
# compiles every file on its own, warnings as errors, so a missing include cannot hide
# behind the unity build of build/.
build_sanitized_tree() {
  build_tree build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    -DSAGRIN_SANITIZE=ON -DSAGRIN_BENCH=OFF -DSAGRIN_TESTS=ON -DSAGRIN_UNITY=OFF -DSAGRIN_WERROR=ON "$@"
}

# run_suite FOLDER: the whole CTest suite of a built tree.
run_suite() {
  echo "==> testing $1"
  ctest --test-dir "$SAGRIN_ROOT/$1" -j "$(nproc)" --output-on-failure --timeout 120
}
