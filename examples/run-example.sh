#!/usr/bin/env bash
# Runs the bundled example with the kestrava2 built in the given build folder.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")"
"$build/world/kestrava2" -h </dev/null || true
