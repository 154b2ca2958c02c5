#!/usr/bin/env bash
# scripts/updateServerDemo.sh [port]
# Serves a demo tree for the demo launcher's update and add-on pages, by hand: anonymous,
# read-only FTP on 127.0.0.1 (port 2121 unless given, the one demo/launcher/script.nut names),
# through the tests' loopback server. The tree is made fresh in a temporary folder: an update
# description for the demo game's version (1.0.0.4.txt) naming a harmless update program, two
# add-ons and a mod with their descriptions and archives; the program and archive folders are
# signed with the demo key that the build made in its folder (demo_update_key.seed, never
# committed) and whose public half it wrote into the demo launcher's settings.
# Needs the release build (./run.sh --launcher builds it): update_sign and zip_pack from
# build/release/bin and the key beside them (OSTREL_BUILD_DIR names another build folder).
# Ends with Ctrl+C; the tree is removed then.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-2121}
build=${OSTREL_BUILD_DIR:-build/release}
bin=$build/bin
seed=$build/demo_update_key.seed
for tool in update_sign zip_pack; do
  [ -x "$bin/$tool" ] || { echo "$bin/$tool is missing: build first (./run.sh --launcher)" >&2; exit 1; }
done
[ -r "$seed" ] || { echo "$seed is missing: build the launcher first (./run.sh --launcher)" >&2; exit 1; }
work=$(mktemp -d /tmp/ostrel-demo-server-XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree"/{updates,fallback,addons_blk,addons_zip,mods_blk,mods_zip} "$work/src"
printf 'varnok_update.sh\r\n\r\nDemo update 1.0.0.5: <b>new levels</b> and fixes.' > "$tree/updates/1.0.0.4.txt"
cp "$tree/updates/1.0.0.4.txt" "$tree/fallback/1.0.0.5.txt"
cat > "$tree/updates/varnok_update.sh" <<'PROGRAM'
#!/bin/sh
# The demo's update program: it only says that it ran.
echo "Demo update program ran with: $*"
PROGRAM

addon() { # folder-kind name title caption description files...
  local kind=$1 name=$2 title=$3 caption=$4 text=$5
  shift 5
  printf 'title:t="%s"\ncaption:t="%s"\ndescription:t="%s"\n' "$title" "$caption" "$text" > "$tree/${kind}_blk/$name.blk"
  mkdir -p "$work/src/$name"
  for f in "$@"; do
    mkdir -p "$(dirname "$work/src/$name/$f")"
    echo "$name: $f" > "$work/src/$name/$f"
  done
  "$bin/zip_pack" "$work/src/$name" "$tree/${kind}_zip/$name.zip"
}
addon addons swamp_tour "Swamp tour" "Swamp tour" "Three <i>new</i> marsh levels." levels/swamp1.txt levels/swamp2.txt readme.txt
addon addons marsh_maps "Marsh maps" "Marsh maps" "The marsh maps, <b>updated</b>." maps/marsh.txt readme.txt
addon mods iron_mode "Iron mode" "Iron mode" "No saves, one life." config/iron.txt

"$bin/update_sign" sign "$seed" "$tree/updates" "$tree/addons_zip" "$tree/mods_zip"
echo "Serving $tree on 127.0.0.1:$port (Ctrl+C ends)"
/usr/bin/python3 tests/launcherUpdater/ftpTestServer.py "$tree" --port "$port" < <(sleep infinity)
