#!/usr/bin/env bash
# Compares the outputs of two builds file for file: every case runs with the
# same fixed seed under a reference build (a commit, built here) and under
# the build of this tree, and every file each run leaves (log, arrival
# report, genetic outputs) and its console output must be identical.
#
#   bench/compare_outputs.sh REF_COMMIT [BUILD_DIR] [--large] [--keep]
#
# REF_COMMIT: the commit whose outputs are the reference (e.g. the commit a
# change started from). BUILD_DIR: a release build of this tree (default
# build; its libraries are used, so build it first). --large adds S4 (a 2 GB
# history, 500,000 generations). --keep leaves the runs in the work folder.
# The work folder is $KESTRAVA2_COMPARE_DIR (default /tmp/kestrava2-compare);
# the reference build is kept there between calls.
#
# Both builds run the same runner (bench/tools/seeded_run.cpp), compiled
# against each build's libraries: a whole run as the program makes it, the
# seed given instead of the clock's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
ref=""
build="$root/build"
large=0
keep=0
for a in "$@"; do
  case "$a" in
    --large) large=1 ;;
    --keep) keep=1 ;;
    *) if [ -z "$ref" ]; then ref="$a"; else build=$(cd "$a" && pwd); fi ;;
  esac
done
source "$here/tools/runners.sh"
begin_comparison "$0" "$ref" "$build"

# ---- the cases ----
# name | folder to copy (from the tree root) | folder to run in (within the
# copy) | settings file | seed | settings to change (key=value,...) | shell
# run in the run folder before the run
cases=(
  "example-genetics|examples|genetics|settings.txt|-1213||"
  "landscape-recombination-nexus|tests/data/genetics/landscape|.|run.cfg|-4711||"
  "landscape-genotypic|tests/data/genetics/landscape|.|run.cfg|-4712|GenotypicData=1,NumGeneticSimulations=6|sed -i 's/^west 3 /west 2 /' samples/north.sam"
  "landscape-overflow|tests/data/genetics/landscape|.|run.cfg|-4713|AllowSourcePopulationOverflow=0,NumGeneticSimulations=8|printf '1\norigin 130 5 5 0 0 0 0 0 0\n' > sources.txt"
  "landscape-ancient-only-deme|tests/data/genetics/landscape|.|run.cfg|-4716|NumGeneticSimulations=8|printf '3\nold 3 0 5 15 30\nnorth 4 0 25 15\nwest 3 0 15 5\n' > samples/north.sam"
  "landscape-every-type|tests/data/genetics/landscape|.|run.cfg|-4717|NumGeneticSimulations=6|printf '2\n#chromosome 1\n4\nDNA 3 0.001 2e-08 0.7\nMICROSAT 1 0.5 0.0005 0.25 10\nSTANDARD 2 0\nSNP 1 0.002 0.05\n#chromosome 2\n1\nRFLP 1 0 0.0001\n' > chromosomes.par"
  "landscape-rflp|tests/data/genetics/landscape|.|run.cfg|-4718|NumGeneticSimulations=6|printf '1\n#chromosome\n1\nRFLP 4 0.01 0.01\n' > chromosomes.par"
  "landscape-snp|tests/data/genetics/landscape|.|run.cfg|-4719|NumGeneticSimulations=6|printf '1\n#chromosome\n1\nSNP 4 0 0.1\n' > chromosomes.par"
  "landscape-microsat-genotypic|tests/data/genetics/landscape|.|run.cfg|-4720|GenotypicData=1,NumGeneticSimulations=6|sed -i 's/^west 3 /west 2 /' samples/north.sam; printf '1\n#chromosome\n1\nMICROSAT 3 0.01 0.01 0.3 0\n' > chromosomes.par"
  "landscape-16bit|tests/data/genetics/landscape|.|run.cfg|-4714|AllowShortIntForNumberOfIndividuals=1,NumGeneticSimulations=8|"
  "landscape-one-origin-before-expansion|tests/data/genetics/landscape|.|run.cfg|-4715|NumGeneticSimulations=8|printf '1\norigin 40 5 5 200 30 20 0 0 0\n' > sources.txt"
  "twodemes-same|tests/data/genetics/twodemes|.|settings.txt|-4721||"
  "twodemes-apart|tests/data/genetics/twodemes|.|settings.txt|-4722|SampleFile=apart.sam|"
  "twolayer|tests/data/genetics/twolayer|.|settings.txt|-4731|NumGeneticSimulations=20|"
  "twolayer-nexus|tests/data/genetics/twolayer|.|settings.txt|-4732|NexusFile=1,PropFile=0,GenealogiesFile=1|"
  "s1|bench/data/grid3|.|s1.txt|-1212||"
  "s1-all-files|bench/data/grid3|.|s1.txt|-1214|NumGeneticSimulations=100,NexusFile=1,GenealogiesFile=1,TemporalCoalescenceFile=1|"
  "s2|bench/data/grid3|.|s2.txt|-1215|NumGeneticSimulations=100|"
  "s3-recombination|bench/data/grid3|.|s3.txt|-1216|NumGeneticSimulations=200|"
  "s1-sources-before-expansion|bench/data/grid3|.|s3.txt|-1217|NumGeneticSimulations=100,TauValue=200,EndTime=2000|awk 'NR==1{print;next}{\$5=300;\$6=50;\$7=40;\$8=0.01;print}' sources100.txt > s && mv s sources100.txt"
  "grid20-32bit|bench/data/grid20|.|s4.txt|-1218|EndTime=30000,NumGeneticSimulations=10,AllowShortIntForNumberOfIndividuals=0|"
  "grid20-16bit|bench/data/grid20|.|s4.txt|-1219|EndTime=30000,NumGeneticSimulations=10|"
)
if [ "$large" = 1 ]; then
  cases+=("s4|bench/data/grid20|.|s4.txt|-1220||")
fi

prepare() {  # case fields..., side (ref or new): prints the run folder
  local name=$1 from=$2 sub=$3 settings=$4 changes=$6 prep=$7 side=$8
  local dir="$work/runs/$name/$side"
  rm -rf "$dir" && mkdir -p "$dir"
  cp -r "$root/$from/." "$dir/"
  rm -rf "$dir/$sub/GeneticsOutput" "$dir/$sub/kestrava2.log"
  local IFS=','
  for kv in $changes; do set_setting "$dir/$sub/$settings" "${kv%%=*}" "${kv#*=}"; done
  if [ -n "$prep" ]; then (cd "$dir/$sub" && eval "$prep"); fi
  echo "$dir"
}

failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name from sub settings seed changes prep <<<"$c"
  status=()
  for side in ref new; do
    dir=$(prepare "$name" "$from" "$sub" "$settings" "$seed" "$changes" "$prep" "$side")
    runner=$newrunner
    [ "$side" = ref ] && runner=$refrunner
    set +e
    (cd "$dir/$sub" && "$runner" "$seed" "$settings" >"$work/runs/$name/$side.out" 2>"$work/runs/$name/$side.err")
    status+=($?)
    set -e
  done
  if [ "${status[0]}" != "${status[1]}" ]; then
    echo "DIFFERS  $name: exit status ${status[0]} (reference) and ${status[1]}"
    failed=1
  elif ! diff -r "$work/runs/$name/ref" "$work/runs/$name/new" >"$work/runs/$name/diff" ||
    ! diff "$work/runs/$name/ref.out" "$work/runs/$name/new.out" >>"$work/runs/$name/diff" ||
    ! diff "$work/runs/$name/ref.err" "$work/runs/$name/new.err" >>"$work/runs/$name/diff"; then
    echo "DIFFERS  $name (see $work/runs/$name/diff)"
    failed=1
  else
    n=$(find "$work/runs/$name/new" -type f | wc -l)
    g=$(find "$work/runs/$name/new" -path '*GeneticsOutput*' -type f | wc -l)
    echo "same     $name (exit ${status[1]}, $n files of which $g genetic outputs)"
    [ "$keep" = 1 ] || rm -rf "$work/runs/$name/ref" "$work/runs/$name/new"
  fi
done
[ "$failed" = 0 ] && echo "every case gives the same files" || echo "SOME CASES DIFFER"
exit "$failed"
