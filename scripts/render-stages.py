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
it is installed, else named by its line), and so does an instruction whose line lies outside the
function that the line tables name for it (with ctags). Costs outside the raster code, functions
it calls out of line included, are named after their outermost function (or their shared
object). Prints a markdown table per pixel and checks that its rows add up to callgrind's own
totals.

Before it, the same costs by stage of the frame (STAGES below: the functions that make up one
step of a pixel's colour, such as the relief light or the ownership blend), each cost charged
to the first function of its inline chain that is not one of the small HELPERS, so that a blend
or a lane mask counts with the stage that calls it. A raster function that no stage names shows
as a row of its own there, so a renamed or new function stays visible.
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

# Small raster helpers that several stages inline: their costs count with the caller's stage.
HELPERS = {
    "at_least", "widen", "gather_lanes", "none", "lanes_within", "blend_eight", "blend", "unit",
    "ByOffset::operator()", "ByPixel::operator()", "elevation_of", "at_sea_level", "entry",
    "colour_at", "put", "gather", "linear_rgb", "new_line", "ask_texels", "ask_planes",
    "each_new_line", "each_dem", "each_vec", "each_dem_stretch", "each_vec_stretch", "at",
    "end", "coord_at", "dem_cells", "vec_cells", "indices", "image_indices", "frame_word",
    "each_of", "lane_bits", "bit_lanes", "eights_with_bytes", "blend_written_eight",
    "keep_above", "keep_below", "take_root", "clamp_unit", "eights_with_flags", "pick_sixteen",
    "pick_twenty_four", "cell", "all_lanes", "texel", "bits", "Cells", "restart", "whole",
    "Stages", "Run", "BlockScratch", "paint_lanes", "stretch_eights", "cut_eights", "at_most",
    "none_above", "pick_lane", "lane_bits_but", "none_in_both",
}
# The stages of a frame, by the names of the functions that make them up (the first that
# matches a function's name counts it). Costs outside the program and outside the raster code
# are rows of their own.
STAGES = [
    ("positions and texel indices", r"^(row_positions|row_columns|four_columns|index_eight|"
     r"narrow|four_at|level_indices|texel_indices|positions|render_block_interp|axis|inside|"
     r"span_of|vector_indices|elevation_indices_serve|shared_indices|index_vectors|"
     r"index_images|texel_index)$"),
    ("cells of each row (location)", r"^(locate_\w+|one_found|same_wanted|stretch_end|pick|fill|"
     r"split_of|square_of|one_cell_for_all|sort_refs|add_ref|sort_key|corner_cells|find_dem|"
     r"find_vec|steps_inside|add|Cells::\w+|cells_in_square|at_level|DemSearch::operator\(\)|"
     r"VecSearch::operator\(\))$"),
    ("runs: rows joined, stages chosen, rows copied", r"^(shade_blocks|Placement|set_up|locate|"
     r"shade_rows|shade_run|wide|"
     r"render_frame|plain_run|records_beside|user_answers|pole_free|wide_kernel_on|on|empty|"
     r"row|RunOverTerrain|without_imagery|loading|loading_stage)$"),
    ("prefetch one run ahead", r"^(prefetch_\w+|reads_of|reads_in|run_image_cell|ask_one_cell|"
     r"ask_stretch|ask_mvum_words|CellReads|ask_words_and_texels|ask_frame_lines|ask_run)$"),
    ("elevation texel fetch and unpack", r"^(fetch_texels|fetch_pairs|normal_stage|fill_no_data|"
     r"ancestor_texel|has_elevation)$"),
    ("vector records gathered and unpacked",
     r"^(unpack_records|gather_records|records_follow_texels)$"),
    ("relief light", r"^(turn_normals|turn_eight|widen_signed|light_loop|light_stage|may_meet_pole|"
     r"axis_trusted|pole_y_\w+)$"),
    ("slope and contour line", r"^(slope_stage|contour_stage|contour_at)$"),
    ("contour blend", r"^(contour_blend_stage|contour_pass|contour_over_imagery|"
     r"slope_and_contour_blend|contour_blend|bands_and_contours)$"),
    ("terrain base colour", r"^(flat_kinds|lit_bases|lit_kinds|lit_colours|times_light|"
     r"flat_colours|base|unlit_bases|lit_base|terrain_one|in_water|(KindSums::)?take_sixteen|"
     r"KindSums|fold_min|fold_max|kind_colours|tint_eight)$"),
    ("imagery samples and tone", r"^(image_samples|gather_words|keep_shown|eight_words|"
     r"StretchWords|take_next|gather_eight|"
     r"fill_words|tone_stage|image_stretches|each_image_stretch|ref_at|range_ref|prepare|word|"
     r"read|sample|search|images_follow_elevation|image_words)$"),
    ("land cover, with the light and contour line over it", r"^(land_cover\w*|"
     r"land_light_contour\w*|LandBytes|PaintLanes|light)$"),
    ("lines and water", r"^(planes_under_contour|stretch_under_contour|"
     r"unpacked_under_contour|shown_line_cov|visible_line_cov|line|lines_over|water_\w+|"
     r"waterway\w*|line_pass|line_scan_stage|lines_over_stage|in_order|offsets|planes_of_run|"
     r"planes_pass|imagery_pass|of|in_records|edges|has_planes_over_contour|vector_planes|"
     r"magnitude_at|SunEights|RunLines|line_scan_eights|every_line_scan|covered_and_waterway|"
     r"bytes_set|none_above)$"),
    ("ownership", r"^(ownership\w*|planes_over_contour|own_edges|public_land_\w+|"
     r"PublicLandEights)$"),
    ("motor-vehicle use", r"^(motor_vehicle_use\w*|texel_words|mvum_classes|at_most)$"),
    # The scan for flagged eights and the masks of a stretch's eights are helpers where inlined;
    # called out of line, as the lines, water and public land stages share them, their cost
    # cannot be told apart by caller.
    ("flagged eights found (lines, water, public land)",
     r"^(eights_with_flags|eights_with_bytes|stretch_eights|cut_eights)$"),
    ("encode to frame words", r"^(encode_stage|detail_stage|encode_eight|encode_rows|"
     r"encode_row|DisplayLanes)$"),
    ("seam blocks (exact per-pixel projection)", r"^(shade_seam_block|seam\w*|same_cell|"
     r"grid_in_diamonds|screen_point|coord_of|project_row|sphere_at|screen_row|sky_word|"
     r"stretches|wanted_keys|corner_at|img_texel|search_images)$"),
]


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
    """The named functions around a line of a raster source file, from ctags when installed, so a
    lambda is charged to the function it is written in."""

    def __init__(self, source_root):
        self.root = source_root
        self.ranges = {}
        self.ctags = shutil.which("ctags")

    def names(self, path, line):
        """The named functions whose lines hold `line`, innermost first ([] without ctags)."""
        if self.ctags is None:
            return []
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
        spans = self.ranges[path]
        return [n for _, n in sorted((b - a, n) for a, b, n in spans if a <= line <= b)]


def frame_name(function, where, enclosing):
    """The name of one frame of an inline chain: its function's, a lambda's as the function it is
    written in (with ": lambda"). The line tables can give an inlined function's instruction its
    line there but its caller's name (the loads of `normal_stage` and `unpack_records` showed as
    shade_run's, 3 instructions a pixel): where the line lies outside the named function, the
    function whose lines hold it is taken."""
    path, _, line = where.rpartition(":")
    name = short_name(function)
    around = enclosing.names(path, int(line) if line.isdigit() else 0)
    if name is not None and "operator" not in name and around and name not in around:
        return around[0]
    if name is None:
        return f"{around[0]}: lambda" if around else f"call operator at {os.path.basename(where)}"
    return name


def stage_of(chain, enclosing, skip=()):
    """The row of a cost: its first raster function (past the names in `skip` where one is not,
    a lambda in a function of `skip` counted as that function), with that function's file."""
    raster = [(frame_name(f, w, enclosing), w) for f, w in chain if RASTER in w]
    named = [(n, w) for n, w in raster if n.removesuffix(": lambda") not in skip]
    if raster:
        name, where = (named or raster)[0]
        return name, os.path.basename(where.rpartition(":")[0])
    outermost = short_name(chain[-1][0]) if chain else "??"
    return "outside raster: " + (outermost or "lambda")[:50], ""


def step_of(function):
    """The stage of the frame that a function (a row of `stage_of`) belongs to."""
    if function.startswith("outside "):
        return function
    name = function.removesuffix(": lambda")
    for step, pattern in STAGES:
        if re.match(pattern, name):
            return step
    return f"raster, in no stage: {function}"


def rows(table, per_pixel, tot, ir, files=None):
    """The rows of a table, largest first, the small ones folded into one."""
    small = None
    small_rows = 0
    for stage, values in sorted(table.items(), key=lambda kv: -kv[1][ir]):
        r = per_pixel(values)
        if abs(r[0]) < SMALL_INSTR and max(abs(r[1]), abs(r[2]), abs(r[3])) < SMALL_MISS:
            small = values if small is None else [a + b for a, b in zip(small, values)]
            small_rows += 1
            continue
        where = files[stage].most_common(1)[0][0] if files and files[stage] else ""
        label = f"{stage} ({where})" if where else stage
        print(f"| {label} | {r[0]:.2f} | {r[1]:.3f} | {r[2]:.4f} | {r[3]:.3f} | "
              f"{100 * r[0] / tot[0]:.1f} % |")
    if small_rows:
        r = per_pixel(small)
        print(f"| {small_rows} smaller rows | {r[0]:.2f} | {r[1]:.3f} | {r[2]:.4f} | "
              f"{r[3]:.3f} | {100 * r[0] / tot[0]:.1f} % |")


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
    steps = collections.defaultdict(lambda: [0] * len(events))  # the same by stage of the frame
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
                chain = chains.get(address - base, [])
                stage, where = stage_of(chain, enclosing)
                files[stage][where] += sign * values[0]
                step = step_of(stage_of(chain, enclosing, HELPERS)[0])
            else:
                stage = step = "outside the program: " + os.path.basename(ob or "??")
            for row in (stages[stage], steps[step]):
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
    # Instruction-cache misses, for the total only: code layout, not any stage's own work.
    fetch = (total[at["I1mr"]] / frames_pixels) if "I1mr" in at else float("nan")
    print(f"total {tot[0]:.1f} instructions, {tot[1]:.2f} D1 misses, {tot[2]:.3f} LL misses, "
          f"{tot[3]:.2f} mispredicts, {fetch:.3f} instruction-cache misses per pixel\n")
    head = "| instr/px | D1 miss/px | LL miss/px | mispred/px | share |\n|---|---|---|---|---|---|"
    print(f"By stage of the frame:\n\n| stage {head}")
    rows(steps, per_pixel, tot, at["Ir"])
    print(f"\nBy function:\n\n| function {head}")
    rows(stages, per_pixel, tot, at["Ir"], files)
    if summed != total:
        bad = [e for e, s, t in zip(events, summed, total) if s != t]
        sys.exit(f"the rows do not add up to callgrind's totals in {bad}")
    print(f"| total (rows add up to callgrind's totals) | {tot[0]:.2f} | {tot[1]:.3f} | "
          f"{tot[2]:.4f} | {tot[3]:.3f} | 100 % |")


if __name__ == "__main__":
    main()
