#!/usr/bin/env bash
# The whole program against its floor, in one run: builds build-bench/
# (Release), reviews generated boards on an 80 x 25 pseudo-terminal, runs the
# floor programs the same way, the system-call pass under strace, the
# start-up comparison and the million-record check (bench/million.sh), then
# writes BENCHMARKS.md and bench/bench.png.
#
#   bench/run.sh
#
# BENCH_SIZES (default "1000 10000 100000 1000000") and BENCH_SCRATCH (the
# folder for the boards, default /var/tmp) change what and where; the plot
# needs gnuplot (gnuplot-nox).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

sizes=${BENCH_SIZES:-"1000 10000 100000 1000000"}
largest=$(tr ' ' '\n' <<<"$sizes" | sort -n | tail -1)
command -v strace >/dev/null || die "strace is needed"
command -v gnuplot >/dev/null || die "gnuplot is needed (apt-get install gnuplot-nox)"

started=$(date +%s)
build_all
make_scratch $((largest * 255 * 3 / 1048576 + 64))
export LC_ALL=C.UTF-8
drive=$tools/drive
drive_dir=$scratch/drive

# Repetitions per size: the timings are medians, program and floor taken in
# turn so that both see the same machine.
reps_for() {
  if [ "$1" -le 1000 ]; then echo 9
  elif [ "$1" -le 10000 ]; then echo 5
  elif [ "$1" -le 100000 ]; then echo 3
  else echo 1
  fi
}

program_run() {  # size -> driver line; the result checked
  lay_board "$drive_dir" "$1"
  local line
  line=$(ZEBL_DRIVE=$drive_dir "$drive" -- "$program") || die "$1 records: the review failed: $line"
  [ "$(field answers "$line")" = "$1" ] || die "$1 records: $(field answers "$line") answers taken"
  check_result "$drive_dir" "$1"
  echo "$line"
}

floor_run() {
  local line
  line=$("$drive" -- "$tools/floor-roundtrip" "$1") || die "the round-trip floor failed: $line"
  echo "$line"
}

# strace -c of the program (all its threads) -> "name calls" lines.
syscall_counts() {
  lay_board "$drive_dir" "$1"
  ZEBL_DRIVE=$drive_dir "$drive" -- strace -f -c -o "$scratch/strace.txt" "$program" >/dev/null ||
    die "$1 records: the review under strace failed"
  check_result "$drive_dir" "$1"
  # Lines: % time, seconds, usecs/call, calls, [errors,] syscall.
  awk '$1 ~ /^[0-9.]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" { print $NF, $4 }' "$scratch/strace.txt"
}

results=$scratch/results
: >"$results"
for n in $sizes; do
  reps=$(reps_for "$n")
  echo "bench: $n records, $reps runs each of the program and the floor" >&2
  pw=() fw=() mem=() pcpu=() fcpu=()
  for ((r = 0; r < reps; r++)); do
    p=$(program_run "$n")
    f=$(floor_run "$n")
    pw+=("$(field wall_ns "$p")")
    fw+=("$(field wall_ns "$f")")
    mem+=("$(field maxrss_kib "$p")")
    pcpu+=("$(($(field user_us "$p") + $(field sys_us "$p")))")
    fcpu+=("$(($(field user_us "$f") + $(field sys_us "$f")))")
  done
  # The ratio: the median of each run's against the floor's run beside it,
  # so that a burst of load elsewhere on the machine weighs on both sides.
  ratio=$(for ((r = 0; r < reps; r++)); do
    awk -v p="${pw[r]}" -v f="${fw[r]}" 'BEGIN { printf "%.6f\n", p / f }'
  done | median)
  p_cpu=$(printf '%s\n' "${pcpu[@]}" | median)
  f_cpu=$(printf '%s\n' "${fcpu[@]}" | median)
  p_wall=$(printf '%s\n' "${pw[@]}" | median)
  f_wall=$(printf '%s\n' "${fw[@]}" | median)
  p_mem=$(printf '%s\n' "${mem[@]}" | sort -n | tail -1)
  p_bytes=$(field out_bytes "$p")
  f_bytes=$(field out_bytes "$f")

  echo "bench: $n records under strace -c" >&2
  counts=$(syscall_counts "$n")
  calls() { awk -v k="$1" '$1 == k { print $2 }' <<<"$counts" | grep . || echo 0; }
  total=$(awk '{ s += $2 } END { print s }' <<<"$counts")
  echo "$n $p_wall $f_wall $p_bytes $f_bytes $p_mem $(calls read) $(calls write) $(calls poll)" \
    "$(calls rt_sigprocmask) $total $p_cpu $f_cpu $ratio" >>"$results"
done

# Start-up: a one-record board, the median of many runs of each.
echo "bench: start-up, one record" >&2
sp=() sf=()
for ((r = 0; r < 21; r++)); do
  p=$(program_run 1)
  sp+=("$(field wall_ns "$p")")
  lay_board "$drive_dir" 1
  f=$("$drive" -- "$tools/floor-startup" "$drive_dir/ZEBL/DATA") || die "the start-up floor failed: $f"
  sf+=("$(field wall_ns "$f")")
done
s_prog=$(printf '%s\n' "${sp[@]}" | median)
s_floor=$(printf '%s\n' "${sf[@]}" | median)

# Per record, by descriptor: what the targets count, from a full trace of a
# 1,000-record review.
echo "bench: calls by descriptor, 1000 records" >&2
lay_board "$drive_dir" 1000
ZEBL_DRIVE=$drive_dir "$drive" -- strace -f -e trace=openat,read,write -o "$scratch/trace.txt" \
  "$program" >/dev/null || die "the traced review failed"
check_result "$drive_dir" 1000
# Descriptors from the names opened: the terminal, the board, the work file.
by_fd=$(awk '
  function fd_of(line) { sub(/.*= /, "", line); return line + 0 }
  / openat\(.*"\/dev\/tty"/ { tty = fd_of($0) }
  / openat\(.*"AUTOPOST\.MSG", O_RDONLY/ && !board { board = fd_of($0) }
  / openat\(.*"TEMP\.MSG"/ { temp = fd_of($0) }
  match($0, / (read|write)\([0-9]+,/) {
    call = substr($0, RSTART + 1, RLENGTH - 1); split(call, part, "("); fd = part[2] + 0
    if (part[1] == "read" && fd == board) board_reads++
    if (part[1] == "read" && fd == tty) tty_reads++
    if (part[1] == "write" && fd == tty) tty_writes++
    if (part[1] == "write" && fd == temp) file_writes++
  }
  END { printf "%.3f %.3f %.3f %.3f\n", board_reads / 1000, file_writes / 1000, tty_writes / 1000, tty_reads / 1000 }
' "$scratch/trace.txt")

echo "bench: the million-record check" >&2
million=$(BENCH_BUILD=$build BENCH_SCRATCH=${BENCH_SCRATCH:-/var/tmp} "$root/bench/million.sh" --built)

elapsed=$(($(date +%s) - started))
"$root/bench/report.sh" "$results" "$s_prog" "$s_floor" "$by_fd" "$million" "$elapsed"
