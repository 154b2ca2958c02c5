#pragma once
#include <3d/ost_geomNodeTree.h>
#include <math/ost_bbox.h>
#include <math/ost_intersect.h>
#include <math/ost_bsphere.h>
#include <math/ost_point2.h>
#include <scene/ost_objectLighting.h>
#include <shaders/ost_meshResources.h>
#include <stdint.h>
#include <vector>

// Dynamic models: shader meshes attached to the nodes of a skeleton, in levels of detail, and
// the drawable instances of a model. Streams are read into native objects; every stored offset,
// count and size is checked against its block, bad data is a fatal load report.

class ObjectDrawHook;
class PortalVisObject;
class DynamicRenderableSceneInstance;

// Node names of a model: three sorted name/id maps, the first the node names.
class DynSceneResNameMapResource : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(DynSceneResNameMapResource, ZObject, 0x5D4E0131)

  struct NameIdMap
  {
    std::vector<const char *> names; // a sorted name list (strcmp), pointing into the data block
    std::vector<uint16_t> ids;
    // Id of the name (sorted_name_list_find), -1 when absent.
    int getNameId(const char *name) const;
  };

  std::vector<uint8_t> data;
  NameIdMap nodeNames, maps[2];

  // int32 size, then the data block (three 16-byte map records: name-offset array offset, name
  // count, id array offset, id count).
  static DynSceneResNameMapResource *load(IGenLoad &cb);
  int nodeCount() const { return int(nodeNames.names.size()); }
};

// One level of detail: rigid objects placed by nodes and skinned meshes.
class DynamicRenderableSceneResource : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(DynamicRenderableSceneResource, ZObject, 0x5D4E0132)

  template <class R>
  struct MeshEntry
  {
    RefPtr<R> mesh;
    int16_t disabled = 0; // not 0: never drawn nor traced
  };
  struct Rigid
  {
    std::vector<MeshEntry<ShaderMeshResource>> meshes;
    std::vector<MeshEntry<ShaderMorphMeshResource>> morphs;
    Point3 sphCenter;
    float sphRadius; // negative: no sphere
    int16_t nodeId;
  };

  int32_t dataSize = 0;
  int32_t maxPasses = 1;
  RefPtr<DynSceneResNameMapResource> nameMap;
  std::vector<Rigid> rigids;
  std::vector<RefPtr<ShaderSkinnedMeshResource>> skins;

  // The level's data block (size -1: an int32 size first) and its plain and morph meshes.
  // Reference count 0. The skins are read later by the lods reader.
  static DynamicRenderableSceneResource *load(DynSceneResNameMapResource *name_map, IGenLoad &cb,
    ShaderMatVdata *mv, int size);
  // Mesh, morph and skin resources cloned.
  virtual DynamicRenderableSceneResource *clone();
  // Nearest hit of the ray against the enabled meshes placed by the instance's nodes; maxT keeps
  // the nearest distance (units of dir).
  virtual bool traceRay(DynamicRenderableSceneInstance &inst, const Point3 &from, const Point3 &dir, float &maxT,
    Point3 *normal, bool *transparent, Point2 *uv);

  void render(DynamicRenderableSceneInstance &inst, float opacity);
  void renderTrans(DynamicRenderableSceneInstance &inst, float opacity);
  void updateMaxPasses();
  bool replaceTexture(TextureId from, TextureId to);
  void cloneMaterialsUsingTexture(TextureId tex, std::vector<ShaderMaterial *> &shared,
    std::vector<ShaderMaterial *> &clones);

private:
  DynamicRenderableSceneResource() = default;
  // Bone-group constant arrays handed to the group materials, per skin.
  std::vector<std::vector<ShaderConstArray>> skinConsts;
  void makeSkinConsts();
  void drawPasses(DynamicRenderableSceneInstance &inst, float opacity, bool trans);
  void drawRigids(DynamicRenderableSceneInstance &inst, int pass, float opacity, bool trans);
  void drawSkins(DynamicRenderableSceneInstance &inst, int pass, float opacity, bool trans);
  friend class DynamicRenderableSceneLodsResource;
};

// The levels of detail of a model with the node names they share.
class DynamicRenderableSceneLodsResource : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(DynamicRenderableSceneLodsResource, ZObject, 0x5D4E0133)

  struct Lod
  {
    RefPtr<DynamicRenderableSceneResource> scene;
    float range; // view distance up to which the level is used
  };

  int32_t dataSize = 0;
  RefPtr<DynSceneResNameMapResource> nameMap;
  std::vector<Lod> lods;
  BBox3 bbox;

  // The lods stream; bit 1 of flags is the texture-name factory flag. Reference count 0.
  static DynamicRenderableSceneLodsResource *load(IGenLoad &cb, int flags);
  DynamicRenderableSceneLodsResource *clone();
  bool replaceTexture(TextureId from, TextureId to);

private:
  DynamicRenderableSceneLodsResource() { bbox.setEmpty(); }
};

// A lods resource with its own node tree.
class DynamicSceneWithTreeResource : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(DynamicSceneWithTreeResource, ZObject, 0x5D4E0134)

  RefPtr<DynamicRenderableSceneLodsResource> scene;
  GeomNodeTree tree;

  // The tree, then the lods stream with flags 0.
  static DynamicSceneWithTreeResource *load(IGenLoad &cb);

private:
  DynamicSceneWithTreeResource() = default;
};

// One drawable copy of a model. The owner writes the node matrices (clearing lightingValid),
// opacities and hidden flags, the morph weights, box, autoBox, lodCenterNode and forcedLod.
class DynamicRenderableSceneInstance : public IShaderNodeMatrices
{
public:
  struct Node
  {
    TMatrix wtm;
    ObjectLighting lighting;
    float opacity = 1.f;
    bool lightingValid = true;
    bool hidden = false;
  };

  ObjectDrawHook *drawHook = nullptr;
  RefPtr<DynamicRenderableSceneResource> curLodRes;
  RefPtr<DynamicRenderableSceneLodsResource> lodsRes;
  ObjectLighting lighting;
  PortalVisObject *portalRef = nullptr;
  BBox3 box;
  int32_t lodCenterNode = -1;
  int32_t curLod = -1;
  bool hasLightingFlag = true;
  std::vector<Node> nodes;
  std::vector<float> morphWeights;
  int32_t forcedLod = -1;
  bool autoBox = true;

  explicit DynamicRenderableSceneInstance(DynamicRenderableSceneLodsResource *res);
  DynamicRenderableSceneInstance(const DynamicRenderableSceneInstance &) = delete;
  DynamicRenderableSceneInstance &operator=(const DynamicRenderableSceneInstance &) = delete;

  virtual int classify(const BSphere3 &sphere, const BBox3 &box);
  virtual void beginDraw(int level, bool trans);
  virtual void endDraw(int level, bool trans);
  virtual void releaseDrawHook();
  const TMatrix &getNodeWtm(int node) override;
  virtual float getNodeOpacity(int node);
  virtual bool isNodeHidden(int node);
  virtual const ObjectLighting &getNodeLighting(int node);
  virtual const ObjectLighting &getLighting() { return lighting; }
  virtual float getMorphWeight(int channel);
  virtual void getWorldBox(BBox3 &out);
  virtual bool hasLighting() { return hasLightingFlag; }
  virtual ~DynamicRenderableSceneInstance();
  virtual void getResourceBox(BBox3 &out) { out = lodsRes->bbox; }
  virtual void getBoundingSphere(BSphere3 &out);

  void setLighting(const ObjectLighting &rec);
  void updateNodeLighting();
  void chooseLod();
  void prepare();
};

