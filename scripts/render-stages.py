#!/usr/bin/env python3
"""Per-stage costs of one view of bench_render from two callgrind runs (see render-stages.sh).

  render-stages.py BENCH_RENDER ONE.out THREE.out PIXELS

ONE.out and THREE.out are callgrind outputs (--dump-instr=yes, with the cache and branch
simulations) of the view rendered once and three times; their difference over two frames' PIXELS
is what a frame costs (render-stages.sh collects costs only inside render_frame, where the first
frame, made with the scene, cancels out). Every cost is charged to an instruction address;
addr2line walks that address's inline chain from the innermost function outwards, and the first
function whose code lies in tarnic-engine/raster/ is its stage, so a helper inlined into a raster
function counts with it; a lambda counts as the function it is written in (found by ctags when
it is installed, else named by its line). Costs outside the raster code, functions it calls out
of line included, are named after their outermost function (or their shared object). Prints a
markdown table per pixel and checks that its rows add up to callgrind's own totals.
"""
import collections
import os
import re
import shutil
import subprocess
import sys

RASTER = "tarnic-engine/raster/"
# Rows smaller than this many instructions per pixel, with no more misses than the next limit,
# are folded into one row so the table stays readable; the sum still holds them.
SMALL_INSTR = 0.25
SMALL_MISS = 0.005
ADDRESS = re.compile(r"^0x[0-9a-f]+$")


class Profile:
    """Self costs per (object, address), each function's lowest address, the file's totals."""

    def __init__(self, path):
        self.events = []
        self.totals = None
        self.cost = collections.defaultdict(lambda: None)  # (object, address) -> costs
        self.entry = {}  # (object, function) -> lowest address executed in it
        self._read(path)

    def _read(self, path):
        names = {}
        ob = fn = None
        last = [0, 0]
        skip_next = False
        with open(path, encoding="utf-8", errors="replace") as f:
            for raw in f:
                line = raw.rstrip("\n")
                if not line:
                    continue
                c = line[0]
                if c.isdigit() or c in "+-*":
                    fields = line.split()
                    for k in range(2):
                        last[k] = self._position(fields[k], last[k])
                    if skip_next:  # the inclusive cost of a call, already counted in its callee
                        skip_next = False
                        continue
                    values = [int(x) for x in fields[2:]]
                    key = (ob, last[0])
                    a = self.cost[key]
                    if a is None:
                        a = self.cost[key] = [0] * len(self.events)
                    for k, x in enumerate(values):
                        a[k] += x
                    e = self.entry.get((ob, fn))
                    if e is None or last[0] < e:
                        self.entry[(ob, fn)] = last[0]
                    continue
                head, _, value = line.partition("=")
                if line.startswith("positions:"):
                    if line.split()[1:] != ["instr", "line"]:
                        sys.exit(f"{path}: run callgrind with --dump-instr=yes (positions: {line})")
                elif line.startswith("events:"):
                    self.events = line.split()[1:]
                elif line.startswith("totals:"):
                    self.totals = [int(x) for x in line.split()[1:]]
                elif line.startswith("summary:") and self.totals is None:
                    # What the run counted, a few instructions more than it dumped (its own
                    # exit): the dumped costs' sum, "totals", stands in when there is one.
                    self.totals = [int(x) for x in line.split()[1:]]
                elif head in ("ob", "fn"):
                    v = self._name(names, head, value)
                    if head == "ob":
                        ob = v
                    else:
                        fn = v
                elif head in ("cob", "cfn", "cfi", "cfl", "fl", "fi", "fe"):
                    self._name(names, "fn" if head == "cfn" else head.lstrip("c")[:2], value)
                elif head == "calls":
                    skip_next = True
        if self.totals is None:
            sys.exit(f"{path}: no totals line: not a callgrind output?")

    @staticmethod
    def _position(text, last):
        if text == "*":
            return last
        if text[0] in "+-":
            return last + int(text, 0)
        return int(text, 0)

    @staticmethod
    def _name(names, kind, value):
        # "(7) name" defines id 7 of this kind, "(7)" refers to it.
        m = re.match(r"\((\d+)\)\s*(.*)", value)
        if not m:
            return value
        table = names.setdefault("fl" if kind in ("fl", "fi", "fe") else kind, {})
        if m.group(2):
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1), value)


def symbols(binary):
    """Function symbol name -> address in the file (names as callgrind prints them undemangled)."""
    out = subprocess.run(["nm", "--defined-only", binary], capture_output=True, text=True,
                         check=True).stdout
    table = {}
    for line in out.splitlines():
        p = line.split()
        if len(p) == 3 and p[1] in "tTwW":
            table.setdefault(p[2], int(p[0], 16))
    return table


def load_base(profile, binary, table):
    """Where the program was loaded: entry address seen minus its symbol's, agreed by most."""
    votes = collections.Counter()
    for (ob, fn), address in profile.entry.items():
        if ob == binary and fn in table:
            votes[address - table[fn]] += 1
    if not votes:
        sys.exit(f"no function of {binary} found in the profile: run with --demangle=no")
    return votes.most_common(1)[0][0]


def inline_chains(binary, addresses):
    """Address in the file -> [(function, file)] from the innermost frame outwards."""
    if not addresses:
        return {}
    text = "\n".join(hex(a) for a in addresses) + "\n"
    out = subprocess.run(["addr2line", "-a", "-i", "-f", "-C", "-e", binary], input=text,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    chains = {}
    current = None
    k = 0
    while k < len(out):
        line = out[k]
        if ADDRESS.match(line):
            current = chains.setdefault(int(line, 16), [])
            k += 1
            continue
        where = out[k + 1] if k + 1 < len(out) else "??:0"
        current.append((line, where.split(" (discriminator")[0]))
        k += 2
    return chains


def strip_brackets(text):
    """The text without anything inside (), <> or [] (nested)."""
    out, depth = [], 0
    for ch in text:
        if ch in "(<[":
            depth += 1
        elif ch in ")>]":
            depth = max(0, depth - 1)
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def short_name(function):
    """A function as addr2line names it, without namespaces, return type, parameters, template
    arguments or clone suffixes; None for a lambda's call operator."""
    name = function.replace("(anonymous namespace)::", "")
    if "{lambda(" in name:
        return None
    if re.search(r"(^|::)operator\(\)", name):
        # A named class's call operator keeps its class; a bare one (as inlined frames are
        # named) may be a lambda's.
        owner = strip_brackets(name.split("operator()")[0]).strip().rstrip(":").split("::")
        return f"{owner[-1].split()[-1]}::operator()" if owner[-1].strip() else None
    words = [w for w in strip_brackets(name).split() if w not in ("const", "volatile", "&", "&&")]
    name = words[-1] if words else function
    return name.split("::")[-1] or function


class Enclosing:
    """The named function around a line of a raster source file, from ctags when installed, so a
    lambda is charged to the function it is written in."""

    def __init__(self, source_root):
        self.root = source_root
        self.ranges = {}
        self.ctags = shutil.which("ctags")

    def name(self, path, line):
        if self.ctags is None:
            return None
        if path not in self.ranges:
            local = path if os.path.exists(path) else os.path.join(
                self.root, path[path.index(RASTER):])
            out = subprocess.run([self.ctags, "--language-force=C++", "--fields=+ne", "-x",
                                  "--_xformat=%N %K %n %e", local], capture_output=True,
                                 text=True).stdout if os.path.exists(local) else ""
            spans = []
            for row in out.splitlines():
                p = row.split()
                if len(p) == 4 and p[1] == "function" and not p[0].startswith("__anon"):
                    spans.append((int(p[2]), int(p[3]), p[0]))
            self.ranges[path] = spans
        best = None
        for first, last, n in self.ranges[path]:
            if first <= line <= last and (best is None or last - first < best[1] - best[0]):
                best = (first, last, n)
        return best[2] if best else None


def stage_of(chain, enclosing):
    for function, where in chain:
        if RASTER not in where:
            continue
        path, _, line = where.rpartition(":")
        name = short_name(function)
        if name is None:
            line_no = int(line) if line.isdigit() else 0
            outer = enclosing.name(path, line_no)
            name = (f"{outer}: lambda" if outer else
                    f"call operator at {os.path.basename(path)}:{line}")
        return name, os.path.basename(path)
    outermost = short_name(chain[-1][0]) if chain else "??"
    return "outside raster: " + (outermost or "lambda")[:50], ""


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    binary, one_path, three_path, pixels = sys.argv[1:]
    frames_pixels = 2 * int(pixels)
    binary = os.path.realpath(binary)
    one, three = Profile(one_path), Profile(three_path)
    if one.events != three.events:
        sys.exit("the two profiles count different events")
    events = one.events
    need = ["Ir", "D1mr", "D1mw", "DLmr", "DLmw", "Bcm", "Bim"]
    missing = [e for e in need if e not in events]
    if missing:
        sys.exit(f"profiles lack {missing}: run with --cache-sim=yes --branch-sim=yes")
    table = symbols(binary)

    stages = collections.defaultdict(lambda: [0] * len(events))
    files = collections.defaultdict(collections.Counter)  # stage -> file -> instructions
    enclosing = Enclosing(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    for profile, sign in ((three, 1), (one, -1)):
        base = load_base(profile, binary, table)
        mine = sorted({a for (ob, a) in profile.cost if ob == binary})
        chains = inline_chains(binary, [a - base for a in mine])
        if mine and not any(RASTER in w for c in chains.values() for _, w in c):
            sys.exit(f"{binary} has no line information for {RASTER}: build it with -g "
                     "(the bench-lines preset)")
        for (ob, address), values in profile.cost.items():
            if ob == binary:
                stage, where = stage_of(chains.get(address - base, []), enclosing)
                files[stage][where] += sign * values[0]
            else:
                stage = "outside the program: " + os.path.basename(ob or "??")
            row = stages[stage]
            for k, x in enumerate(values):
                row[k] += sign * x

    at = {e: k for k, e in enumerate(events)}

    def per_pixel(values):
        def g(*names):
            return sum(values[at[n]] for n in names) / frames_pixels
        return (g("Ir"), g("D1mr", "D1mw"), g("DLmr", "DLmw"), g("Bcm", "Bim"))

    total = [t - o for t, o in zip(three.totals, one.totals)]
    summed = [sum(row[k] for row in stages.values()) for k in range(len(events))]
    tot = per_pixel(total)
    print(f"total {tot[0]:.1f} instructions, {tot[1]:.2f} D1 misses, {tot[2]:.3f} LL misses, "
          f"{tot[3]:.2f} mispredicts per pixel\n")
    print("| stage | instr/px | D1 miss/px | LL miss/px | mispred/px | share |")
    print("|---|---|---|---|---|---|")
    small = [0] * len(events)
    small_rows = 0
    for stage, values in sorted(stages.items(), key=lambda kv: -kv[1][at["Ir"]]):
        r = per_pixel(values)
        if abs(r[0]) < SMALL_INSTR and max(abs(r[1]), abs(r[2]), abs(r[3])) < SMALL_MISS:
            small = [a + b for a, b in zip(small, values)]
            small_rows += 1
            continue
        where = files[stage].most_common(1)[0][0] if files[stage] else ""
        label = f"{stage} ({where})" if where else stage
        print(f"| {label} | {r[0]:.2f} | {r[1]:.3f} | {r[2]:.4f} | {r[3]:.3f} | "
              f"{100 * r[0] / tot[0]:.1f} % |")
    if small_rows:
        r = per_pixel(small)
        print(f"| {small_rows} smaller rows | {r[0]:.2f} | {r[1]:.3f} | {r[2]:.4f} | "
              f"{r[3]:.3f} | {100 * r[0] / tot[0]:.1f} % |")
    if summed != total:
        bad = [e for e, s, t in zip(events, summed, total) if s != t]
        sys.exit(f"the rows do not add up to callgrind's totals in {bad}")
    print(f"| total (rows add up to callgrind's totals) | {tot[0]:.2f} | {tot[1]:.3f} | "
          f"{tot[2]:.4f} | {tot[3]:.3f} | 100 % |")


if __name__ == "__main__":
    main()
