#pragma once
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <scene/ost_objectLighting.h>
#include <util/ost_string.h>
#include <stdint.h>

// Render-instance managers: every placement of one render-instance kind ("RendInst" game
// resource) read from one level dump, with a level of detail chosen per instance each frame and
// drawn in one batch (opaque or transparent) or one instance at a time (destructible objects).
//
// A dump is the tag ("\0\0v3" matrix instances, "v3di" position-only ones), the resource name,
// the data size and the instance data. The data is read as one block behind the manager and used
// in place; its instance and lighting ranges are checked at load, so the accessors stay inside
// it. The LOD index of an instance is working state: -1 is not drawn, and an index outside the
// kind's levels is never drawn either. Main thread only, except loading.

class IGenLoad;
class Frustum;
class RenderableInstanceLodsResource;

// Class id of the "RendInst" game resources: the handle is the lods resource.
constexpr unsigned RENDINST_GAMERES_CLSID = 0x77F8232F;

// The records of the instance data (file layout).
struct RendInstMatrixRecord
{
  TMatrix tm;
  int32_t lod;
  float distFactor, radius;
  uint32_t unused;
};
struct RendInstPosRecord
{
  Point3 pos;
  int32_t lod;
  float distFactor, radius;
  uint32_t unused;
};
static_assert(sizeof(RendInstMatrixRecord) == 64 && sizeof(RendInstPosRecord) == 28);
static_assert(sizeof(ObjectLighting) == 108);

class RendInstMgr
{
public:
  float lodJitter = 0; // above 0: instance i's distance is scaled by (lodJitter * sin(i) + 1)
  String resName;
  RenderableInstanceLodsResource *res = nullptr; // one reference held
  bool posOnly = false;

  int instanceCount() const { return instCount; }
  int lightingCount() const { return lightCount; }
  // Per-instance lighting is used only with one record per instance.
  bool perInstanceLighting() const { return lightCount == instCount; }

  Point3 instancePos(int i) const;
  // The matrix, or the identity rotation at the position ("v3di").
  TMatrix instanceTm(int i) const;
  float instanceRadius(int i) const;
  float instanceDistFactor(int i) const;
  int32_t &instanceLod(int i);
  const ObjectLighting &instanceLighting(int i) const { return lighting[i]; }
  // Distance from the view position, with the jitter.
  float instanceDistance(int i) const;
  // The first level whose range reaches d, -1 when none does.
  int chooseLod(float d) const;

  // Chooses every instance's LOD (or -1) against the render-instance view.
  void updateVisibility();
  void render() { renderAll(false); }
  void renderTrans() { renderAll(true); }

  // Single instances: beginRender, then per instance isInstanceVisible and renderInstance or
  // renderInstanceFaded, then endRender. frustum may be null.
  void beginRender(const Frustum *frustum);
  // A culled instance keeps its LOD index: only the answer says it is culled.
  bool isInstanceVisible(int i);
  // False with LOD -1.
  bool renderInstance(int i);
  // Transparent below opacity 1, else opaque.
  void renderInstanceFaded(int i, float opacity);
  void endRender();

private:
  friend RendInstMgr *load_rendinst_dump(IGenLoad &cb);
  friend void release_rendinst_mgr(RendInstMgr *mgr);

  uint8_t *inst = nullptr; // instCount records of 64 or 28 bytes
  const ObjectLighting *lighting = nullptr;
  int instCount = 0, lightCount = 0;
  const Frustum *frustum = nullptr;

  RendInstMgr() = default;
  ~RendInstMgr() = default;
  // The instance data lies behind the manager, in the same block.
  static constexpr size_t dataOffset() { return (sizeof(RendInstMgr) + 15) & ~size_t(15); }
  uint8_t *data() { return reinterpret_cast<uint8_t *>(this) + dataOffset(); }
  int32_t *record(int i) const;
  bool validLod(int lod) const;
  void beginDraw();
  void endDraw();
  void drawInstance(int i, bool trans, float opacity);
  void renderAll(bool trans);
};

// Reads one dump. A tag other than the two is fatal "outdated RendInst dump version, must be v3
// or v3di"; a name that is no "RendInst" resource is fatal "'%s' RendInst resource not found.";
// a kind without levels gives null. The manager's memory comes from object_allocator.
RendInstMgr *load_rendinst_dump(IGenLoad &cb);
// Gives back the resource reference and the name; the caller frees the memory
// (object_allocator->free(mgr)).
void release_rendinst_mgr(RendInstMgr *mgr);
