#!/usr/bin/env bash
# Times the genetic phase of a reference commit and of this tree's build on
# the whole-run scenarios S1 to S4 (bench/data), side by side: the two builds
# take turns, each case runs with its simulations and with none (the
# demographic phase alone, subtracted), every run with the same fixed seed,
# so both builds do exactly the same work. Prints the medians.
#
#   bench/compare_speed.sh REF_COMMIT [BUILD_DIR] [--reps N] [--cases s1,s2,s3,s4] [--sims N]
#
# Per case and build: microseconds per simulation from the wall time and
# from the user time (median of the runs with simulations less median of
# the runs without, divided by the simulations), the peak resident memory of
# a run with simulations (largest of its runs), and the ratio reference /
# this build. On a machine shared with other jobs the wall times vary from
# run to run; take more repetitions there, or more simulations per run
# (--sims, in place of each scenario's own number). The work folder is
# $KESTRAVA2_COMPARE_DIR (default /tmp/kestrava2-compare).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
ref=""
build="$root/build"
reps=5
only="s1,s2,s3,s4"
sims_asked=""
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift ;;
    --cases) only=$2; shift ;;
    --sims) sims_asked=$2; shift ;;
    *) if [ -z "$ref" ]; then ref="$1"; else build=$(cd "$1" && pwd); fi ;;
  esac
  shift
done
source "$here/tools/runners.sh"
begin_comparison "$0" "$ref" "$build"

# name | data folder | settings file | seed
all=(
  "s1|grid3|s1.txt|-1212"
  "s2|grid3|s2.txt|-1215"
  "s3|grid3|s3.txt|-1216"
  "s4|grid20|s4.txt|-1220"
)

median() { sort -g | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

# One timed run: appends "wall user maxrss_kB" to the file.
timed_run() {  # runner, folder, settings, seed, result file
  rm -rf "$2/GeneticsOutput" "$2/kestrava2.log"
  (cd "$2" && /usr/bin/time -f '%e %U %M' -o "$5.last" "$1" "$4" "$3" >/dev/null 2>&1) || {
    echo "the run in $2 failed" >&2
    exit 1
  }
  cat "$5.last" >>"$5"
}

printf '%-4s %-5s %12s %12s %10s %8s\n' case build "us/sim wall" "us/sim user" "peak MB" "sims"
for c in "${all[@]}"; do
  IFS='|' read -r name data settings seed <<<"$c"
  [[ ",$only," == *",$name,"* ]] || continue
  out="$work/speed/$name"
  rm -rf "$out" && mkdir -p "$out"
  for side in ref new; do
    for mode in sims none; do
      cp -r "$root/bench/data/$data" "$out/$side-$mode"
    done
    set_setting "$out/$side-none/$settings" NumGeneticSimulations 0
    [ -n "$sims_asked" ] && set_setting "$out/$side-sims/$settings" NumGeneticSimulations "$sims_asked"
  done
  sims=$(sed -n 's/^NumGeneticSimulations=//p' "$out/ref-sims/$settings")
  for ((r = 0; r < reps; r++)); do
    # The order changes from one repetition to the next, so that neither
    # build always runs first.
    sides="ref new"
    [ $((r % 2)) = 1 ] && sides="new ref"
    for side in $sides; do
      runner=$newrunner
      [ "$side" = ref ] && runner=$refrunner
      for mode in sims none; do
        timed_run "$runner" "$out/$side-$mode" "$settings" "$seed" "$out/$side-$mode.times"
      done
    done
  done
  declare -A wall user
  for side in ref new; do
    ws=$(cut -d' ' -f1 "$out/$side-sims.times" | median)
    wn=$(cut -d' ' -f1 "$out/$side-none.times" | median)
    us=$(cut -d' ' -f2 "$out/$side-sims.times" | median)
    un=$(cut -d' ' -f2 "$out/$side-none.times" | median)
    peak=$(cut -d' ' -f3 "$out/$side-sims.times" | sort -g | tail -1)
    wall[$side]=$(awk -v a="$ws" -v b="$wn" -v n="$sims" 'BEGIN {printf "%.1f", (a - b) * 1e6 / n}')
    user[$side]=$(awk -v a="$us" -v b="$un" -v n="$sims" 'BEGIN {printf "%.1f", (a - b) * 1e6 / n}')
    printf '%-4s %-5s %12s %12s %10.1f %8s\n' "$name" "$side" "${wall[$side]}" "${user[$side]}" \
      "$(awk -v k="$peak" 'BEGIN {print k / 1024}')" "$sims"
  done
  awk -v a="${wall[ref]}" -v b="${wall[new]}" -v c="${user[ref]}" -v d="${user[new]}" -v n="$name" \
    'BEGIN {printf "%-4s ratio %11.2fx %11.2fx\n", n, a / b, c / d}'
done
