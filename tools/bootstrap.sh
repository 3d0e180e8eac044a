#!/usr/bin/env bash
# Installs what the build (and, for "test", the tests) need when it is
# missing, builds into build/, then runs the demo review or every test.
#   tools/bootstrap.sh demo   build, lay a fresh demo board, review it
#   tools/bootstrap.sh test   build with warnings as errors, run every test
set -euo pipefail

mode=${1:-}
case "$mode" in
  demo | test) ;;
  *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_packages=(g++ cmake ninja-build pkg-config libncurses-dev)
# clang with its sanitizer and libFuzzer runtimes, and llvm-symbolizer for
# readable sanitizer reports.
test_packages=(libgtest-dev libgmock-dev tmux util-linux strace debhelper lintian dpkg-dev
               clang libclang-rt-14-dev llvm)
packages=("${build_packages[@]}")
[ "$mode" = test ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bootstrap: missing packages: ${missing[*]}" >&2
    # A fresh machine may have no sudo, and apt-get install finds nothing
    # before the first apt-get update.
    echo "bootstrap: run this as root, or install them as root first:" >&2
    echo "  apt-get update && apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "bootstrap: installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
if [ "$mode" = test ]; then
  cmake -S . -B build -G Ninja -DAUTOPOST_WERROR=ON -DAUTOPOST_TESTS=ON
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
  bash tools/ci-layers.sh
  bash tools/ci-package.sh
  bash tools/ci-sanitize.sh
  bash tools/ci-fuzz.sh
  bash tools/ci-million.sh
else
  cmake -S . -B build -G Ninja -DAUTOPOST_TESTS=OFF
  cmake --build build -j "$jobs"
  exec tools/demo-board.sh build/demo-board
fi
