/*
 * Serializes flare descriptions into a "FLAR" chunk. write_flar_payload writes the name table,
 * then each point-flare list, then the lens flares, using the static helpers for each record.
 * wrap_flar_chunk puts any payload in a tagged block, and write_flar_chunk chains the two. Every
 * field is written in a fixed order exactly as given.
 */
#include "flarWriter.h"
#include <binWriter.h>

static void element(BinWriter &w, const FlarElement &e)
{
  // Each element takes 16 bytes: position, radius, packed colour and texture index.
  w.f32(e.pos);
  w.f32(e.rad);
  w.u32(e.color);
  w.i32(e.texIndex);
}

static void point_flare(BinWriter &w, const FlarPointFlare &f)
{
  w.floats(f.normal, 3);
  w.floats(f.pos, 3);
  w.u32(f.unused24);
  // These ten floats follow 28 bytes of normal, position and unused word. flicker is then written
  // as a single byte, so the fields after it are not 4-aligned.
  const float reals[] = {f.sizeNear, f.sizeFar, f.maxDist, f.refDist, f.pullIn, f.angleFadeStart, f.angleFadeEnd,
    f.pulsePeriod, f.pulseAmp, f.pulseBase};
  w.floats(reals, 10);
  w.u8(f.flicker);
  w.u32(f.color);
  w.i32(f.texIndex);
  w.u32(f.unused80);
}

static void lens_flare(BinWriter &w, const FlarLensFlare &f)
{
  w.u32(f.unused);
  w.u8(f.sun ? 1 : 0);
  // The sun flag picks the variant. A sun flare writes dist, angle and direction (5 floats); any
  // other flare writes seven ranges and radii plus a position (10 floats).
  if (f.sun)
  {
    w.f32(f.dist);
    w.f32(f.angle);
    w.floats(f.direction, 3);
  }
  else
  {
    const float reals[] = {f.visibleRange, f.maxBrightRange, f.minBrightRange, f.nearRad, f.farRad, f.curRad,
      f.lightRadius};
    w.floats(reals, 7);
    w.floats(f.position, 3);
  }
  element(w, f.own);
  w.f32(f.brightness);
  w.f32(f.lightPower);
  w.i32(f.numLayers);
  w.i32(f.numPoints);
  // The element count comes from the vector; numLayers and numPoints are written as given.
  w.u32(uint32_t(f.elements.size()));
  for (const FlarElement &e : f.elements)
    element(w, e);
}

std::vector<uint8_t> write_flar_payload(const FlarDesc &desc)
{
  BinWriter w;
  w.u32(uint32_t(desc.names.size()));
  for (const std::string &s : desc.names)
    w.paddedString(s);
  // Each point-flare list is preceded by its own count, but the number of lists is not written.
  for (const std::vector<FlarPointFlare> &list : desc.pointFlares)
  {
    w.u32(uint32_t(list.size()));
    for (const FlarPointFlare &f : list)
      point_flare(w, f);
  }
  w.u32(uint32_t(desc.lensFlares.size()));
  for (const FlarLensFlare &f : desc.lensFlares)
    lens_flare(w, f);
  return w.buf;
}

std::vector<uint8_t> wrap_flar_chunk(const std::vector<uint8_t> &payload)
{
  BinWriter w;
  w.beginBlock("FLAR");
  w.bytes(payload.data(), payload.size());
  w.endBlock();
  return w.buf;
}

std::vector<uint8_t> write_flar_chunk(const FlarDesc &desc) { return wrap_flar_chunk(write_flar_payload(desc)); }
