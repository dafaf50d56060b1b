#!/usr/bin/env bash
# Runs the checks of .clang-tidy over the project's library and tool sources, with the compile
# commands of the given build folder. Debian's default clang-tidy (14) cannot read the C++23
# headers of g++ 12, hence version 16; it still takes std::expected for unavailable unless told
# that concepts are complete, which g++ 12's <expected> asks for.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
jobs=${JOBS:-$(nproc)}
tidy=$(command -v clang-tidy-16 || true)
if [[ -z "$tidy" ]]; then
  echo "run-tidy: clang-tidy-16 not installed (make deps)" >&2
  exit 1
fi
# g++ is the compiler whose warnings the build enforces; clang's -Wdouble-promotion also flags the
# float-to-double widening in initialisations that g++ accepts by design, so it is left to g++.
# The findings are collected first and then written to standard error: a `tee /dev/stderr` would
# reopen a log file that standard error points to and truncate what was logged before.
# The units come from the compile database: in a unity build each names up to eight sources, so
# the sources they include count as headers, and the filter shows findings in both. tidy-units.py
# joins the units of each target into one and writes their own database into $build/tidy.
units=$(scripts/tidy-units.py "$build")
findings=$(xargs -P "$jobs" -n 1 "$tidy" -p "$build/tidy" --quiet --header-filter='\.(hpp|cpp)$' \
    --extra-arg=-std=gnu++2b --extra-arg=-U__cpp_concepts \
    --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-builtin-macro-redefined \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-double-promotion <<<"$units" 2>&1 |
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^$' ||
  true)
if [[ -n "$findings" ]]; then printf '%s\n' "$findings" >&2; fi
if grep -q -E '(warning|error):' <<<"$findings"; then
  echo "run-tidy: findings above" >&2
  exit 1
fi
echo "run-tidy: clean"
