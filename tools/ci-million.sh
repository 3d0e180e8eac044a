#!/usr/bin/env bash
# CI stage: a board of 1,000,000 records (255 MB, in /var/tmp or
# BENCH_SCRATCH) reviewed on a pseudo-terminal with every answer typed ahead
# must leave an exact result and flat peak memory: bench/million.sh, run on
# the program the test stage built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
start=$SECONDS
BENCH_PROGRAM=$root/build/autopost-review BENCH_BUILD=$root/build-million \
  bash "$root/bench/million.sh"
echo "ci-million: done in $((SECONDS - start)) s"
