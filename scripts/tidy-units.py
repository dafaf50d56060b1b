#!/usr/bin/env python3
"""Writes the compile units clang-tidy checks into BUILD/tidy (a compile database and the units it
names) and prints them, largest first: the project's own sources other than tests and benchmarks.
A unity build compiles them eight to a unit, and the compile database then names the units, not
the sources; a unit is taken when it holds any source to check. Most of tidy's time goes to
parsing the headers a unit includes, so the units of one target are joined into one, which
includes every source they hold: the target's sources already share one set of file-level names
and one compile command. Fails when a source to check is in no unit."""
import json
import pathlib
import re
import shlex
import subprocess
import sys

build = pathlib.Path(sys.argv[1]).resolve()
root = pathlib.Path(__file__).resolve().parent.parent
out = build / "tidy"


def wanted(rel: str) -> bool:
    return rel.endswith(".cpp") and not rel.endswith("_test.cpp") and not rel.startswith("bench/")


sources = {
    line
    for line in subprocess.run(["git", "ls-files", "*.cpp"], cwd=root, check=True,
                               capture_output=True, text=True).stdout.split()
    if wanted(line)
}
INCLUDE = re.compile(r'^#include "(.+)"$', re.M)
entries = {pathlib.Path(e["directory"], e["file"]).resolve(): e
           for e in json.loads((build / "compile_commands.json").read_text())}
# target folder (or the source itself when it is compiled on its own) -> its units and what they
# include
groups: dict[pathlib.Path, list[tuple[pathlib.Path, list[pathlib.Path]]]] = {}
covered: set[str] = set()
for path in sorted(entries):
    if "/Unity/unity_" in str(path):
        held = [pathlib.Path(p) for p in INCLUDE.findall(path.read_text())]
        group = path.parent.parent
    else:
        held = [path]
        group = path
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
        groups.setdefault(group, []).append((path, held))
        covered |= mine
missing = sorted(sources - covered)
if missing:
    sys.exit("tidy-units: sources in no compile unit of " + str(build) + ":\n  " +
             "\n  ".join(missing))

out.mkdir(exist_ok=True)
database, sizes = [], {}
for group, units in groups.items():
    first, _ = units[0]
    entry = dict(entries[first])
    if len(units) == 1:
        unit = first
    else:
        unit = out / (str(group.relative_to(build)).replace("/", "_") + ".cxx")
        text = "".join(f'#include "{p}"\n' for _, held in units for p in held)
        # Rewritten only when it changes, so that a re-run leaves the file's time alone.
        if not unit.exists() or unit.read_text() != text:
            unit.write_text(text)
        args = entry.pop("arguments", None) or shlex.split(entry.pop("command"))
        entry["arguments"] = [str(unit) if a == entry["file"] else a for a in args]
        entry["file"] = str(unit)
    database.append(entry)
    sizes[str(unit)] = sum(len(held) for _, held in units)
(out / "compile_commands.json").write_text(json.dumps(database, indent=1))
print("\n".join(sorted(sizes, key=lambda u: (-sizes[u], u))))
