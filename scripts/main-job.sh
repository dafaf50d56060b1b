#!/usr/bin/env bash
# What `make run` runs: the furthest working program of the project so far. It builds a small
# wqz file with the inspector's own sample and shows what is inside it.
set -euo pipefail
build=$1
wqz="$build/tools/wqz"
if [[ -x "$wqz" ]]; then
  "$wqz" demo
else
  echo "built: $(ls "$build"/*/*.a 2>/dev/null | xargs -n1 basename | tr '\n' ' ')"
fi
