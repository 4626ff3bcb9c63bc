#!/usr/bin/env bash
# Times quoplem-cmd's full listing against GNU find's date filter on one tree.
#
#   bench/walk.sh [FILES] [RUNS]
#
# FILES (default 200000) files are spread over folders of 100, two levels deep; the
# tree lives in a temporary folder and is removed at the end. QUOPLEM_CMD names the
# interpreter to time (default: build/bin/quoplem-cmd of this checkout).
set -euo pipefail

files=${1:-200000}
runs=${2:-5}
repo=$(cd "$(dirname "$0")/.." && pwd)
cmd=${QUOPLEM_CMD:-$repo/build/bin/quoplem-cmd}
[[ -x $cmd ]] || { echo "no interpreter at $cmd (build it, or set QUOPLEM_CMD)" >&2; exit 1; }
find --version 2>/dev/null | grep -q GNU || { echo "GNU find is needed" >&2; exit 1; }

tree=$(mktemp -d /tmp/quoplem-bench-XXXXXX)
trap 'rm -rf --one-file-system "$tree"' EXIT

# Build the tree: folders of 100 files, 100 folders per top folder.
echo "building $files files in $tree ..."
per_folder=100
folders=$(( (files + per_folder - 1) / per_folder ))
made=0
for ((f = 0; f < folders; f++)); do
  dir=$tree/top$((f / 100))/folder$((f % 100))
  mkdir -p "$dir"
  count=$(( files - made < per_folder ? files - made : per_folder ))
  (cd "$dir" && seq -f "file%03g.txt" 1 "$count" | xargs touch)
  made=$((made + count))
done
day=$(date +%Y-%m-%d)
next=$(date -d "$day + 1 day" +%Y-%m-%d)

now() { date +%s%N; }
elapsed_ms() { echo $(( ($2 - $1) / 1000000 )); }

run_cmd() { (cd "$tree" && QUOPLEM_DRIVE=$tree "$cmd" /C "dir /-p/s > dir.lis"); }
run_find() { (cd "$tree" && find . -newermt "$day" ! -newermt "$next" > /dev/null); }

# One warm-up each, so both start from the same cached tree.
run_cmd
run_find
lines=$(wc -l < "$tree/dir.lis")

cmd_times=()
find_times=()
for ((r = 1; r <= runs; r++)); do
  t0=$(now); run_cmd; t1=$(now)
  run_find; t2=$(now)
  cmd_times+=("$(elapsed_ms "$t0" "$t1")")
  find_times+=("$(elapsed_ms "$t1" "$t2")")
  printf 'run %d: quoplem-cmd %6d ms   find %6d ms\n' "$r" "${cmd_times[-1]}" "${find_times[-1]}"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
cmd_median=$(median "${cmd_times[@]}")
find_median=$(median "${find_times[@]}")
echo "files: $files   listing lines: $lines   runs: $runs"
echo "median: quoplem-cmd $cmd_median ms, find -newermt $find_median ms"
awk -v a="$cmd_median" -v b="$find_median" \
  'BEGIN { if (b > 0) printf "ratio quoplem-cmd / find: %.2f\n", a / b }'
