#!/usr/bin/env bash
# Lays a fresh demo board under the given folder (default build/demo-board)
# from tools/demo/autoposts.txt and reviews it with build/autopost-review
# (or the program that AUTOPOST_REVIEW names).
#   tools/demo-board.sh [folder] [--no-run]
# A folder that exists is replaced only when this script made it: a mistyped
# path must never wipe a real board.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
board=${1:-$root/build/demo-board}
run=yes
[ "${2:-}" = --no-run ] && run=no
program=${AUTOPOST_REVIEW:-$root/build/autopost-review}
marker=.autopost-demo-board

if [ -e "$board" ] || [ -L "$board" ]; then
  if [ ! -d "$board" ] || [ -L "$board" ] || [ ! -f "$board/$marker" ]; then
    echo "demo-board: $board exists and was not made by this script; choose another folder" >&2
    exit 1
  fi
  rm -rf "$board"
fi
mkdir -p "$board/ZEBL/DATA"
echo "made by tools/demo-board.sh, which may delete this folder" >"$board/$marker"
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

# The program clears the screen as it starts: the hint waits to be read.
echo "Answer y to delete an autopost, anything else (or Enter) to keep it."
printf 'Press Enter to start the review. '
read -r || true
status=0
ZEBL_DRIVE=$board "$program" || status=$?
# The program leaves the cursor at the start of a line of its own.
echo "autopost-review ended with status $status. The board now holds:"
ls -l "$board/ZEBL/DATA"
exit "$status"
