# Shared by compare_outputs.sh and compare_speed.sh (sourced, not run): the
# seeded runner of a reference commit and of a build of this tree, and the
# editing of settings files.
#
# Expects: $root (the tree). Sets: $work (the work folder), $refsha,
# $refrunner, $newrunner.

# Compiles bench/tools/seeded_run.cpp against a source tree and its build.
compile_runner() {  # source tree, build dir, output
  g++ -O2 -std=c++20 -I"$1/core" -I"$1/world" -I"$1/genetics" "$root/bench/tools/seeded_run.cpp" \
    -Wl,--start-group "$2/world/libkestrava2_world.a" "$2/genetics/libkestrava2_genetics.a" \
    "$2/core/libkestrava2_core.a" -Wl,--end-group -lm -o "$3"
}

# The reference commit's runner, built once in the work folder (release).
prepare_runners() {  # reference commit, build dir of this tree
  refsha=$(git -C "$root" rev-parse --verify "$1^{commit}")
  local refdir="$work/ref-$refsha"
  refrunner="$refdir/seeded"
  if [ ! -x "$refrunner" ]; then
    echo "building the reference $refsha ..."
    rm -rf "$refdir" && mkdir -p "$refdir/src"
    git -C "$root" archive "$refsha" | tar -x -C "$refdir/src"
    cmake -S "$refdir/src" -B "$refdir/build" -DCMAKE_BUILD_TYPE=Release -DKESTRAVA2_BUILD_TESTS=OFF \
      -DKESTRAVA2_BUILD_BENCH=OFF >/dev/null
    cmake --build "$refdir/build" -j4 --target kestrava2_world >/dev/null
    compile_runner "$refdir/src" "$refdir/build" "$refrunner"
  fi
  echo "building the runner of $2 ..."
  cmake --build "$2" -j4 --target kestrava2_world >/dev/null
  newrunner="$work/new-seeded"
  compile_runner "$root" "$2" "$newrunner"
}

# Replaces the key's line of a settings file, or adds one.
set_setting() {  # file key value
  if grep -q "^$2=" "$1"; then
    sed -i "s|^$2=.*|$2=$3|" "$1"
  else
    printf '%s=%s\n' "$2" "$3" >>"$1"
  fi
}

# What both scripts do once their arguments are read: without a reference
# commit they print their own usage (lines 2 to 17 of the script) and stop;
# otherwise the work folder is made and both runners are readied.
begin_comparison() {  # script, reference commit, build dir of this tree
  [ -n "$2" ] || { sed -n '2,17p' "$1"; exit 2; }
  work=${KESTRAVA2_COMPARE_DIR:-/tmp/kestrava2-compare}
  mkdir -p "$work"
  prepare_runners "$2" "$3"
}
