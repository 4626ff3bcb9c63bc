#!/usr/bin/env bash
# The benchmark: quoplem and its interpreter against find (and bfs and fd where they
# are installed) on one warm tree, in paired runs; prints medians and their ratios.
#
#   bench/run.sh [FILES] [RUNS]
#
# FILES (default 1000000) files in a tree built once under /tmp/quoplem-bench-FILES and
# kept for later runs (remove it by hand); RUNS rounds (default 5), each running every
# variant once, after one warm-up round. QUOPLEM_BIN names the folder holding quoplem
# and quoplem-cmd (default: build/bin of this checkout, built with CMake when missing).
set -euo pipefail

files=${1:-1000000}
runs=${2:-5}
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=${QUOPLEM_BIN:-$repo/build/bin}

if [[ ! -x $bin/quoplem || ! -x $bin/quoplem-cmd ]]; then
  echo "building quoplem in $repo/build ..."
  cmake -S "$repo" -B "$repo/build" -DQUOPLEM_TESTS=OFF >/dev/null
  cmake --build "$repo/build" -j8 --target quoplem quoplem-cmd >/dev/null
  bin=$repo/build/bin
fi
find --version 2>/dev/null | grep -q GNU || { echo "GNU find is needed" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time (GNU time) is needed" >&2; exit 1; }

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

# The tree, built once: the generator prints the date it gave about 1% of the files.
tree=/tmp/quoplem-bench-$files
if [[ ! -e $tree/.complete ]]; then
  rm -rf --one-file-system "$tree"
  mkdir -p "$tree"
  echo "building $files files in $tree ..."
  python3 "$repo/bench/make_tree.py" "$tree" "$files" >"$tree/.date"
  touch "$tree/.complete"
fi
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

now() { date +%s%N; }

# A whole run of quoplem on a real terminal (tmux, 80x25) with standard output to a file,
# timed inside the pane: drive, tag for its files, then extra environment (VAR=value).
run_in_tmux() {
  local drive=$1 tag=$2
  shift 2
  rm -f "$work/$tag.ms" "$work/$tag.done"
  {
    echo 't0=$(date +%s%N)'
    echo "env QUOPLEM_DRIVE='$drive' $* /usr/bin/time -f %M -o '$work/$tag.kb' \
'$bin/quoplem' $dos_day >'$work/$tag.out'"
    echo 't1=$(date +%s%N)'
    echo "echo \$(( (t1 - t0) / 1000000 )) >'$work/$tag.ms'"
    echo "touch '$work/$tag.done'"
  } >"$work/$tag.sh"
  tmux -S "$work/tmux" -f /dev/null new-session -d -x 80 -y 25 "sh '$work/$tag.sh'"
  while [[ ! -e $work/$tag.done ]]; do sleep 0.02; done
  tmux -S "$work/tmux" kill-server 2>/dev/null || true
  cat "$work/$tag.ms"
}
# (a) the whole run on the tree.
run_quoplem_tmux() { run_in_tmux "$tree" a; }
# (d) the scan alone: the listing is linked into place (quoplem deletes it at the end)
# and the interpreter does nothing.
run_scan() {
  ln -f "$work/scan.lis" "$scan/dir.lis"
  run_in_tmux "$scan" d "COMSPEC='$work/fake-cmd'"
}
# The other variants print their own milliseconds.
timed() {
  local t0 t1
  t0=$(now)
  "$@"
  t1=$(now)
  echo $(((t1 - t0) / 1000000))
}
run_cmd() {
  cd "$tree" && QUOPLEM_DRIVE=$tree /usr/bin/time -f %M -o "$work/b.kb" \
    "$bin/quoplem-cmd" /C "dir /-p/s > dir.lis"
}
run_find() { find "$tree" -xdev -newermt "$day" ! -newermt "$next" >/dev/null; }
run_bfs() { "$bfs" "$tree" -xdev -printf '%TY-%Tm-%Td %TH:%TM %s %p\n' >"$work/bfs.out"; }
run_fd() {
  "$fd" -u --one-file-system -t f --changed-within "$day" --changed-before "$next" . "$tree" \
    >/dev/null
}
run_dd() { dd if="$work/scan.lis" of=/dev/null bs=512 status=none; }

variants=(quoplem cmd find)
[[ -n $bfs ]] && variants+=(bfs)
[[ -n $fd ]] && variants+=(fd)
variants+=(scan dd)
measure() {
  case $1 in
    quoplem) run_quoplem_tmux ;;
    cmd) (timed run_cmd) ;;
    find) timed run_find ;;
    bfs) timed run_bfs ;;
    fd) timed run_fd ;;
    scan) run_scan ;;
    dd) timed run_dd ;;
  esac
}

cores=$(nproc)
echo "cores: $cores (nproc; $(nproc --all) in all)   files: $files   runs: $runs   date: $day"
# The listing must not depend on the thread count (the free space and dir.lis aside).
stable() { grep -av -e ' bytes free' -e '^DIR      LIS' "$1"; }
(cd "$tree" && QUOPLEM_WALK_THREADS=1 "$bin/quoplem-cmd" /C "dir /-p/s > dir.lis")
stable "$tree/dir.lis" >"$work/one.lis"
(cd "$tree" && "$bin/quoplem-cmd" /C "dir /-p/s > dir.lis")
stable "$tree/dir.lis" >"$work/many.lis"
listing_lines=$(wc -l <"$tree/dir.lis")
if cmp -s "$work/one.lis" "$work/many.lis"; then
  echo "listing: $listing_lines lines, the same with 1 thread and by default"
else
  echo "listing DIFFERS between 1 thread and the default" >&2
  exit 1
fi

declare -A times
for v in "${variants[@]}"; do measure "$v" >/dev/null; done  # warm-up round
for ((r = 1; r <= runs; r++)); do
  line="run $r:"
  for v in "${variants[@]}"; do
    ms=$(measure "$v")
    times[$v]+="$ms "
    line+=$(printf ' %s %6d' "$v" "$ms")
  done
  echo "$line"
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
declare -A med
for v in "${variants[@]}"; do med[$v]=$(median "${times[$v]}"); done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo
echo "medians (ms): $(for v in "${variants[@]}"; do printf '%s %s  ' "$v" "${med[$v]}"; done)"
echo "(a) quoplem in tmux, output to a file / find:   $(ratio "${med[quoplem]}" "${med[find]}")"
echo "(b) quoplem-cmd dir /-p/s > dir.lis / find:     $(ratio "${med[cmd]}" "${med[find]}")"
echo "(c) find -newermt: ${med[find]} ms"
[[ -n $bfs ]] && echo "    bfs -printf / find:                          $(ratio "${med[bfs]}" "${med[find]}")"
[[ -n $fd ]] && echo "    fd --changed-within / find:                  $(ratio "${med[fd]}" "${med[find]}")"
echo "(d) quoplem scan of $scan_lines lines / dd bs=512:   $(ratio "${med[scan]}" "${med[dd]}")"
echo "(e) peak memory: quoplem-cmd $(cat "$work/b.kb") KiB;" \
  "quoplem alone (scan run) $(cat "$work/d.kb") KiB;" \
  "quoplem with its interpreter (largest of the two) $(cat "$work/a.kb") KiB"
