#!/usr/bin/env bash
# Fetches the public geodata the sample world is built from into data/sources (or the folder given
# as the first argument). Each package is downloaded with `apt-get download` into a
# temporary folder, never installed (some pull in large dependencies), and only the named files are
# extracted. Files already present with a plausible size are kept, so a second run costs nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=${1:-"$here/../data/sources"}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

# package member-folder file minimum-bytes
# The minimum sizes are a little below the packaged sizes: they catch truncated or empty files.
manifest=$(cat <<'EOF'
ferret-datasets usr/share/ferret-vis/data etopo5.cdf 37000000
proj-data usr/share/proj egm96_15.gtx 4153000
libmagics++-data usr/share/magics/10m ne_10m_ocean.shp 9000000
libmagics++-data usr/share/magics/10m ne_10m_ocean.shx 10000
libmagics++-data usr/share/magics/10m ne_10m_ocean.dbf 1000000
libmagics++-data usr/share/magics/10m ne_10m_rivers_lake_centerlines.shp 4000000
libmagics++-data usr/share/magics/10m ne_10m_rivers_lake_centerlines.shx 11000
libmagics++-data usr/share/magics/10m ne_10m_rivers_lake_centerlines.dbf 1200000
libmagics++-data usr/share/magics/10m ne_10m_admin_0_boundary_lines_land.shp 1200000
libmagics++-data usr/share/magics/10m ne_10m_admin_0_boundary_lines_land.shx 3000
libmagics++-data usr/share/magics/10m ne_10m_admin_0_boundary_lines_land.dbf 200000
libmagics++-data usr/share/magics/10m ne_10m_populated_places_simple.shp 200000
libmagics++-data usr/share/magics/10m ne_10m_populated_places_simple.shx 50000
libmagics++-data usr/share/magics/10m ne_10m_populated_places_simple.dbf 13000000
mapnik-doc usr/share/doc/mapnik-doc/examples/data roads.shp 500000
mapnik-doc usr/share/doc/mapnik-doc/examples/data roads.shx 30000
mapnik-doc usr/share/doc/mapnik-doc/examples/data roads.dbf 1000000
mapnik-doc usr/share/doc/mapnik-doc/examples/data popplaces.shp 5000
mapnik-doc usr/share/doc/mapnik-doc/examples/data popplaces.shx 1500
mapnik-doc usr/share/doc/mapnik-doc/examples/data popplaces.dbf 90000
openshot-qt usr/lib/python3/dist-packages/openshot_qt/blender/earth world_map.jpg 600000
EOF
)

size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Downloads a package once per run; prints the path of the archive.
fetch_package() {
  local pkg=$1 dir="$tmp/dl/${1//[^A-Za-z0-9._-]/_}"
  if [[ ! -d "$dir" ]]; then
    mkdir -p "$dir"
    echo "fetching $pkg" >&2
    # apt's sandbox user must be able to write the folder it downloads into.
    chmod 0777 "$dir"
    (cd "$dir" && apt-get download -q "$pkg" >/dev/null 2>&1) ||
      { apt-get update -qq >/dev/null 2>&1 && (cd "$dir" && apt-get download -q "$pkg" >/dev/null); }
  fi
  ls "$dir"/* | head -n1
}

missing=0
while read -r pkg folder file min; do
  out="$dest/$file"
  if (($(size_of "$out") >= min)); then continue; fi
  archive=$(fetch_package "$pkg")
  work="$tmp/x"
  rm -rf "$work" && mkdir -p "$work"
  dpkg-deb --fsys-tarfile "$archive" | tar -x -C "$work" "./$folder/$file"
  got=$(size_of "$work/$folder/$file")
  if ((got < min)); then
    echo "error: $file from $pkg has $got bytes, expected at least $min" >&2
    missing=1
    continue
  fi
  # Move into place under a temporary name first so an interrupted run never leaves a short file.
  mv "$work/$folder/$file" "$out.part"
  mv "$out.part" "$out"
  echo "  $file ($got bytes)" >&2
done <<<"$manifest"
exit $missing
