#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Writer of the level's "FLAR" chunk: the names, both lists of 81-byte point-flare records, then
// the sun and light lens flares with their elements. Texture indices point into the level's
// texture table.
struct FlarPointFlare
{
  float normal[3] = {0, 0, -1};
  float pos[3] = {0, 0, 0};
  uint32_t unused24 = 0;
  float sizeNear = 1, sizeFar = 1;
  float maxDist = 100, refDist = 50;
  float pullIn = 0;
  float angleFadeStart = -1, angleFadeEnd = -1;
  float pulsePeriod = 0, pulseAmp = 0, pulseBase = 1;
  uint8_t flicker = 0;
  uint32_t color = 0xFFFFFF;
  int32_t texIndex = -1;
  uint32_t unused80 = 0;
};

struct FlarElement
{
  float pos = 0, rad = 1;
  uint32_t color = 0xFFFFFFFF;
  int32_t texIndex = -1;
};

struct FlarLensFlare
{
  bool sun = true;
  uint32_t unused = 0;
  // sun
  float dist = 100, angle = 0.05f;
  float direction[3] = {0, 0, 1};
  // light
  float visibleRange = 100, maxBrightRange = 10, minBrightRange = 50;
  float nearRad = 1, farRad = 2, curRad = 0, lightRadius = 1;
  float position[3] = {0, 0, 0};
  // base
  FlarElement own;
  float brightness = 0, lightPower = 1;
  int32_t numLayers = 2, numPoints = 4;
  std::vector<FlarElement> elements;
};

struct FlarDesc
{
  std::vector<std::string> names;
  std::vector<FlarPointFlare> pointFlares[2];
  std::vector<FlarLensFlare> lensFlares;
};

// The chunk's contents.
std::vector<uint8_t> write_flar_payload(const FlarDesc &desc);
// The whole chunk: int32 length, the tag "FLAR", the contents.
std::vector<uint8_t> write_flar_chunk(const FlarDesc &desc);
// A chunk around any contents (for broken ones).
std::vector<uint8_t> wrap_flar_chunk(const std::vector<uint8_t> &payload);
