#!/usr/bin/env bash
# Runs the bundled examples with the kestrava2 built in the given build folder
# (default: build). Each example writes its log and its arrival report into
# its own folder (the genetics example also its GeneticsOutput/ folder). Name
# one example (expansion, genetics, glacial, twolayer) to run only it.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
examples=("${@:2}")
if [ ${#examples[@]} -eq 0 ]; then
  for d in "$here"/*/; do [ -f "$d/settings.txt" ] && examples+=("$(basename "$d")"); done
fi
for name in "${examples[@]}"; do
  echo "=== example: $name ==="
  cd "$here/$name"
  "$build/world/kestrava2" settings.txt
  echo "Arrival times (examples/$name/places_output.txt):"
  cat places_output.txt
  echo "Log: examples/$name/kestrava2.log"
  if [ -d GeneticsOutput ]; then
    echo "Genetic output (examples/$name/GeneticsOutput/): $(ls GeneticsOutput | wc -l) files, e.g."
    ls GeneticsOutput | sed -n '1,8s/^/  /p'
  fi
  echo
done
