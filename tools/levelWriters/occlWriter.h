#pragma once
#include <stdint.h>
#include <vector>

// Writer of the level's "OCCL" chunk: the sub-version 0x20080514, the occluder count, the
// 144-byte shape records, then the 32-byte info records.
struct OcclOccluder
{
  int32_t kind = 0; // 0 box, else quad
  float shape[36] = {};
  float bmin[3] = {}, bmax[3] = {};
  float size = 1;
};

// A box occluder: the cube -0.5..0.5 placed by box_to_world (rows: three axes, then the
// position); its corners, the inverse placement and the bounds of the corners as its info box.
OcclOccluder occl_box_occluder(const float box_to_world[4][3], float size);
// A quad occluder with corners c0..c3 (edges c0-c1, c1-c3, c3-c2, c2-c0); its plane's normal is
// (c1 - c0) x (c2 - c0), normalised.
OcclOccluder occl_quad_occluder(const float corners[4][3], float size);

// The payload after the sub-version: count, shapes, infos.
std::vector<uint8_t> write_occl_payload(const std::vector<OcclOccluder> &occluders);
// The whole chunk: int32 length, the tag "OCCL", the sub-version, the payload.
std::vector<uint8_t> write_occl_chunk(const std::vector<OcclOccluder> &occluders);
