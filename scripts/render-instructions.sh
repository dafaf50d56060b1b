#!/usr/bin/env bash
# Instructions per pixel of each view of bench/bench_render.cpp, counted by callgrind (which no
# other load on the machine disturbs): each view is rendered once and three times on one thread,
# and the difference of the two runs' totals is divided by two frames' pixels.
#   scripts/render-instructions.sh [BENCH_RENDER] [VIEWS]
# BENCH_RENDER defaults to the bench build's; VIEWS to "0 1 2 3 4 5" (full disc, diamond vertex,
# globe with sky, full disc with imagery and overlays, full disc with the Trail theme's overlays,
# the same over public land with ownership and motor vehicle use).
# Valgrind runs no AVX-512: where the processor has it, the counts are still the AVX2 kernel's.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench/bench/bench_render}
views=${2:-0 1 2 3 4 5}
pixels=$((1920 * 1080))
# Pinned to one core: the scene's first frame runs on the pool, and valgrind hands its threads the
# processor in an order that depends on how many cores they see; unpinned, two runs of one program
# differ by several instructions per pixel.
core=$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')
count() {
    taskset -c "$core" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bench" \
        --benchmark_filter="^BM_FramesToCount/$1/$2/" 2>&1 |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
for v in $views; do
    one=$(count "$v" 1)
    three=$(count "$v" 3)
    echo "view $v: $(( (three - one) / (2 * pixels) )) instructions per pixel"
done
