#!/usr/bin/env bash
# Writes BENCHMARKS.md, bench/bench.dat and bench/bench.png from what
# bench/run.sh measured. Not meant to be run by hand.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

results=$1 s_prog=$2 s_floor=$3 by_fd=$4 million=$5 elapsed=$6
dat=$root/bench/bench.dat
png=$root/bench/bench.png
md=$root/BENCHMARKS.md

awk '{ printf "%d %.3f %.3f %.3f\n", $1, $2 / $1 / 1000, $3 / $1 / 1000, $6 / 1024 }' "$results" >"$dat"

gnuplot <<GNUPLOT
set terminal pngcairo size 900,520 font "sans,11"
set output "$png"
set title "autopost-review on an 80 x 25 pseudo-terminal, every second record kept"
set logscale x 10
set xrange [500:2000000]
set format x "%.0s%c"
set xlabel "records on the board"
set ylabel "wall time per record (µs)"
set y2label "peak resident memory (MiB)"
set ytics nomirror
set y2tics
set yrange [0:80]
set y2range [0:8]
set key top left
set grid xtics ytics
plot "$dat" using 1:2 with linespoints lw 2 title "program, time per record", \
     "$dat" using 1:3 with linespoints lw 2 dt 2 title "round-trip floor, time per record", \
     "$dat" using 1:4 axes x1y2 with linespoints lw 2 title "program, peak memory (right)"
GNUPLOT

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
cores=$(nproc)
kernel=$(uname -r)
compiler=$(${CXX:-c++} --version | head -1)
fs=$(df -PT "${BENCH_SCRATCH:-/var/tmp}" | awk 'NR == 2 { print $2 }')
read -r board_reads file_writes tty_writes tty_reads <<<"$by_fd"
m_s=$(field million_s "$million")
m_kib=$(field million_kib "$million")
small_kib=$(field small_kib "$million")

table() {
  awk '{
    n = $1
    printf "| %d | %.1f | %.1f | %.3f | %.1f / %.1f | %.1f | %.1f | %.3f | %d | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
      n, $2 / n / 1000, $3 / n / 1000, $14, $12 / n, $13 / n, $4 / n, $5 / n, $4 / $5, $6,
      $7 / n, $8 / n, $9 / n, $10 / n, $11 / n
  }' "$results"
}

targets() {
  awk -v s_prog="$s_prog" -v s_floor="$s_floor" -v m="$m_kib" -v sm="$small_kib" \
    -v br="$board_reads" -v fw="$file_writes" -v tw="$tty_writes" -v tr="$tty_reads" '
    function verdict(ok) { return ok ? "met" : "**missed**" }
    { w = $14; if (w > wmax) wmax = w
      b = $4 / $5; if (b > bmax) bmax = b
      if ($6 > mmax) mmax = $6 }
    END {
      printf "| wall time ≤ 1.1 × the round-trip floor at every size | worst %.3f | %s |\n", wmax, verdict(wmax <= 1.1)
      printf "| terminal bytes ≤ 1.2 × the glyph floor | worst %.3f | %s |\n", bmax, verdict(bmax <= 1.2)
      printf "| start-up ≤ 1.2 × its floor | %.3f | %s |\n", s_prog / s_floor, verdict(s_prog / s_floor <= 1.2)
      printf "| peak memory < 4 MiB | at most %d KiB | %s |\n", mmax, verdict(mmax < 4096)
      printf "| peak memory within 10%% from 1,000 to 1,000,000 records | %d against %d KiB (medians) | %s |\n", m, sm, verdict(m <= sm * 1.1)
      printf "| per record: two 128-byte board reads, one write per kept record, ≤ 2 terminal writes, ≤ 1 terminal read | %s, %s, %s, %s | %s |\n", br, fw, tw, tr, verdict(br <= 2 && fw <= 0.5 && tw <= 2 && tr <= 1)
    }' "$results"
}

{
  cat <<HEAD
# Benchmarks

Made by \`bench/run.sh\` in one run ($((elapsed / 60)) min $((elapsed % 60)) s) on $(date -u +%Y-%m-%d):
$cpu, $cores cores (shared with other work while it ran), Linux $kernel,
$compiler, boards on $fs. The program is \`build-bench/autopost-review\`
(Release); TERM=xterm-256color, LC_ALL=C.UTF-8.

Each review runs on a pseudo-terminal of 80 x 25 driven by \`bench/drive.c\`,
which types each answer as soon as the question has reached the terminal
(\`n\` Enter to keep, \`y\` Enter to delete, every second record kept, the
first one kept) and checks the result files afterwards. The floors run the
same way: \`bench/floor/roundtrip.c\` writes, per record, what must reach the
terminal (the answer's echo and line end, the 255 glyph bytes in four rows, two
empty rows, the question) in one write and reads the answer in one read; its
bytes per record are the glyph floor. Times are medians of runs taken in turn
with the floor's (9, 5, 3 and 1 runs by size), and the ratio the median of
each run's time over that of the floor's run beside it; CPU time is the
child's user and system time (median); peak memory is the largest \`ru_maxrss\` of the
program over the runs (wait4 of the child, not the driver). System calls per
record come from a separate pass under \`strace -f -c\` (all threads), so that
tracing does not distort the timing.

| records | µs/record | floor µs/record | ratio (≤ 1.10) | CPU µs/record, program / floor | bytes/record | glyph floor | ratio (≤ 1.20) | peak KiB (< 4096) | read | write | poll | sigprocmask | all calls/record |
|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|
$(table)

![time per record and peak memory against board size](bench/bench.png)

Start-up, a one-record review against \`bench/floor/startup.c\` (terminfo, the
work file created and its directory entry flushed, one screen, one key, the
record written and flushed, and the rotation's two renames each flushed in
the directory: the four flushes of a durable one-record review, in its
order), medians of 21 runs each: program
$(awk -v p="$s_prog" -v f="$s_floor" 'BEGIN { printf "%.2f ms, floor %.2f ms, ratio %.3f (≤ 1.20)", p / 1e6, f / 1e6, p / f }').

Per record, by descriptor (a full trace of a 1,000-record review): $board_reads
reads of the board (128 bytes each), $file_writes writes to the work file (one
per kept record: 0.5), $tty_writes terminal writes and $tty_reads terminal reads.

A million records typed ahead (\`bench/million.sh\`): exact result (every kept
record in order in AUTOPOST.MSG, BACKUP.MSG equal to the reviewed board) in
$m_s s, peak memory $m_kib KiB against $small_kib KiB for 1,000 records
(medians of 3 and 5 runs).

## The targets in this run

| target | this run | |
|---|---|---|
$(targets)

HEAD
  cat "$root/bench/analysis.md"
} >"$md"
echo "bench: wrote $md, $png" >&2
