#!/bin/sh
# packOnlyRun.sh <game folder> <varnok> <work folder>: a copy of the game folder without its loose
# "scripts/" and "config/" (every other entry linked) runs the demo level from ob.vromfs.bin alone.
set -e
game=$1 varnok=$2 work=$3
rm -rf "$work"
mkdir -p "$work/game" "$work/data" "$work/runtime"
test -f "$game/ob.vromfs.bin"
for f in "$game"/*; do
  case $(basename "$f") in
    scripts|config|Saves) ;;
    *) ln -s "$f" "$work/game/$(basename "$f")" ;;
  esac
done
cd "$work/game"
XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" "$varnok" -quiet -frames:60 -scene:demo
