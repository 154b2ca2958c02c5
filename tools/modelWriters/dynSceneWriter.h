#pragma once
#include <shaderMeshWriter.h>

// Writers of dynamic models (the lods stream with its skin variants, the model with a node tree)
// and render-instance kinds. Offsets count from the start of the block they lie in. Values are
// written as given, so that bad ones make bad-data fixtures.

struct DynRigidSpec
{
  std::vector<ShaderMeshSpec> meshes;
  std::vector<int16_t> meshDisabled; // per mesh, 0 when missing
  std::vector<MorphMeshSpec> morphs;
  std::array<float, 3> sphCenter{0, 0, 0};
  float sphRadius = -1;
  int16_t nodeId = 0;
};

struct DynLevelSpec
{
  std::vector<DynRigidSpec> rigids;
  int32_t skinCount = 0; // skinned meshes the variants give this level
  float range = 1000;
};

struct DynSkinVariantSpec
{
  int32_t minConsts = 0;
  MatVdataSpec mv; // textures: those of the model
  std::vector<std::vector<SkinnedMeshSpec>> skins; // per level, skinCount each
};

struct DynLodsSpec
{
  std::vector<std::string> texNames;
  MatVdataSpec mv;
  bool packed = false;
  std::vector<std::string> nodeNames; // node ids in this order
  std::vector<DynLevelSpec> levels;
  std::array<float, 6> bbox{0, 0, 0, 1, 1, 1};
  std::vector<DynSkinVariantSpec> variants;
  // The table always ends with a variant of minimum 0 (a copy of the last one when needed),
  // unless a bad fixture asks otherwise.
  bool noFallbackVariant = false;
};

// The node-name map: int32 size and the data (three maps, the first the node names).
std::vector<uint8_t> write_dyn_name_map(const std::vector<std::string> &names);
// The lods stream.
std::vector<uint8_t> write_dyn_lods(const DynLodsSpec &s);
// Positions in write_dyn_lods's bytes, for bad-data fixtures.
struct DynLodsLayout
{
  int lodsData;      // the lods data block
  int nameMap;       // the name map's size field
  std::vector<int> levelData; // each level's data block
  int skinSection = -1;
};
std::vector<uint8_t> write_dyn_lods(const DynLodsSpec &s, DynLodsLayout &out_layout);
// The node tree stream followed by the lods stream.
std::vector<uint8_t> write_dyn_scene_with_tree(const std::vector<uint8_t> &tree, const DynLodsSpec &s);

struct RendInstLevelSpec
{
  ShaderMeshSpec mesh;
  float range = 1000;
  std::array<int32_t, 5> extra{}; // the 20 stored bytes after the mesh size
};
struct RendInstSpec
{
  std::vector<std::string> texNames;
  MatVdataSpec mv;
  bool packed = false;
  std::vector<RendInstLevelSpec> levels;
};
// The render-instance stream.
std::vector<uint8_t> write_rend_inst(const RendInstSpec &s);
