#!/usr/bin/env python3
"""Checks the include graph against the components' declared dependencies.

A component is a folder whose CMakeLists.txt calls tarnic_component(NAME DEPS ... TEST_DEPS ...).
A file inside a component may include, with quotes and from the repository root:
  - any header of its own component;
  - the public headers of the components named in its DEPS (test sources and testing/ folders
    also those in TEST_DEPS); headers under another component's detail/ folders never.
Third-party headers are included by platform/ and tools/ only. Files outside every component
(tools/, bench/) may include any public header. Components that do not exist yet simply are not
found; a DEPS entry that names no component (a system library target) is ignored.

Exit status 0 when every include keeps to these rules, 1 otherwise (one line per fault).
"""
import os
import re
import sys

from sourcetree import line_of, read_texts, report, tracked_files

# Header prefixes of the third-party libraries the build knows.
THIRD_PARTY = re.compile(
    r"^(zstd|zdict|sodium|blake3|utf8proc|png|zlib|fmt/|tbb/|oneapi/|curl/|openssl/|sqlite3|"
    r"freetype|ft2build|hb\.h|hb-|harfbuzz/|X11/|xcb/|wayland-|GL/|EGL/|vulkan/|SDL|"
    r"cairo|pango|glib|gio/|proj|geos|gdal|ogr|osmium/|protozero/|expat|lz4|lzma|bzlib|"
    r"webp/|jpeglib|tiffio|archive)")
TEST_ONLY = re.compile(r"^(gtest/|gmock/|benchmark/)")
# Inspectors that read a component's internal layout on purpose: (folder, component).
INSPECTORS = set()
CALL = re.compile(r"tarnic_component\s*\(([^)]*)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def components(cmake_texts):
    """Folder -> (name, deps, test_deps) for every tarnic_component call."""
    found = {}
    for f, text in cmake_texts.items():
        text = re.sub(r"#[^\n]*", "", text)
        for m in CALL.finditer(text):
            words = m.group(1).split()
            name, deps, test_deps, into = words[0], set(), set(), None
            folder = os.path.dirname(f)
            for w in words[1:]:
                if w in ("DEPS", "TEST_DEPS", "SOURCE_DIR"):
                    into = w
                elif into == "DEPS":
                    deps.add(w)
                elif into == "TEST_DEPS":
                    test_deps.add(w)
                elif into == "SOURCE_DIR":
                    folder = os.path.normpath(os.path.join(folder, w.replace(
                        "${CMAKE_CURRENT_SOURCE_DIR}/", "")))
            found[folder] = (name, deps, test_deps)
    return found


def owner(path, comps):
    """The folder of the innermost component holding `path`, or None."""
    best = None
    for folder in comps:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def is_test_source(path):
    return path.endswith("_test.cpp") or "/testing/" in path


def main():
    comps = components(read_texts(tracked_files("CMakeLists.txt", "*/CMakeLists.txt")))
    faults = []
    for f, text in read_texts(tracked_files("*.cpp", "*.hpp", "*.h")).items():
        mine = owner(f, comps)
        for m in INCLUDE.finditer(text):
            kind, target = m.group(1), m.group(2)
            line = line_of(text, m.start())
            where = f"{f}:{line}: #include {kind}{target}{'>' if kind == '<' else kind}"
            if kind == "<":
                top = f.split("/")[0]
                if THIRD_PARTY.match(target) and top not in ("platform", "tools"):
                    faults.append(f"{where}: third-party headers belong to platform/")
                if TEST_ONLY.match(target) and not (is_test_source(f) or top == "bench"):
                    faults.append(f"{where}: test libraries only in tests and benchmarks")
                continue
            theirs = owner(target, comps)
            if theirs is None or theirs == mine:
                continue
            inspector = any(f.startswith(d + "/") and comps[theirs][0] == c for d, c in INSPECTORS)
            if "/detail/" in target[len(theirs):] + "/" and not inspector:
                faults.append(f"{where}: internal header of {comps[theirs][0]}")
                continue
            if mine is None:
                continue
            name, deps, test_deps = comps[mine]
            allowed = deps | (test_deps if is_test_source(f) else set())
            their_name = comps[theirs][0]
            if their_name not in allowed:
                faults.append(f"{where}: {their_name} is not in the DEPS of {name}")
    return report("check-layering", faults, "include(s) outside the declared layering",
                  f"{len(comps)} components, includes within their DEPS")


if __name__ == "__main__":
    sys.exit(main())
