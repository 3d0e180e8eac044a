#!/usr/bin/env bash
# A board of 1,000,000 records (255 MB) reviewed on an 80 x 25
# pseudo-terminal with every answer typed ahead, every second record kept:
# the result must be exact (the kept records in order in AUTOPOST.MSG, the
# reviewed board as BACKUP.MSG) and the program's peak memory within 10% of
# a 1,000-record review's. Fails loudly otherwise.
#
#   bench/million.sh            build build-bench/ first
#   bench/million.sh --built    use what bench/run.sh built
#   BENCH_PROGRAM=build/autopost-review bench/million.sh
#                               review with a program built already (CI)
#
# Prints one line: million_s=<wall seconds> million_kib=<peak KiB>
# small_kib=<peak KiB of the 1,000-record review> (medians of 3 and 5 runs).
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

# The same review's peak memory varies by some 10% from run to run (how many
# of the libraries' pages the kernel maps in around each fault depends on the
# page cache), so each size is the median of a few runs.
small=() large=() walls=()
for ((i = 0; i < 5; i++)); do
  line=$(review 1000) || exit 1
  small+=("$(field maxrss_kib "$line")")
done
echo "million: $records records, every answer typed ahead" >&2
for ((i = 0; i < 3; i++)); do
  line=$(review "$records") || exit 1
  large+=("$(field maxrss_kib "$line")")
  walls+=("$(field wall_ns "$line")")
done
small_kib=$(printf '%s\n' "${small[@]}" | median)
large_kib=$(printf '%s\n' "${large[@]}" | median)
seconds=$(printf '%s\n' "${walls[@]}" | median | awk '{ printf "%.1f", $1 / 1e9 }')
[ "$large_kib" -le $((small_kib * 11 / 10)) ] ||
  die "peak memory not flat: $large_kib KiB for $records records, $small_kib KiB for 1000" \
    "(medians; runs: ${large[*]} against ${small[*]})"
echo "million: exact result in $seconds s, peak $large_kib KiB (1000 records: $small_kib KiB;" \
  "medians of ${large[*]} and ${small[*]})" >&2
echo "million_s=$seconds million_kib=$large_kib small_kib=$small_kib"
