#!/usr/bin/env bash
# Where each view of bench/bench_render.cpp spends its instructions, cache misses and mispredicted
# branches, stage by stage, counted by callgrind (which other load on the machine does not
# disturb). A stage is the function in tarnic-engine/raster/ that a cost's instruction comes from,
# helpers inlined into it included. Needs a Release build with line tables, which builds the same
# code as the bench preset:
#   cmake --preset bench-lines && cmake --build build/bench-lines --target bench_render
#   scripts/render-stages.sh [BENCH_RENDER] [VIEWS]
# BENCH_RENDER defaults to that build's; VIEWS to every view (as in render-instructions.sh).
# Each view runs once and three times on one thread; the difference over two frames' pixels is a
# frame's cost per pixel. Costs are collected only inside render_frame: the scene's making (its
# memsets write tens of MiB, and how many of those writes miss differed between the two runs by
# 0.3 per pixel of a frame) would not cancel otherwise, while the cache model runs throughout. The cache simulated is a 32 KiB first level and a 32 MiB, 16-way last
# level (the processor's L3; valgrind would take the size the VM reports). LL misses are the data
# reads and writes that miss it; mispredicts are conditional and indirect branches as valgrind's
# simple predictor sees them (an upper bound: it misses every exit of a short loop). JOBS runs
# that many valgrinds at once (default 2; each takes a few minutes); OUT=DIR keeps the profiles
# there (callgrind_annotate reads them) instead of in a temporary directory.
# Each view prints two tables: by stage of the frame (the relief light, the texel fetch, the
# ownership blend...: the functions of each listed in render-stages.py, small helpers such as
# the eight-lane blend counted with the stage that inlines them), then by function. To make them
# for another commit, build that commit's bench-lines preset in a worktree and run this there.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench-lines/bench/bench_render}
views=${2:-0 1 2 3 4 5}
jobs=${JOBS:-2}
pixels=$((1920 * 1080))
for tool in valgrind addr2line nm python3; do
    command -v "$tool" >/dev/null || { echo "render-stages: $tool is not installed" >&2; exit 1; }
done
[[ -x $bench ]] || { echo "render-stages: no program at $bench" >&2; exit 1; }
if [[ -n ${OUT:-} ]]; then
    work=$OUT
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

profile() {  # core view frames
    taskset -c "$1" valgrind --tool=callgrind --dump-instr=yes --demangle=no --cache-sim=yes \
        --LL=33554432,16,64 --branch-sim=yes --callgrind-out-file="$work/$2.$3.out" \
        --toggle-collect='_ZN13tarnic_engine6raster12render_frame*' \
        "$bench" --benchmark_filter="^BM_FramesToCount/$2/$3/" >"$work/$2.$3.log" 2>&1 &&
        touch "$work/$2.$3.ok"
}
# Each valgrind is pinned to a core of its own: the scene's first frame runs on the pool, and
# unpinned the order in which valgrind hands its threads the processor varies, moving the counts
# of unchanged code by several instructions per pixel between runs.
read -ra cores <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
lanes=$((jobs < ${#cores[@]} ? jobs : ${#cores[@]}))
runs=()
for v in $views; do runs+=("$v 1" "$v 3"); done
for ((lane = 0; lane < lanes; lane++)); do
    for ((i = lane; i < ${#runs[@]}; i += lanes)); do
        read -r v n <<<"${runs[i]}"
        profile "${cores[lane]}" "$v" "$n" || true
    done &
done
wait
for v in $views; do
    for n in 1 3; do
        [[ -e $work/$v.$n.ok ]] || { cat "$work/$v.$n.log" >&2; exit 1; }
    done
done
for v in $views; do
    echo "## view $v"
    python3 scripts/render-stages.py "$bench" "$work/$v.1.out" "$work/$v.3.out" "$pixels"
    echo
done
