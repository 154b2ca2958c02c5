#pragma once
#include "binWriter.h"

// Writers of the data records that the engine's resource factories read from a GRP1 pack
// (the blobs handed to Grp1PackBuilder::addRealRes). Values are written as given, so that bad
// ones make bad-data fixtures.

enum : uint32_t
{
  GRW_TEXTURE_CLASS = 0xFA2D34B4u,
  GRW_DYNMODEL_CLASS = 0xB4B7D9C4u,
  GRW_RENDINST_CLASS = 0x77F8232Fu,
  GRW_GEOMNODETREE_CLASS = 0x56F81B6Du,
  GRW_CHARACTER_CLASS = 0xA6F87A9Bu,
  GRW_FASTPHYS_CLASS = 0x969ECD91u,
  GRW_PHYSSYS_CLASS = 0xDBBCB7D2u,
  GRW_PHYSOBJ_CLASS = 0xD543E771u,
  GRW_RAGDOLL_CLASS = 0xD403C21Cu,
  GRW_ANIM2DATA_CLASS = 0x40C586F9u,
  GRW_EFFECT_CLASS = 0x88B7A117u,
  GRW_ANIMBNL_CLASS = 0x8F2A7018u,
  GRW_ANIMGRAPH_CLASS = 0x8F2A7019u,
  GRW_ANIMCHAR_CLASS = 0x8F2A701Au,
};

// "Texture": a texture file name (int32 -1, then a padded string) or an embedded DDSx
// texture (int32 byte count, then the bytes; write_ddsx of the texture writers makes them).
std::vector<uint8_t> write_texture_name_record(const std::string &file_name);
std::vector<uint8_t> write_texture_ddsx_record(const std::vector<uint8_t> &ddsx);

// "Character", in the form of version 0, 1 or 2 ("chr0" .. "chr2"); fields a version does not
// store are left out.
struct CharacterRecSpec
{
  int version = 2;
  float noAnimDist = 100, noRenderDist = 200, bsphereRad = 1;
  std::string centerForLod = "Pelvis";
  float posAddY = 0;
  float posMul[3] = {1, 1, 1};
  float scaleMul = 1;
  std::string rootNode;
};
std::vector<uint8_t> write_character_record(const CharacterRecSpec &s);

// "PhysObj": "pho0" with the version and the reference split n, or "po1s" with a physics
// resource (physResWriter's bytes).
std::vector<uint8_t> write_physobj_pho0(int n, int version = 1);
std::vector<uint8_t> write_physobj_po1s(const std::vector<uint8_t> &phys_res);

// "Effect": uint16 class-name length, the name, then one block of parameter bytes.
std::vector<uint8_t> write_effect_record(const std::string &class_name, const std::vector<uint8_t> &params);

// "Anim2Data": a uint32 that the reader skips, then "ANIM" data (animWriter's bytes).
std::vector<uint8_t> write_anim2data_record(const std::vector<uint8_t> &anim);

// "AnimChar": the tag, the graph description as a compact block dump (int32 size, then the
// image that blkCompact's build_compact_block_image makes), then per format:
//  - "ac1+": int32 length and the characters of the state-director graph name;
//  - 00 "ac1": a padded string naming the director program, int32 size and that many bytes.
std::vector<uint8_t> write_animchar_ac1plus(const std::vector<uint8_t> &blk_image, const std::string &graph_name);
std::vector<uint8_t> write_animchar_ac1(const std::vector<uint8_t> &blk_image, const std::string &pdl_name,
  const std::vector<uint8_t> &pdl_data);
// Any tag with the dump, for the obsolete-format case.
std::vector<uint8_t> write_animchar_tagged(uint32_t tag, const std::vector<uint8_t> &blk_image);
