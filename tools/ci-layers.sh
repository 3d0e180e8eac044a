#!/usr/bin/env bash
# CI: every #include of a project header stays within its layer or goes
# down. The layers, lowest first (README, "Where to start reading"):
#   host, lifecycle, console, files and tty, review, testing, bench and fuzz
# (tools/ holds tests of the scripts, at the level of testing/). Tests may
# include test support. The one include that may go up is the fatal report's
# of the console.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
start=$(date +%s)

rank() {
  case $1 in
    host) echo 1 ;;
    lifecycle) echo 2 ;;
    console) echo 3 ;;
    files | tty) echo 4 ;;
    review) echo 5 ;;
    testing | tools) echo 6 ;;
    bench | fuzz) echo 7 ;;
    *) echo 0 ;;
  esac
}
allowed="lifecycle/fatal_report.h -> console/console.h"

checked=0
wrong=0
while IFS= read -r file; do
  own=$(rank "${file%%/*}")
  [ "$own" -eq 0 ] && continue
  while IFS= read -r header; do
    folder=${header%%/*}
    theirs=$(rank "$folder")
    [ "$theirs" -eq 0 ] && continue
    checked=$((checked + 1))
    [[ $file == *_test.cc && $folder == testing ]] && continue
    [ "$theirs" -le "$own" ] && continue
    [ "$file -> $header" = "$allowed" ] && continue
    echo "ci-layers: $file includes $header, a layer above its own" >&2
    wrong=$((wrong + 1))
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files '*.cc' '*.h' '*.c'
else
  find . -path ./build -prune -o -path './build-*' -prune -o \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) -print | sed 's|^\./||'
fi)

echo "ci-layers: $checked includes checked, $wrong going up besides the fatal report's, in $(($(date +%s) - start)) s"
[ "$wrong" -eq 0 ]
