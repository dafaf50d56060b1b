#!/usr/bin/env python3
"""Splits the commits of one `bench_put_rate` row into their durable steps and the time between.

Reads `perf script -F tid,comm,time,event,trace` output of a run recorded with the scheduler's
switches and the pwrite64, pread64 and fdatasync system calls (see put-cycle.sh). The thread that
writes the one-block spine entries commits (the librarian in the vault rows, the benchmark's own
thread in the floor rows); the other thread that writes is the mirror file's. A commit starts at
the committing thread's first write of more than one block and ends with its last read-back before
the next such write; a reaper's commit between two batches counts as a commit of its own. The
benchmark runs a row several times: a cycle of over 50 ms spans two runs and is left out.
"""
import bisect
import re
import sys
from collections import Counter

LINE = re.compile(r"\s*(\S+)\s+(\d+)\s+([\d.]+):\s+(\S+):\s*(.*)")
COUNT = re.compile(r"count: (0x[0-9a-f]+)")
BLOCK = 4096
LONGEST = 50_000  # microseconds: a longer "cycle" spans two runs of the row


def events(path):
    out = []
    with open(path) as f:
        for line in f:
            m = LINE.match(line)
            if m:
                comm, tid, t, name, rest = m.groups()
                out.append((float(t) * 1e6, comm, int(tid), name.split(":")[-1], rest))
    return out


def count(rest):
    m = COUNT.search(rest)
    return int(m.group(1), 16) if m else 0


def within(calls, a, b):
    """The calls (time-ordered) made from `a` up to `b`."""
    return calls[bisect.bisect_left(calls, (a,)):bisect.bisect_left(calls, (b,))]


def first(calls, name, a, b):
    return next((t for t, n, _ in within(calls, a, b) if n == name), None)


def last(calls, name, a, b):
    return next((t for t, n, _ in reversed(within(calls, a, b)) if n == name), None)


def table(rows):
    print(f"  {'step (microseconds)':<58}{'p10':>7}{'p50':>7}{'p90':>7}{'mean':>8}")
    for label, v in rows:
        if not v:
            continue
        v = sorted(v)
        n = len(v)
        print(f"  {label:<58}{v[n // 10]:>7.0f}{v[n // 2]:>7.0f}{v[9 * n // 10]:>7.0f}"
              f"{sum(v) / n:>8.0f}")


def main(path, title):
    ev = events(path)
    writes = [x for x in ev if x[3] == "sys_enter_pwrite64"]
    ring_writers = Counter(x[2] for x in writes if count(x[4]) == BLOCK)
    if not ring_writers:
        sys.exit("put-cycle: no one-block writes in the recording (was the row's filter right?)")
    # Each run of the row opens a store of its own: the longest run's committing thread, and the
    # thread that wrote most beside it while it ran.
    owner = max(ring_writers, key=ring_writers.get)
    lo = min(x[0] for x in writes if x[2] == owner)
    hi = max(x[0] for x in writes if x[2] == owner)
    beside = Counter(x[2] for x in writes if x[2] != owner and lo <= x[0] <= hi)
    twin = max(beside, key=beside.get) if beside else None

    def calls_of(tid):
        return sorted((x[0], x[3], count(x[4])) for x in ev
                      if x[2] == tid and x[3].startswith("sys_"))

    own = calls_of(owner)
    sec = calls_of(twin) if twin else []
    starts = [t for t, name, n in own if name == "sys_enter_pwrite64" and n > BLOCK]
    sleeps = sorted(x[0] for x in ev if x[3] == "sched_switch" and "prev_state=S" in x[4]
                    and int(re.search(r"prev_pid=(\d+)", x[4]).group(1)) not in (owner, twin)
                    and "prev_comm=sabo-regions" not in x[4])
    steps = {k: [] for k in ("pw", "ps", "pr", "mw", "ms", "mr", "round", "tail", "ring",
                             "between", "cycle")}
    ranks = {}
    for a, b in zip(starts, starts[1:]):
        got = [first(own, n, a, b) for n in ("sys_exit_pwrite64", "sys_enter_fdatasync",
                                               "sys_exit_fdatasync", "sys_enter_pread64",
                                               "sys_exit_pread64")]
        during = within(own, a, b)
        ring = [t for t, name, n in during if name == "sys_enter_pwrite64" and n == BLOCK]
        reads = [t for t, name, _ in during if name == "sys_exit_pread64"]
        if None in got or not ring or b - a > LONGEST:
            continue  # a commit cut short, or one run of the row ending and the next starting
        we, se, sx, pe, px = got
        done = px
        steps["pw"].append(we - a)
        steps["ps"].append(sx - se)
        steps["pr"].append(px - pe)
        if sec:
            # The second thread may start writing a moment before the committing thread does.
            wx = first(sec, "sys_exit_pwrite64", a, b)
            m = [None] if wx is None else [
                last(sec, "sys_enter_pwrite64", a - 1000, wx), wx,
                *(first(sec, n, wx, b) for n in ("sys_enter_fdatasync", "sys_exit_fdatasync",
                                                  "sys_enter_pread64", "sys_exit_pread64"))]
            if None not in m:
                steps["mw"].append(m[1] - m[0])
                steps["ms"].append(m[3] - m[2])
                steps["mr"].append(m[5] - m[4])
                done = max(done, m[5])
        end = reads[-1]
        steps["round"].append(done - a)
        steps["tail"].append(ring[0] - done)
        steps["ring"].append(end - ring[0])
        steps["between"].append(b - end)
        steps["cycle"].append(b - a)
        i, j = bisect.bisect_left(sleeps, end), bisect.bisect_left(sleeps, b)
        for r, t in enumerate(sleeps[i:j]):
            ranks.setdefault(r, []).append(t - end)
    n = len(steps["cycle"])
    if n == 0:
        sys.exit("put-cycle: no whole commit found in the recording")
    busy = sum(steps["cycle"]) / 1e6
    print(f"{title}: {n} commits, {n / busy:.0f} a second while the row ran")
    table([
        ("data blocks, primary file: write", steps["pw"]),
        ("  sync", steps["ps"]),
        ("  read-back", steps["pr"]),
        ("data blocks, mirror file (second thread): write", steps["mw"]),
        ("  sync", steps["ms"]),
        ("  read-back", steps["mr"]),
        ("data round (first write to both read-backs done)" if sec else
         "primary file's data round", steps["round"]),
        ("then until the spine entry's write (compare, wait, seal)" if sec else
         "then the mirror file's round on the same thread, until the spine entry's write",
         steps["tail"]),
        ("spine entry on both files (write, sync, read-back each)", steps["ring"]),
        ("between commits (until the next first write)", steps["between"]),
        ("commit cycle", steps["cycle"]),
    ])
    shown = [r for r in sorted(ranks) if len(ranks[r]) >= n // 2]
    if shown:
        print("  other threads going to sleep after a commit's end (writers having sent their "
              "next change), by order:")
        table([(f"  {r + 1}.", ranks[r]) for r in shown])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: put-cycle.py PERF_SCRIPT_OUTPUT TITLE")
    main(sys.argv[1], sys.argv[2])
