#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it. Files listed in
# scripts/format-pending.txt predate the check and are skipped until someone formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
pending=scripts/format-pending.txt
git ls-files '*.cpp' '*.hpp' | grep -v -x -F -f <(grep -v '^#' "$pending") |
  xargs -r clang-format --dry-run --Werror
echo "check-format: formatted (pending: $(grep -vc '^#' "$pending") files)"
