#!/usr/bin/env bash
# CI stage: builds every libFuzzer target (fuzz/*_fuzz.cc) into build-fuzz with
# clang, then runs each for a fixed time from its seed corpus in
# fuzz/corpus/<target>/. Any finding (a failed check, a sanitizer report, a
# leak, a unit slower than the time-out) fails the stage; the input that
# found it is printed in hex, and kept in build-fuzz/findings/.
#   tools/ci-fuzz.sh [seconds per target]   (default 30)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-30}
jobs=${AUTOPOST_JOBS:-$(nproc 2>/dev/null || echo 2)}

start=$SECONDS
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DAUTOPOST_WERROR=ON \
  -DAUTOPOST_TESTS=OFF -DAUTOPOST_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
echo "ci-fuzz: built in $((SECONDS - start)) s"

findings=build-fuzz/findings
rm -rf "$findings"
mkdir -p "$findings"
# Scratch corpora, logs, and the scratch drives of the targets that make
# them (under TMPDIR): on a tmpfs a flush costs nothing, so that more runs fit
# in the time.
scratch=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; fi
work=$(mktemp -d -p "$scratch")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
failed=0

for source in fuzz/*_fuzz.cc; do
  name=$(basename "$source" .cc)
  seeds=fuzz/corpus/$name
  if [ ! -d "$seeds" ]; then
    echo "ci-fuzz: $name: no seed corpus in $seeds" >&2
    failed=1
    continue
  fi
  # New inputs go to a scratch corpus; the kept seeds are only read.
  mkdir -p "$work/$name" "$findings/$name"
  log=$work/$name.log
  if build-fuzz/"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/$name/" \
       "$work/$name" "$seeds" >"$log" 2>&1; then
    outcome=passed
  else
    outcome=FAILED
    failed=1
    tail -n 60 "$log" >&2
    for input in "$findings/$name"/*; do
      [ -f "$input" ] || continue
      echo "ci-fuzz: $name: finding $input:" >&2
      od -A d -t x1 "$input" | head -n 40 >&2
    done
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "ci-fuzz: $name: $outcome, ${runs:-?} runs in $seconds s"
done

echo "ci-fuzz: took $((SECONDS - start)) s"
exit $failed
