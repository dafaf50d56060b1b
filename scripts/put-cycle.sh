#!/usr/bin/env bash
# Where a commit of the vault's put rows spends its time, step by step, beside the same steps of
# the row's floor (bench/bench_put_rate.cpp): each file's write, sync and read-back of the data
# blocks, the wait until the spine entry is written, the spine entry's rounds on both files, the
# time between commits, and when the writers' next changes are sent after a commit ends. Records
# the scheduler's switches and the pwrite64, pread64 and fdatasync calls with perf (root, or
# perf_event_paranoid -1 with the tracing file system readable) while the row runs, then splits
# them with put-cycle.py. Run it on a quiet machine: the disk's speed sets most of these steps.
#   cmake --preset bench && cmake --build build/bench --target bench_put_rate
#   scripts/put-cycle.sh [BENCH_PUT_RATE] [BYTES] [WRITERS] [BLOCKS]
# BYTES and WRITERS default to 64000 and 8 (the floor has rows for 1000 and 64000 bytes with 1 or 8
# writers); BLOCKS picks the floor row that writes that many blocks a commit, by default the first
# (a young vault's count). The files go where the benchmark puts them ($TARNIC_BENCH_DIR, else the
# temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench/bench/bench_put_rate}
bytes=${2:-64000}
writers=${3:-8}
blocks=${4:-[0-9]+}
for tool in perf python3; do
    command -v "$tool" >/dev/null || { echo "put-cycle: $tool is not installed" >&2; exit 1; }
done
[ -x "$bench" ] || { echo "put-cycle: no benchmark program at $bench" >&2; exit 1; }
if ! perf list syscalls:sys_enter_pwrite64 2>/dev/null | grep "sys_enter_pwrite64" >/dev/null; then
    echo "put-cycle: perf sees no system call tracepoints (run as root)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
record() {  # name, filter
    perf record -q -o "$work/$1.data" -e sched:sched_switch \
        -e syscalls:sys_enter_pwrite64 -e syscalls:sys_exit_pwrite64 \
        -e syscalls:sys_enter_pread64 -e syscalls:sys_exit_pread64 \
        -e syscalls:sys_enter_fdatasync -e syscalls:sys_exit_fdatasync \
        -- "$bench" --benchmark_filter="$2" 2>"$work/$1.err" |
        grep "^BM_" || cat "$work/$1.err" >&2
    perf script -i "$work/$1.data" -F tid,comm,time,event,trace 2>/dev/null > "$work/$1.txt"
}
# The floor's row is found first, so that arguments it has no row for fail before a recording.
floor=$("$bench" --benchmark_list_tests \
    --benchmark_filter="^BM_PutFloor/bytes:$bytes/writers:$writers/at_once:1/blocks:$blocks/" \
    2>/dev/null | sed -n 1p)
if [ -z "$floor" ]; then
    row="$bytes bytes x $writers writers${4:+ writing $4 blocks}"
    echo "put-cycle: the floor has no row of $row" >&2
    exit 1
fi
record vault "^BM_VaultPut/$bytes/.*threads:$writers\$"
python3 scripts/put-cycle.py "$work/vault.txt" "vault, $bytes bytes x $writers writers"
record floor "^$floor\$"
python3 scripts/put-cycle.py "$work/floor.txt" "floor, ${floor#BM_PutFloor/}"
