#!/usr/bin/env bash
# CI stage: every test again with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan), and every test but the kill sweeps with ThreadSanitizer
# (build-tsan: the terminal, the tone timer and the whole program; the sweeps
# only repeat the same calls under a tracer). The program that the end-to-end
# tests run is built the same way. Any finding fails the stage: it ends the
# process (no recovery), and every report, also one from a program run in a
# tmux pane where no test reads its error output, goes to a log that this
# script prints and fails on.
#   tools/ci-sanitize.sh [asan|tsan]...   (both when none is named)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${AUTOPOST_JOBS:-$(nproc 2>/dev/null || echo 2)}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
failed=0

# Fails (and prints them) when any sanitizer wrote a report to $logs.
check_logs() {
  local kind=$1 reports
  reports=$(find "$logs" -type f | sort)
  if [ -n "$reports" ]; then
    echo "ci-sanitize: $kind: sanitizer reports:" >&2
    for report in $reports; do
      echo "---- $report" >&2
      cat "$report" >&2
    done
    failed=1
    rm -f $reports
  fi
}

run_kind() {
  local kind=$1 sanitizers ctest_args=()
  case "$kind" in
    asan) sanitizers=address,undefined ;;
    tsan) sanitizers=thread; ctest_args=(-E '^Crash\.') ;;
    *) echo "ci-sanitize: unknown kind $kind" >&2; exit 2 ;;
  esac
  local start=$SECONDS
  CC=clang CXX=clang++ cmake -S . -B "build-$kind" -G Ninja -DAUTOPOST_WERROR=ON \
    -DAUTOPOST_TESTS=ON -DAUTOPOST_SANITIZE="$sanitizers" >/dev/null
  cmake --build "build-$kind" -j "$jobs"
  local built=$SECONDS
  if ! ASAN_OPTIONS="log_path=$logs/asan:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1" \
       UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1" \
       TSAN_OPTIONS="log_path=$logs/tsan:halt_on_error=1:second_deadlock_stack=1" \
       ctest --test-dir "build-$kind" --output-on-failure -j "$jobs" "${ctest_args[@]}"; then
    failed=1
  fi
  check_logs "$kind"
  echo "ci-sanitize: $kind: built in $((built - start)) s, tests in $((SECONDS - built)) s"
}

for kind in "${kinds[@]}"; do
  run_kind "$kind"
done
exit $failed
