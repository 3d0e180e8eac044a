#!/usr/bin/env bash
# A board of 1,000,000 records (255 MB) reviewed on an 80 x 25
# pseudo-terminal with every answer typed ahead, every second record kept:
# the result must be exact (the kept records in order in AUTOPOST.MSG, the
# reviewed board as BACKUP.MSG) and the program's peak memory within 10% of
# a 1,000-record review's. Fails loudly otherwise.
#
#   bench/million.sh            build build-bench/ first
#   bench/million.sh --built    use what bench/run.sh built
#
# Prints one line: million_s=<wall seconds> million_kib=<peak KiB>
# small_kib=<peak KiB of the 1,000-record review>.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ "${1:-}" = --built ] || build_all
records=${MILLION_RECORDS:-1000000}
make_scratch $((records * 255 * 3 / 1048576 + 64))
export LC_ALL=C.UTF-8
drive_dir=$scratch/drive

review() {  # records -> driver line, the result checked
  lay_board "$drive_dir" "$1"
  local line
  line=$(ZEBL_DRIVE=$drive_dir "$tools/drive" --typeahead --answers "$1" -- "$program") ||
    die "$1 records typed ahead: the review failed: $line"
  check_result "$drive_dir" "$1"
  echo "$line"
}

small=$(review 1000)
echo "million: $records records, every answer typed ahead" >&2
large=$(review "$records")
small_kib=$(field maxrss_kib "$small")
large_kib=$(field maxrss_kib "$large")
seconds=$(awk -v ns="$(field wall_ns "$large")" 'BEGIN { printf "%.1f", ns / 1e9 }')
[ "$large_kib" -le $((small_kib * 11 / 10)) ] ||
  die "peak memory not flat: $large_kib KiB for $records records, $small_kib KiB for 1000"
echo "million: exact result in $seconds s, peak $large_kib KiB (1000 records: $small_kib KiB)" >&2
echo "million_s=$seconds million_kib=$large_kib small_kib=$small_kib"
