#!/usr/bin/env bash
# What `make run` runs: fetch the sample sources, build the sample world into data/cells (only the
# cells that are missing), then open the map in a window. Where no display answers, it probes a
# few famous places, summarises the world and writes pictures of it instead.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
sources="$here/data/sources"
cells="$here/data/cells"
worldgen="$build/tools/worldgen/worldgen"
wqz="$build/tools/wqz"
threads=${JOBS:-$(nproc)}

"$here/scripts/fetch-sample-data.sh" "$sources"

start=$(date +%s.%N)
# The whole globe at levels 0 to 3; the Ottawa-Montreal region (where the road set lies) down to
# level 8; a few square kilometres of central Ottawa down to the routing level 14.
"$worldgen" --sources "$sources" --out "$cells" --levels 0-3 --threads "$threads"
"$worldgen" --sources "$sources" --out "$cells" --levels 4-8 --box 44.9,-76.4,46.1,-73.3 \
  --threads "$threads"
"$worldgen" --sources "$sources" --out "$cells" --levels 9-14 --box 45.40,-75.72,45.44,-75.66 \
  --threads "$threads"
end=$(date +%s.%N)

# A display answers when an X server takes a client or a Wayland socket is there.
display_answers() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket=$WAYLAND_DISPLAY
    [ "${socket#/}" != "$socket" ] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
    [ -S "$socket" ] && return 0
  fi
  [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1
}
if display_answers; then
  awk -v s="$start" -v e="$end" 'BEGIN { printf "world built or checked in %.1f s\n", e - s }'
  cd "$here"
  exec "$build/tarnic-app/tarnic" data/cells
fi
echo "no display answers (neither X11 nor Wayland): writing pictures of the map instead"

probe() {
  echo
  echo "== $1"
  "$wqz" probe "$cells" "$2" "$3"
}
probe "Gulf of Guinea, open sea" 0 0
probe "Mount Everest" 27.988 86.925
probe "Altiplano near La Paz" -16.5 -68.15
probe "Oslo" 59.91 10.75
probe "Cairo" 30.05 31.25
probe "Lima" -12.05 -77.05
probe "Amazon near Obidos" -1.92 -55.52
probe "Parliament Hill, Ottawa" 45.4236 -75.7009

echo
awk -v s="$start" -v e="$end" 'BEGIN { printf "world built or checked in %.1f s\n", e - s }'
"$wqz" probe "$cells"

# Pictures of a few famous views, rendered from the sample world as the map would show them.
headless="$build/tools/tarnic-headless"
pictures="$here/data/pictures"
mkdir -p "$pictures"
picture() {
  "$headless" render --cells "$cells" --size 1280x800 --lat "$2" --lon "$3" --zoom "$4" \
    --out "$pictures/$1.png" "${@:5}"
}
# The layer word of the default theme's switches (terrain, land cover, water, lines, contours,
# elevation tint, boundaries, ownership, motor vehicle use; labels on) plus imagery (bit 5).
imagery=0x1E6F
echo
picture globe 20 10 5
picture globe-imagery 20 10 5 --layers "$imagery"
picture himalaya 29 85 60
picture alps 46.5 9.5 80
picture mediterranean-imagery 38 10 22 --layers "$imagery"
picture ottawa-rivers 45.5 -74.7 400
picture ottawa-rivers-imagery 45.5 -74.7 400 --layers "$imagery"
