#!/usr/bin/env bash
# Runs the bundled example with the kestrava2 built in the given build folder
# (default: build). The outputs land in examples/expansion/.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/expansion"
"$build/world/kestrava2" settings.txt
echo
echo "Log: examples/expansion/kestrava2.log"
echo "Arrival times (examples/expansion/places_output.txt):"
cat places_output.txt
