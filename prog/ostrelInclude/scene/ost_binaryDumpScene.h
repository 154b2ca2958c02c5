#pragma once
#include <3d/ost_texMgr.h>
#include <generic/ost_tab.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_bbox.h>
#include <math/ost_bsphere.h>
#include <math/ost_point3.h>
#include <scene/ost_levelLoadCallback.h>
#include <shaders/ost_shaderMesh.h>
#include <stdint.h>
#include <vector>

// Binary scenes: a level's static geometry as precompiled, lightmapped shader meshes grouped into
// scene objects with levels of detail, read from a "scn2" stream. Each frame the world renderer
// sorts a scene and draws it in an opaque and a transparent pass; while it draws it is the current
// lightmap scene. Every stored offset, count and size is checked while loading: bad data is a
// fatal load report, never an out-of-bounds read. Main thread only, except loading.

class BaseTexture;
class ShaderMatVdata;
class OcclusionObject;
class PortalVisObject;
class ObjectDrawHook;

// The progress callback used when the caller gives none: every checkpoint answers true, sleep
// waits ms milliseconds when ms > 0.
LevelLoadCallback &default_level_load_callback();

// The world renderer's switch to reuse the last opaque pass's visibility (a second drawing of
// the scene in one frame).
extern bool scene_reuse_last_visibility;

// A reading wrapper over the caller's stream: reads and tries of more than 4096 bytes call the
// callback's checkpoint before and after; position operations pass through.
class SceneLoadCB : public IBaseLoad
{
public:
  static constexpr int CHECKPOINT_READ = 4096;

  SceneLoadCB(IGenLoad &src, LevelLoadCallback *cb) : src(src), cb(cb) {}

  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  int tell() override { return src.tell(); }
  void seekto(int pos) override { src.seekto(pos); }
  void seekrel(int delta) override { src.seekrel(delta); }

private:
  IGenLoad &src;
  LevelLoadCallback *cb;
};

class BinaryDumpScene final : public IShaderLightmapScene
{
public:
  // Lightmap kind tags (the stored int32).
  static constexpr uint32_t LM_DDS = 0x53444400, LM_TGA = 0x41475400, LM_HDR = 0x52444800, LM_DUAL = 0x4C415544,
                            LM_SB1 = 0x31425300, LM_SBMP = 0x504D4253, LM_SB2 = 0x32425300, LM_BUMP = 0x504D5542;
  static constexpr uint32_t LABEL = 0x326E6373; // "scn2"
  static constexpr int32_t MIN_REVISION = 0x20071906;
  static constexpr int LAYER_COUNT = 4;

  // Object flags.
  enum
  {
    OBJ_DRAWABLE = 0x1,
    OBJ_VISIBLE = 0x2,
    OBJ_HAS_OPAQUE = 0x4,
    OBJ_HAS_TRANS = 0x8,
    OBJ_DECAL = 0x80,
    OBJ_LEVEL_SHIFT = 8,
    OBJ_LEVEL_MASK = 0xF00,
    OBJ_KEPT = 0xF010, // bits kept as stored
  };
  static constexpr uint8_t LODF_NO_FADE = 0x10;

  // One level of detail: its mesh and the squared view distance from which it is used.
  struct Lod
  {
    ShaderMesh *mesh;
    float dist2;
  };

  struct Object
  {
    OcclusionObject *occlusion;
    PortalVisObject *portalRef;
    ObjectDrawHook *drawHook;
    Lod *lods;
    int32_t lodCount;
    BSphere3 sphere;
    float visRange; // <= 0: no range test
    BBox3 box;
    uint16_t flags;
    uint8_t curLod;
    uint8_t transOrder; // among transparent objects, higher first
    uint8_t lodFlags;
    uint8_t visState;
    float minDist2, maxDist2; // > 0: hidden below / at or above
    float lodFade;            // cross-fade weight of the next level this frame
    const void *extra;        // the object's extra data, null for none

    // This frame's visibility, level and fade; true when the opaque elements are to be drawn.
    bool updateVisibility();
    void render();
    void renderTrans();
  };

  Object *objects = nullptr;
  int32_t objectCount = 0;
  float lightmapScale = 4.f;
  float lightmapFactor = 10.f;
  Point3 sunColor = Point3(0, 0, 0);
  Point3 sunDir = Point3(0, 1, 0);
  uint32_t lightmapKind = LM_DDS;
  Tab<BaseTexture *> lightmaps;
  Tab<BaseTexture *> layerTex[LAYER_COUNT];
  Tab<TextureId> layerId[LAYER_COUNT];
  LevelLoadCallback *loadCb;
  Tab<int> order;
  ShaderMatVdata *matVdata = nullptr; // referenced
  std::vector<uint8_t> extraRecords;  // N records of 40 bytes

  BinaryDumpScene();
  ~BinaryDumpScene();
  BinaryDumpScene(const BinaryDumpScene &) = delete;
  BinaryDumpScene &operator=(const BinaryDumpScene &) = delete;

  // Reads the "scn2" stream at the reader's position. levelTextures is the level's texture table;
  // levelScene is false for environment scenes (their objects are never range-culled).
  void load(IGenLoad &crd, const Tab<TextureId> &levelTextures, bool levelScene);

  // Draw order for the current view position, starting from the previous order.
  void sortObjects();
  void render();
  void renderTrans();
  bool replaceTexture(TextureId from, TextureId to);

  // The portal assignment of this scene's objects from the "SCNP" chunk (its block begun).
  void loadPortalAssignment(IGenLoad &cb);

  BaseTexture *getLightmapTexture(int index) override;
  bool setLightmap(int index) override;

private:
  // Native object records and level entries; every level mesh with its elements in one block.
  std::vector<Object> objectStore;
  std::vector<Lod> lodStore;
  std::vector<ShaderMesh *> meshBlocks;
  std::vector<uint8_t> objectData; // the inflated object block (extra data points into it)

  int layerVar[LAYER_COUNT];
  int lightmapTypeVar, worldViewPosVar, dirLightmapScaleVar, sunColorVar, sunDirVar, decalVar;
  static int globalTranspRVar, lightmapScaleVar;

  void loadObjects(IGenLoad &zcrd, int block_size, bool level_scene);
  void computeFlags(Object &o);
  void loadLightmaps(IGenLoad &crd, int base, const std::vector<int32_t> &ofs);
  BaseTexture *readBlockPart(IGenLoad &crd, int part, int levels, bool required);
  BaseTexture *readPackedPart(IGenLoad &crd, int part, int flags);
  void storePart(int lightmap, int part, BaseTexture *tex);
  void setLightmapGlobals();
  void beginPass();
  void endPass();
  void destroyObject(Object &o);
};
