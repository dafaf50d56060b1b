#!/usr/bin/env bash
# Runs the named test programs of a ThreadSanitizer build folder, each split into SHARDS parts
# (GoogleTest's sharding) that run at once: many of these tests wait on threads, sleeps and the
# disk, so one process at a time leaves the cores idle. A failed part's output is shown in full.
#   scripts/run-tsan.sh BUILD_DIR PROGRAM...
set -uo pipefail
build=$1
shift
shards=${SHARDS:-2}
# oneTBB is not built with ThreadSanitizer; cmake/tsan.supp silences what happens inside it. The
# suppressions match on a report's stacks, so the longest history keeps a worker's earlier access
# restorable (without it a stale read through the pool shows no stack and slips past them).
options="suppressions=$(cd "$(dirname "$0")/.." && pwd)/cmake/tsan.supp halt_on_error=1 history_size=7"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
for name in "$@"; do
  program=$(find "$build" -name "$name" -type f -executable | head -n 1)
  if [[ -z "$program" ]]; then
    echo "run-tsan: no $name in $build" >&2
    status=1
    continue
  fi
  pids=()
  for ((i = 0; i < shards; i++)); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i TSAN_OPTIONS="$options" \
      "$program" >"$logs/$i" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < shards; i++)); do
    if wait "${pids[$i]}"; then
      echo "run-tsan: $name part $((i + 1))/$shards: $(grep -E '^\[  PASSED' "$logs/$i")"
    else
      cat "$logs/$i"
      echo "run-tsan: $name part $((i + 1))/$shards failed" >&2
      status=1
    fi
  done
done
exit $status
