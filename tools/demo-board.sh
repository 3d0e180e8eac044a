#!/usr/bin/env bash
# Lays a fresh demo board under the given folder (default build/demo-board)
# from tools/demo/autoposts.txt and reviews it with build/autopost-review.
#   tools/demo-board.sh [folder] [--no-run]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
board=${1:-$root/build/demo-board}
run=yes
[ "${2:-}" = --no-run ] && run=no

rm -rf "$board"
mkdir -p "$board/ZEBL/DATA"
# perl is part of every Debian base system.
perl -ne '
  next if /^#/;
  chomp;
  s/\\(x([0-9A-Fa-f]{2})|\\)/defined $2 ? chr(hex $2) : "\\"/ge;
  print substr($_ . (" " x 255), 0, 255);
' "$root/tools/demo/autoposts.txt" >"$board/ZEBL/DATA/AUTOPOST.MSG"

records=$(($(stat -c %s "$board/ZEBL/DATA/AUTOPOST.MSG") / 255))
echo "demo board: $board ($records autoposts in ZEBL/DATA/AUTOPOST.MSG)"
[ "$run" = yes ] || exit 0

echo "Answer y to delete an autopost, anything else (or Enter) to keep it."
status=0
ZEBL_DRIVE=$board "$root/build/autopost-review" || status=$?
echo
echo "autopost-review ended with status $status. The board now holds:"
ls -l "$board/ZEBL/DATA"
exit "$status"
