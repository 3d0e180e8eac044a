# Shared by bench/run.sh and bench/million.sh: the build, the tools and the
# boards. Sourced, not run.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
tools=$build/bench-tools
# BENCH_PROGRAM: a program built already (CI's), in place of build-bench's.
program=${BENCH_PROGRAM:-$build/autopost-review}

die() {
  echo "bench: $*" >&2
  exit 1
}

# The program (Release, no tests) unless BENCH_PROGRAM names one, and the C
# tools beside it.
build_all() {
  if [ -z "${BENCH_PROGRAM:-}" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAUTOPOST_TESTS=OFF \
      >/dev/null || die "cmake failed"
    cmake --build "$build" -j "${BENCH_JOBS:-6}" >/dev/null || die "build failed"
  fi
  [ -x "$program" ] || die "no program at $program"
  mkdir -p "$tools"
  local cc=${CC:-cc}
  $cc -O2 -Wall -Wextra -o "$tools/drive" "$root/bench/drive.c" -lutil || die "drive.c"
  $cc -O2 -Wall -Wextra -o "$tools/genboard" "$root/bench/genboard.c" || die "genboard.c"
  $cc -O2 -Wall -Wextra -o "$tools/floor-roundtrip" "$root/bench/floor/roundtrip.c" ||
    die "roundtrip.c"
  $cc -O2 -Wall -Wextra -o "$tools/floor-startup" "$root/bench/floor/startup.c" -ltinfo ||
    die "startup.c"
}

# A scratch folder on a disk with room for the largest board three times over
# (the board, the work file, the expected result), removed on exit.
make_scratch() {
  local need_mib=$1
  local base=${BENCH_SCRATCH:-/var/tmp}
  local free_mib
  free_mib=$(df -Pm "$base" | awk 'NR == 2 { print $4 }')
  [ "$free_mib" -ge "$need_mib" ] ||
    die "$base has $free_mib MiB free, $need_mib needed (set BENCH_SCRATCH to a roomier disk)"
  scratch=$(mktemp -d "$base/autopost-bench.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
}

# A fresh drive in $1 whose board holds $2 generated records.
lay_board() {
  rm -rf "$1"
  mkdir -p "$1/ZEBL/DATA"
  "$tools/genboard" "$2" >"$1/ZEBL/DATA/AUTOPOST.MSG"
}

# The review of the board in drive $1 ($2 records, every second one kept)
# left exactly what it should: the kept records in order, the reviewed file
# as the backup, no work file.
check_result() {
  local data=$1/ZEBL/DATA
  [ ! -e "$data/TEMP.MSG" ] || die "$2 records: TEMP.MSG left behind"
  cmp -s <("$tools/genboard" --kept "$2") "$data/AUTOPOST.MSG" ||
    die "$2 records: AUTOPOST.MSG is not the kept records in order"
  cmp -s <("$tools/genboard" "$2") "$data/BACKUP.MSG" ||
    die "$2 records: BACKUP.MSG is not the reviewed board"
}

# The value of key $1 in a driver report line $2.
field() {
  sed -n "s/.*\<$1=\([^ ]*\).*/\1/p" <<<"$2"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
