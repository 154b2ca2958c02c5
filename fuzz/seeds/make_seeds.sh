#!/usr/bin/env bash
# Remakes the binary seeds of fuzz/corpus/ with the writers in tools/ and fuzz_seeds, from a
# build folder of the normal build (default build/asan). The text seeds are written by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/asan}
cmake --build "$build" -j4 --target blk_compact tex_write vromfs_packer fuzz_seeds fuzz_gameres_seeds fuzz_level_seeds fuzz_zip_seeds snd_write clip_write
bin=$build/bin
c=$PWD/fuzz/corpus
tmp_clip=$(mktemp)

"$build/fuzz/fuzz_seeds" fuzz
"$build/fuzz/fuzz_gameres_seeds" fuzz
"$build/fuzz/fuzz_level_seeds" fuzz
"$build/fuzz/fuzz_zip_seeds" fuzz

for f in types bom_crlf; do
  "$bin/blk_compact" --binary "$c/blk_text/$f.blk" "$c/blk_binary/$f.bin"
  "$bin/blk_compact" --compact "$c/blk_text/$f.blk" "$c/blk_compact/$f.dump"
done
"$bin/blk_compact" --compact "$PWD/fuzz/seeds/shgv.blk" "$c/shgv/levels.dump"
"$bin/blk_compact" --compact "$PWD/fuzz/seeds/level_effects.blk" "$c/level_effects/placement.dump"
"$bin/snd_write" project "$PWD/fuzz/seeds/snd_project.txt" "$c/snd_project/seed.fev"
"$bin/snd_write" wave "$c/snd_wav/markers.wav" kind=sine frames=64 marker=3:one marker=60:two
"$bin/snd_write" wave "$c/snd_wav/pcm16_stereo.wav" kind=dc frames=32 channels=2 rate=22050 pcm16
mkdir -p "$c/launcher_wav"
"$bin/snd_write" wave "$c/launcher_wav/pcm16_stereo.wav" kind=sine frames=16 channels=2 rate=22050 pcm16
"$bin/snd_write" wave "$c/launcher_wav/pcm8.wav" kind=sine frames=16 rate=11025 pcm8
"$bin/snd_write" wave "$c/launcher_wav/pcm24_markers.wav" kind=sine frames=8 pcm24 marker=2:cue
"$bin/snd_write" wave "$c/launcher_wav/float.wav" kind=dc frames=4
# Video clips behind the mode byte (0: YUV, 1: RGB, 2: YUV looping).
for spec in "yuv 0 w=32 h=32 frames=3" "rgb_offset 1 w=24 h=18 x=4 y=6 frames=2 pattern" "loop_other 2 w=16 h=16 frames=2 other" \
  "huge_header 0 hdrsize=4096x4096"; do
  set -- $spec
  name=$1 mode=$2
  shift 2
  "$bin/clip_write" "$tmp_clip" "$@"
  { printf "\\x$(printf %02x "$mode")"; cat "$tmp_clip"; } > "$c/ogg_video/$name.bin"
done
rm -f "$tmp_clip"
"$bin/blk_compact" --wrapped "$c/blk_text/types.blk" "$c/blk_binary/types.wrapped"
"$bin/blk_compact" --text "$c/blk_text/types.blk" "$c/blk_binary/types.text"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/img/config" "$tmp/img/ui"
cp "$c/blk_text/types.blk" "$tmp/img/config/settings.blk"
printf 'key;<English>\nk;v\n' > "$tmp/img/ui/lang.csv"
: > "$tmp/img/empty.txt"
"$bin/vromfs_packer" "$tmp/img" "$c/vromfs/packed.bin"
"$bin/vromfs_packer" -stored "$tmp/img" "$c/vromfs/stored.bin"

"$bin/tex_write" ddsx "$c/ddsx/dxt1_16x16" DXT1 16 16 3
"$bin/tex_write" ddsx "$c/ddsx/argb_8x4_packed" 21 8 4 2 packed
"$bin/tex_write" ddsx "$c/ddsx/argb_cube_4" 21 4 4 1 cube
"$bin/tex_write" ddsx "$c/ddsx/argb_volume_4x4x2" 21 4 4 2 volume=2
"$bin/tex_write" dds "$c/dds/dxt5_8x8" DXT5 8 8 2
"$bin/tex_write" dds "$c/dds/argb_4x4" 21 4 4 3
"$bin/tex_write" dds "$c/dds/argb_cube_4" 21 4 4 1 cube
"$bin/tex_write" dds "$c/dds/rgb_6x6_pitch_trailing" 20 6 6 1 unpadded pitch trailing=64
"$bin/tex_write" ddsx "$c/ddsx/dxt1_100x60_trailing" DXT1 100 60 2 truncated trailing=512
cp "$c/ddsx/dxt1_16x16" "$c/dds/ddsx_inside"

# Shader dumps: the shader tests' sources, version '5' and '4', two models each.
cmake --build "$build" -j4 --target shdump_asm
src=tests/shaders/data/src
"$bin/shdump_asm" -o "$tmp/v5" -m ps11 -m ps20 "$src/flat.shd" "$src/bump.shd"
"$bin/shdump_asm" -v4 -o "$tmp/v4" -m ps11 -m ps20 "$src/flat.shd" "$src/bump.shd"
mkdir -p "$c/shader_dump"
for v in v5 v4; do
  for m in ps11 ps20; do
    cp "$tmp/$v.$m.shdump.bin" "$c/shader_dump/$v.$m"
  done
done
# Image and texture-pack seeds.
cmake --build "$build" -j4 --target fuzz_tex_seeds
mkdir -p "$c/image_tga" "$c/image_jpeg" "$c/dds_desc" "$c/dxp2_pack" "$c/qtbp_pack"
"$build/fuzz/fuzz_tex_seeds" "$c"
cmake --build "$build" -j4 --target fuzz_font_seeds
mkdir -p "$c/qfb_font"
"$build/fuzz/fuzz_font_seeds" fuzz
