#!/usr/bin/env bash
# The benchmark: quoplem and its interpreter against find (and bfs and fd where they
# are installed) on one warm tree, in paired runs; prints medians and their ratios.
#
#   bench/run.sh [--cold] [--huge] [FILES] [RUNS]
#
# FILES (default 1000000) files in a tree built once under /tmp/quoplem-bench-FILES and
# kept for later runs (remove it by hand), and beside it one with 10% of its files on
# the day; RUNS rounds (default 5), each running every variant once, after one warm-up
# round. Besides the whole run and the listing against find: the whole run with 10% on
# the day, and both on two cores; the listing with 1, 2, 4, 8, the core count and twice
# the core count threads; one thread against a bare walk (bare_walk.c); the listing held
# to two cores; the scan of a pre-made listing against dd bs=512 and cat; the split of
# a run into listing and scan; and the listing's time and peak memory at 100,000 and
# FILES files. --cold (as root: it drops the page cache) adds the listing and find with
# a cold cache; --huge adds a tree of 4,000,000 files to the sizes. QUOPLEM_BIN names the
# folder holding quoplem and quoplem-cmd (default: build-bench/bin of this checkout, a
# Release build brought up to date first).
set -euo pipefail

cold=0
huge=0
while [[ $# -gt 0 && $1 == --* ]]; do
  case $1 in
    --cold) cold=1 ;;
    --huge) huge=1 ;;
    *)
      echo "usage: bench/run.sh [--cold] [--huge] [FILES] [RUNS]" >&2
      exit 2
      ;;
  esac
  shift
done
files=${1:-1000000}
runs=${2:-5}
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${QUOPLEM_BIN:-}
if [[ -z $bin ]]; then
  # Brought up to date each time, so that the programs measured are the checkout's.
  echo "building quoplem in $repo/build-bench ..."
  cmake -S "$repo" -B "$repo/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUOPLEM_TESTS=OFF >/dev/null
  cmake --build "$repo/build-bench" -j8 --target quoplem quoplem-cmd >/dev/null
  bin=$repo/build-bench/bin
fi
[[ -x $bin/quoplem && -x $bin/quoplem-cmd ]] || { echo "no quoplem in $bin" >&2; exit 1; }
# The floor of a one-thread listing, built beside the Release build (not part of it).
mkdir -p "$repo/build-bench"
bare_walk=$repo/build-bench/bare_walk
if [[ ! -x $bare_walk || $repo/bench/bare_walk.c -nt $bare_walk ]]; then
  cc -O2 -Wall -o "$bare_walk" "$repo/bench/bare_walk.c"
fi
# shellcheck disable=SC2185 # --version looks at no path
find --version 2>/dev/null | grep -q GNU || { echo "GNU find is needed" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }
command -v taskset >/dev/null || { echo "taskset (util-linux) is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (GNU time) is needed" >&2; exit 1; }
if ((cold)) && [[ $(id -u) != 0 || ! -w /proc/sys/vm/drop_caches ]]; then
  echo "--cold drops the page cache, which needs root" >&2
  exit 1
fi

# Optional yardsticks: installed when we may, else left out with a note.
bfs=$(command -v bfs || true)
fd=$(command -v fdfind || command -v fd || true)
if [[ (-z $bfs || -z $fd) && $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
  apt-get install -y -qq bfs fd-find >/dev/null 2>&1 || true
  bfs=$(command -v bfs || true)
  fd=$(command -v fdfind || command -v fd || true)
fi
[[ -n $bfs ]] || echo "note: bfs not installed (not root, or no package); left out"
[[ -n $fd ]] || echo "note: fd not installed (not root, or no package); left out"

# A tree of N files, built once and again only when the generator changed: it prints
# the date it gave about SHARE percent (default 1) of the files.
generator=$(md5sum "$repo/bench/make_tree.py" | cut -d' ' -f1)
make_tree() {
  local share=${2:-1}
  local tree=/tmp/quoplem-bench-$1
  [[ $share != 1 ]] && tree+=-${share}pct
  if [[ $(cat "$tree/.complete" 2>/dev/null) != "$generator" ]]; then
    rm -rf --one-file-system "$tree"
    mkdir -p "$tree"
    echo "building $1 files in $tree ($share% on the day) ..." >&2
    python3 "$repo/bench/make_tree.py" "$tree" "$1" "$share" >"$tree/.date"
    echo "$generator" >"$tree/.complete"
  fi
  echo "$tree"
}
sizes=(100000 "$files")
((huge)) && sizes+=(4000000)
mapfile -t sizes < <(printf '%s\n' "${sizes[@]}" | sort -nu)
declare -A size_tree
for n in "${sizes[@]}"; do size_tree[$n]=$(make_tree "$n"); done
tree=${size_tree[$files]}
tree10=$(make_tree "$files" 10)
day=$(cat "$tree/.date")
next=$(date -d "$day + 1 day" +%Y-%m-%d)
dos_day=$(date -d "$day" +%m-%d-%y)

work=$(mktemp -d /tmp/quoplem-bench-work-XXXXXX)
cleanup() {
  tmux -S "$work/tmux" kill-server 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The scan drive: a pre-made listing of 2,000,000 lines, none of them dated $dos_day, and
# an interpreter that does nothing, so that quoplem reads the listing as it is. The
# listing is kept beside the drive and linked in for each run; it stays writable, as a
# read-only one would make quoplem report that it cannot delete it and wait for a key.
scan=$work/scan
mkdir -p "$scan"
python3 - "$work/scan.lis" <<'EOF'
import sys
lines = []
with open(sys.argv[1], "w", newline="") as out:
    n = 0
    folder = 0
    while n < 2000000:
        out.write("Directory of /home/user/folder%d\r\n\r\n" % folder)
        n += 2
        for i in range(18):
            out.write("FILE%04d TXT %9d 01-0%d-99  %2d:%02d%s\r\n"
                      % (i, i * 1000 + folder % 977, 1 + i % 9, 1 + i % 12, i * 3, "ap"[i % 2]))
        out.write("       18 file(s)        99999 bytes\r\n\r\n")
        n += 20
        folder += 1
    out.write("     Total files listed:\r\n   999999 file(s)   999999999 bytes\r\n")
    out.write("                  123456789 bytes free\r\n")
EOF
printf '#!/bin/sh\nexit 0\n' >"$work/fake-cmd"
chmod +x "$work/fake-cmd"
scan_lines=$(wc -l <"$work/scan.lis")
# The drives for the scan of each tree's own listing (made below), for the split of a
# run into listing and scan.
mkdir -p "$work/scan1" "$work/scan10"

now() { date +%s%N; }

# A whole run of quoplem on a real terminal (tmux, 80x25) with standard output to a file,
# timed inside the pane: drive, tag for its files, then extra environment (VAR=value).
# The date is $dos_day, or $run_date where set.
run_in_tmux() {
  local drive=$1 tag=$2
  shift 2
  rm -f "$work/$tag.ms" "$work/$tag.done"
  {
    echo "t0=\$(date +%s%N)"
    echo "env QUOPLEM_DRIVE='$drive' $* /usr/bin/time -f %M -o '$work/$tag.kb' \
'$bin/quoplem' ${run_date:-$dos_day} >'$work/$tag.out'"
    echo "t1=\$(date +%s%N)"
    echo "echo \$(( (t1 - t0) / 1000000 )) >'$work/$tag.ms'"
    echo "touch '$work/$tag.done'"
  } >"$work/$tag.sh"
  tmux -S "$work/tmux" -f /dev/null new-session -d -x 80 -y 25 "sh '$work/$tag.sh'"
  while [[ ! -e $work/$tag.done ]]; do sleep 0.02; done
  tmux -S "$work/tmux" kill-server 2>/dev/null || true
  cat "$work/$tag.ms"
}
# (a) the whole run on the tree; TREE TAG and more environment.
run_quoplem_tmux() { run_in_tmux "$@"; }
# (d) the scan alone: the listing LIS is linked into place in DRIVE (quoplem deletes it
# at the end) and the interpreter does nothing.
run_scan() {
  local lis=$1 drive=$2 tag=$3
  ln -f "$lis" "$drive/dir.lis"
  run_in_tmux "$drive" "$tag" "COMSPEC='$work/fake-cmd'"
}
# The other variants print their own milliseconds.
timed() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  echo $(((t1 - t0) / 1000000))
}
# The interpreter's listing of TREE, its peak memory (KiB) into the file TAG.kb.now,
# with any more environment.
listing() {
  local in=$1 tag=$2
  shift 2
  (cd "$in" && env QUOPLEM_DRIVE="$in" "$@" /usr/bin/time -f %M -o "$work/$tag.kb.now" \
    "$bin/quoplem-cmd" /C "dir /-p/s > dir.lis")
}
# A listing timed; then, outside the time, the larger of its peak and the one there
# before is kept in TAG.kb.
timed_listing() {
  timed listing "$@"
  local before=0 now
  [[ -e $work/$2.kb ]] && read -r before <"$work/$2.kb"
  read -r now <"$work/$2.kb.now"
  echo $((now > before ? now : before)) >"$work/$2.kb"
}
run_find() { find "${1:-$tree}" -xdev -newermt "$day" ! -newermt "$next" >/dev/null; }
run_two_find() {
  taskset -c "$two_cores" find "${1:-$tree}" -xdev -newermt "$day" ! -newermt "$next" >/dev/null
}
run_bfs() { "$bfs" "$tree" -xdev -printf '%TY-%Tm-%Td %TH:%TM %s %p\n' >"$work/bfs.out"; }
run_fd() {
  "$fd" -u --one-file-system -t f --changed-within "$day" --changed-before "$next" . "$tree" \
    >/dev/null
}
run_dd() { dd if="$work/scan.lis" of=/dev/null bs=512 status=none; }
run_cat() { cat "$work/scan.lis" >/dev/null; }
run_bare() { "$bare_walk" "$tree" >/dev/null; }
drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

cores=$(nproc)
# The thread counts, each once: 1, 2, 4, 8, the cores and twice the cores.
mapfile -t thread_counts < <(printf '%s\n' 1 2 4 8 "$cores" $((2 * cores)) | sort -nu)
# Two processors this process may run on, for the runs held to two cores.
two_cores=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r a b; do
  seq "$a" "${b:-$a}"
done | head -2 | paste -sd,)

variants=(quoplem cmd find quoplem10 cmd10 find10)
[[ -n $bfs ]] && variants+=(bfs)
[[ -n $fd ]] && variants+=(fd)
variants+=(scan dd cat scan1 scan0 scan10 bare)
for n in "${thread_counts[@]}"; do variants+=("t$n"); done
variants+=(two_default two_one two_find two_quoplem two_quoplem10 two_find10)
for n in "${sizes[@]}"; do [[ $n != "$files" ]] && variants+=("size$n"); done
# The cold runs come after all the warm ones: dropping the cache would cool those too.
cold_variants=()
((cold)) && cold_variants=(cold_find cold_cmd)
measure() {
  case $1 in
    quoplem) run_quoplem_tmux "$tree" a ;;
    quoplem10) run_quoplem_tmux "$tree10" a10 ;;
    cmd) timed_listing "$tree" b ;;
    cmd10) timed_listing "$tree10" b10 ;;
    find) timed run_find ;;
    find10) timed run_find "$tree10" ;;
    bfs) timed run_bfs ;;
    fd) timed run_fd ;;
    scan) run_scan "$work/scan.lis" "$scan" d ;;
    scan1) run_scan "$work/tree.lis" "$work/scan1" d1 ;;
    scan0) run_date=01-01-80 run_scan "$work/tree.lis" "$work/scan1" d0 ;;
    scan10) run_scan "$work/tree10.lis" "$work/scan10" d10 ;;
    dd) timed run_dd ;;
    cat) timed run_cat ;;
    bare) timed run_bare ;;
    t[0-9]*) timed_listing "$tree" "$1" QUOPLEM_WALK_THREADS="${1#t}" ;;
    two_default) timed_listing "$tree" two_default taskset -c "$two_cores" ;;
    two_one) timed_listing "$tree" two_one QUOPLEM_WALK_THREADS=1 taskset -c "$two_cores" ;;
    two_find) timed run_two_find ;;
    two_find10) timed run_two_find "$tree10" ;;
    two_quoplem) run_quoplem_tmux "$tree" a2 taskset -c "$two_cores" ;;
    two_quoplem10) run_quoplem_tmux "$tree10" a210 taskset -c "$two_cores" ;;
    size*) timed_listing "${size_tree[${1#size}]}" "$1" ;;
    cold_find)
      drop_caches
      timed run_find
      ;;
    cold_cmd)
      drop_caches
      timed_listing "$tree" b
      ;;
  esac
}

echo "cores: $cores (nproc; $(nproc --all) in all)   files: $files   runs: $runs   date: $day"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The listing must not depend on the thread count (the free space and dir.lis aside).
stable() { grep -av -e ' bytes free' -e '^DIR      LIS' "$1"; }
(cd "$tree" && QUOPLEM_WALK_THREADS=1 "$bin/quoplem-cmd" /C "dir /-p/s > dir.lis")
stable "$tree/dir.lis" >"$work/one.lis"
listing_lines=$(wc -l <"$tree/dir.lis")
for n in "" "${thread_counts[@]:1}"; do  # 1 thread made one.lis
  (cd "$tree" && QUOPLEM_WALK_THREADS=$n "$bin/quoplem-cmd" /C "dir /-p/s > dir.lis")
  stable "$tree/dir.lis" >"$work/many.lis"
  if ! cmp -s "$work/one.lis" "$work/many.lis"; then
    echo "listing DIFFERS between 1 thread and ${n:-the default}" >&2
    exit 1
  fi
done
echo "listing: $listing_lines lines, the same with 1 thread, ${thread_counts[*]} and the default"
# The trees' own listings, for the scan alone in the split of a run.
(cd "$tree" && "$bin/quoplem-cmd" /C "dir /-p/s > dir.lis" && cp dir.lis "$work/tree.lis")
(cd "$tree10" && "$bin/quoplem-cmd" /C "dir /-p/s > dir.lis" && cp dir.lis "$work/tree10.lis")
echo "on the day: $(grep -ac " $dos_day " "$work/tree.lis") entries of the tree," \
  "$(grep -ac " $dos_day " "$work/tree10.lis") of the one with 10% on the day"

declare -A times
for v in "${variants[@]}"; do measure "$v" >/dev/null; done # warm-up round
rm -f "$work"/*.kb
rounds() {
  local tag=$1
  shift
  for ((r = 1; r <= runs; r++)); do
    line="$tag $r:"
    for v in "$@"; do
      ms=$(measure "$v")
      times[$v]+="$ms "
      line+=$(printf ' %s %d' "$v" "$ms")
    done
    echo "$line"
  done
}
rounds run "${variants[@]}"
((cold)) && rounds "cold run" "${cold_variants[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
variants+=("${cold_variants[@]}")

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
declare -A med
for v in "${variants[@]}"; do med[$v]=$(median "${times[$v]}"); done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
kb() { cat "$work/$1.kb" 2>/dev/null || echo "?"; }

echo
echo "medians (ms): $(for v in "${variants[@]}"; do printf '%s %s  ' "$v" "${med[$v]}"; done)"
echo "(a) quoplem in tmux, output to a file / find:   $(ratio "${med[quoplem]}" "${med[find]}")" \
  "(${med[quoplem]} / ${med[find]} ms);  10% on the day: $(ratio "${med[quoplem10]}" "${med[find10]}")" \
  "(${med[quoplem10]} / ${med[find10]} ms)"
echo "(b) quoplem-cmd dir /-p/s > dir.lis / find:     $(ratio "${med[cmd]}" "${med[find]}")"
echo "(c) find -newermt: ${med[find]} ms"
[[ -n $bfs ]] && echo "    bfs -printf / find:                          $(ratio "${med[bfs]}" "${med[find]}")"
[[ -n $fd ]] && echo "    fd --changed-within / find:                  $(ratio "${med[fd]}" "${med[find]}")"
echo "(d) quoplem scan of $scan_lines lines / dd bs=512:   $(ratio "${med[scan]}" "${med[dd]}");" \
  "/ cat: $(ratio "${med[scan]}" "${med[cat]}") (${med[scan]}, ${med[dd]} and ${med[cat]} ms)"
echo "(e) peak memory: quoplem-cmd $(kb b) KiB;" \
  "quoplem alone (scan run) $(cat "$work/d.kb") KiB;" \
  "quoplem with its interpreter (largest of the two) $(cat "$work/a.kb") KiB"
echo "(f) the listing by threads (QUOPLEM_WALK_THREADS): ms, / find, / the best with fewer, peak KiB"
best=""
for n in "${thread_counts[@]}"; do
  m=${med[t$n]}
  against="-"
  [[ -n $best ]] && against=$(ratio "$m" "$best")
  printf '    %4d threads: %6d ms  %s  %s  %s KiB\n' "$n" "$m" "$(ratio "$m" "${med[find]}")" \
    "$against" "$(kb "t$n")"
  [[ -z $best || $m -lt $best ]] && best=$m
done
echo "    one thread / a bare one-thread walk (getdents64 + fstatat, nothing written):" \
  "$(ratio "${med[t1]}" "${med[bare]}") (${med[t1]} / ${med[bare]} ms)"
echo "(g) held to two cores (taskset -c $two_cores): default / one thread:" \
  "$(ratio "${med[two_default]}" "${med[two_one]}");  default / find:" \
  "$(ratio "${med[two_default]}" "${med[two_find]}")" \
  "(${med[two_default]}, ${med[two_one]} and ${med[two_find]} ms)"
echo "    the whole run in tmux held to the same two cores / find held to them:" \
  "$(ratio "${med[two_quoplem]}" "${med[two_find]}") (${med[two_quoplem]} / ${med[two_find]} ms);" \
  "10% on the day: $(ratio "${med[two_quoplem10]}" "${med[two_find10]}")" \
  "(${med[two_quoplem10]} / ${med[two_find10]} ms)"
echo "(h) the listing by the tree's size: files, ms, ms per 100,000 files, peak KiB"
for n in "${sizes[@]}"; do
  if [[ $n == "$files" ]]; then m=${med[cmd]} k=$(kb b); else m=${med[size$n]} k=$(kb "size$n"); fi
  printf '    %8d files: %6d ms  %6s  %s KiB\n' "$n" "$m" \
    "$(awk -v m="$m" -v n="$n" 'BEGIN { printf "%.1f", m * 100000 / n }')" "$k"
done
if ((cold)); then
  echo "(i) cold cache (page cache dropped before each): quoplem-cmd / find:" \
    "$(ratio "${med[cold_cmd]}" "${med[cold_find]}") (${med[cold_cmd]} and ${med[cold_find]} ms)"
fi
echo "(j) the split of a run (all cores): the whole run, the listing alone (b), the scan alone of" \
  "the tree's own listing (quoplem with an interpreter that does nothing), ms"
printf '    %-16s whole %5d  listing %5d  scan %5d\n' "1% on the day:" "${med[quoplem]}" \
  "${med[cmd]}" "${med[scan1]}" "10% on the day:" "${med[quoplem10]}" "${med[cmd10]}" "${med[scan10]}"
echo "    the scan of the first tree's listing for a date none of it has (01-01-80), nothing" \
  "shown: ${med[scan0]} ms"
