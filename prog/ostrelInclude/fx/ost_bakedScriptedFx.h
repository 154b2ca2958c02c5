#pragma once
#include <fx/ost_effectParams.h>
#include <math/ost_colorF.h>

// BakedScriptedFx: a pre-computed animation played back over time. Each track shows a small
// mesh (or a textured quad) whose position, rotation, scale and colour follow key channels
// between its start and end time, with a built-in or named effect shader, up to four textures
// and optional camera-facing modes. Drawn in pass 2 through the effect renderer's face buffer.
//
// Loading checks what drawing relies on: every mesh index below its vertex count; a track that
// names no mesh of the list is skipped when drawn.

struct BakedKey3
{
  float x, y, z, time;
};
struct BakedRotKey
{
  float x, y, z, w, time;
};
struct BakedColorKey
{
  uint32_t color; // bytes b, g, r, a
  float time;
};

struct BakedMesh
{
  int firstVert, numVerts, firstIndex, numIndices;
};

enum
{
  BAKED_CH_POS,
  BAKED_CH_ROT,
  BAKED_CH_SCALE,
  BAKED_CH_COLOR,
  BAKED_CHANNELS
};

struct BakedTrack
{
  static constexpr int FACING_CAMERA = 0x100, FACING_AXIS = 0x200;

  int shader;   // the data's word: bits 8 and 9 the facing mode
  int shaderId; // the effect renderer's shader of the low byte; -1 keeps the current one
  int mesh;   // -1: a quad
  TextureId textures[4];
  float startTime, endTime;
  int firstKey[BAKED_CHANNELS], numKeys[BAKED_CHANNELS];
  int cur[BAKED_CHANNELS];
};

// Where a track stands at a time: its world axes and position, and its colour.
struct BakedPose
{
  Point3 axis[3];
  Point3 pos;
  uint32_t color;
};

class BakedScriptedEffect final : public EffectObject
{
public:
  // Shader names of the data become shader ids through this (the effect renderer's by default).
  static int (*resolveShaderId)(const char *name);

  TMatrix transform;
  float transformScale = 1;
  float colorMult[3] = {1, 1, 1};
  Tab<BakedTrack> tracks{container_allocator};
  Tab<int> shaderIds{container_allocator};
  Tab<BakedMesh> meshes{container_allocator};
  Tab<FxVertex> meshVerts{container_allocator};
  Tab<uint16_t> meshIndices{container_allocator};
  Tab<BakedKey3> posKeys{container_allocator}, scaleKeys{container_allocator};
  Tab<BakedRotKey> rotKeys{container_allocator};
  Tab<BakedColorKey> colorKeys{container_allocator};
  float time = 0;

  BakedScriptedEffect() { transform.identity(); }
  BakedScriptedEffect(const BakedScriptedEffect &o);
  BakedScriptedEffect &operator=(const BakedScriptedEffect &) = delete;
  ~BakedScriptedEffect() override;

  EffectObject *clone() override { return new BakedScriptedEffect(*this); }
  bool loadParamsData(const char *data, int size, EffectLoadCB *cb) override;
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t id, void *value) override;
  void update(float dt) override;
  void render(int pass) override;

  // The track's pose at the effect's time, seen from the current view; false when it is not
  // drawn then (outside its time window).
  bool trackPose(const BakedTrack &t, BakedPose &out) const;

private:
  void releaseTextures();
  bool loadShaders(const char *&p, int &left);
  bool loadMeshes(const char *&p, int &left);
  bool loadTracks(const char *&p, int &left, EffectLoadCB *cb);
  void drawTrack(const BakedTrack &t);
};

EffectFactory *get_baked_scripted_fx_factory();
