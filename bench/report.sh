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
set xlabel "records on the board"
set ylabel "wall time per record (µs)"
set y2label "peak resident memory (MiB)"
set ytics nomirror
set y2tics
set yrange [0:*]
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

{
  cat <<HEAD
# Benchmarks

Made by \`bench/run.sh\` in one run ($((elapsed / 60)) min $((elapsed % 60)) s) on $(date -u +%Y-%m-%d):
$cpu, $cores cores (shared with other work), Linux $kernel, $compiler, boards
on $fs. The program is \`build-bench/autopost-review\` (Release); TERM=xterm-256color,
LC_ALL=C.UTF-8.

Each review runs on a pseudo-terminal of 80 x 25 driven by \`bench/drive.c\`,
which types each answer as soon as the question has reached the terminal
(\`n\` Enter to keep, \`y\` Enter to delete, every second record kept, the
first one kept) and checks the result files afterwards. The floors run the
same way: \`bench/floor/roundtrip.c\` writes, per record, what must reach the
terminal (the answer's echo and line end, the 255 glyph bytes in four rows, two
empty rows, the question) in one write and reads the answer in one read; its
bytes per record are the glyph floor. Times are medians of runs taken in turn
with the floor's; peak memory is the largest \`ru_maxrss\` of the program
(wait4 of the child, not the driver). System calls come from a separate pass
under \`strace -f -c\` (all threads), so that tracing does not distort the
timing.

| records | µs/record | floor µs/record | ratio (≤ 1.10) | bytes/record | glyph floor | ratio (≤ 1.20) | peak KiB | read | write | poll | sigprocmask | all calls/record |
|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|
HEAD
  awk '{
    n = $1
    printf "| %d | %.1f | %.1f | %.3f | %.1f | %.1f | %.3f | %d | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
      n, $2 / n / 1000, $3 / n / 1000, $2 / $3, $4 / n, $5 / n, $4 / $5, $6,
      $7 / n, $8 / n, $9 / n, $10 / n, $11 / n
  }' "$results"
  cat <<TAIL

![time per record and peak memory against board size](bench/bench.png)

Start-up, a one-record review against \`bench/floor/startup.c\` (terminfo,
one screen, one key, and the four flushes of a durable one-record review: the
work file's directory entry, the work file, and the directory after each of the
rotation's two renames), medians of 21 runs each: program
$(awk -v p="$s_prog" -v f="$s_floor" 'BEGIN { printf "%.2f ms, floor %.2f ms, ratio %.3f (≤ 1.20)", p / 1e6, f / 1e6, p / f }').

Per record, by descriptor (a full trace of a 1,000-record review): $board_reads
reads of the board (128 bytes each), $file_writes writes to the work file (one
per kept record: 0.5), $tty_writes terminal writes and $tty_reads terminal reads.

A million records typed ahead (\`bench/million.sh\`): exact result (every kept
record in order in AUTOPOST.MSG, BACKUP.MSG equal to the reviewed board) in
$m_s s, peak memory $m_kib KiB against $small_kib KiB for 1,000 records.
TAIL
} >"$md"
echo "bench: wrote $md, $png" >&2
