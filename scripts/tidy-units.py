#!/usr/bin/env python3
"""Prints the compile units clang-tidy checks: the project's own sources other than tests and
benchmarks. A unity build compiles them eight to a unit, and the compile database then names the
units, not the sources; a unit is listed when it holds any source to check, so each header is
parsed once per unit instead of once per source. Fails when a source to check is in no unit."""
import json
import pathlib
import re
import subprocess
import sys

build = pathlib.Path(sys.argv[1]).resolve()
root = pathlib.Path(__file__).resolve().parent.parent


def wanted(rel: str) -> bool:
    return rel.endswith(".cpp") and not rel.endswith("_test.cpp") and not rel.startswith("bench/")


sources = {
    line
    for line in subprocess.run(["git", "ls-files", "*.cpp"], cwd=root, check=True,
                               capture_output=True, text=True).stdout.split()
    if wanted(line)
}
INCLUDE = re.compile(r'^#include "(.+)"$', re.M)
units, covered = [], set()
entries = json.loads((build / "compile_commands.json").read_text())
for path in sorted(pathlib.Path(e["directory"], e["file"]).resolve() for e in entries):
    if "/Unity/unity_" in str(path):
        held = [pathlib.Path(p) for p in INCLUDE.findall(path.read_text())]
    else:
        held = [path]
    # Sources generated into the build folder (embedded data) are neither checked nor a reason
    # to leave a unit out.
    rels = {str(p.relative_to(root)) for p in held
            if p.is_relative_to(root) and not p.is_relative_to(build)}
    mine = rels & sources
    # A unit of tests or benchmarks is left out even if it holds a checked helper source. A unit
    # whose sources an earlier one holds already is left out too: the program's test builds
    # compile its main.cpp again, with a header the build writes (so tidy, which CI runs beside
    # the build, would not find it yet), and the first unit in path order is the program's own.
    if mine and mine == rels and not mine <= covered:
        units.append(str(path))
        covered |= mine
missing = sorted(sources - covered)
if missing:
    sys.exit("tidy-units: sources in no compile unit of " + str(build) + ":\n  " +
             "\n  ".join(missing))
print("\n".join(sorted(set(units))))
