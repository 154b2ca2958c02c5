#pragma once
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <math/ost_bsphere.h>
#include <math/ost_frustum.h>
#include <math/ost_tmatrix.h>
#include <math/ost_tmatrixOps.h>
#include <shaders/ost_shaderChannels.h>
#include <stdint.h>

// Scene visibility: one question per object and view, answered by a distance or screen-size
// test, the view frustum, the level's occluders (scene/ost_occluders.h) and hardware occlusion
// queries for the static scene's objects. The game makes one checker per level and sets it from
// the current view (scene/ost_currentView.h) before each view is drawn; everything here runs on
// the main thread except creation and destruction under the driver lock.

class DataBlock;
class ShaderMaterial;
class OcclusionObject;
struct IDirect3DQuery9;

class VisibilityChecker
{
public:
  TMatrix4 occlusionViewTm; // the view the occluders are valid for
  bool useOccluders = false;
  float minScreenRatio = 0, screenCullLimit = 0, rangeScale = 1;
  TMatrix viewItm;  // camera transform: inverse of the view matrix
  Point3 viewPos;   // the camera position global at the last set
  float zNear = 0;
  Frustum frustum;
  bool hasPerspective = false;
  float screenSizeK2 = 0;
  ShaderMaterial *occlusionMat = nullptr;
  ShaderPreparedElem boxElem = {};
  Tab<OcclusionObject *> pending;
  bool hwOcclusionEnabled = false, hwOcclusionScene = true;
  int boxMatrixVars[4] = {-1, -1, -1, -1};
  float delta = 0;

  VisibilityChecker();
  VisibilityChecker(const VisibilityChecker &) = delete;
  VisibilityChecker &operator=(const VisibilityChecker &) = delete;
  ~VisibilityChecker() { close(); }

  // Takes the driver's current view and projection.
  void set();
  // Releases the material, the box buffers and the pending list.
  void close();
  // 0 not visible, 1 inside, 2 intersecting. last_plane is the object's frustum-plane hint.
  int isVisible(const BSphere3 &sphere, const BBox3 &box, int *last_plane, float range) const;
  // The range-less test by projected size (used when range <= 0).
  bool passesScreenSize(const Point3 &centre, float r2) const;
  // The distance test of a range > 0: the sphere lies beyond the scaled range.
  bool beyondRange(const BSphere3 &sphere, float range) const;
  // The frustum part of isVisible: the planes that reject the sphere, or where the sphere straddles
  // some, the box (0 when the object is seen); inside tells whether it is wholly inside.
  unsigned frustumOutPlanes(const BSphere3 &sphere, const BBox3 &box, bool &inside) const;
};

// The level's checker (null between levels); the game owns it.
extern VisibilityChecker *visibility_checker;

// Fills vc from the block "hardwareOcclusion" of game_params (null: defaults) and makes the
// occlusion-box drawing. Answers vc.
VisibilityChecker *init_scene_visibility(VisibilityChecker *vc, const DataBlock *game_params);
// Takes the camera view into occlusionViewTm when occluders exist, then sets the global checker.
void set_visibility_from_camera();
// The global checker's test plus the object's hardware occlusion.
bool is_scene_object_visible(int *last_plane, const BSphere3 &sphere, const BBox3 &box, float range,
  OcclusionObject *occ);

// An object's hardware occlusion state: a ring of three queries, each around either the object's
// own drawing (kind 1) or its box (kind 0); answers use results up to three frames old and never
// wait for one.
class OcclusionObject
{
public:
  BBox3 box;
  int refCount = 1;
  VisibilityChecker *checker;
  int state = 0; // queries still to issue this frame
  IDirect3DQuery9 *queries[3] = {};
  uint8_t kinds[3] = {};
  unsigned readIndex = 0, writeIndex = 0;
  bool lastVisible = true, anyVisible = true;

  OcclusionObject(VisibilityChecker *vc, const BBox3 &b) : box(b), checker(vc) {}
  OcclusionObject(const OcclusionObject &) = delete;
  OcclusionObject &operator=(const OcclusionObject &) = delete;

  virtual void addRef() { refCount++; }
  // Destroys the object at 0.
  virtual void delRef();
  // Around the object's own drawing; nothing while state is 0.
  virtual void beginQuery();
  virtual void endQuery();
  virtual void releaseQueries();

  bool checkVisible(const BBox3 &b);
  // Issues the begin of a query of the given kind in the next ring slot.
  void beginKind(int kind);
  // Issues the end of the slot's query and moves on to the next slot.
  void endKind();
  // Forgets all results: nothing visible drawn, box visible.
  void reset();

protected:
  virtual ~OcclusionObject();
};

// Null unless the global checker exists with hardware occlusion on.
OcclusionObject *create_occlusion_object(const BBox3 &box);
// Box queries of the pending objects; empties the list.
void render_occlusion_boxes();

// The plane to remember of those in mask: the remembered one when it is among them, else the first.
inline int visibility_rejecting_plane(unsigned mask, int last_plane)
{
  return last_plane >= 0 && last_plane < 6 && (mask >> last_plane & 1) ? last_plane : __builtin_ctz(mask);
}

inline bool VisibilityChecker::beyondRange(const BSphere3 &s, float range) const
{
  float lim = rangeScale * range + s.r;
  return tmops::length_sq(tmops::sub(s.c, viewPos)) > lim * lim;
}

__attribute__((always_inline)) inline unsigned VisibilityChecker::frustumOutPlanes(const BSphere3 &s, const BBox3 &box,
  bool &inside) const
{
  unsigned crossed;
  unsigned out = frustum.sphereOutsidePlanes(s.c, s.r, crossed);
  inside = true;
  if (!out && crossed)
  {
    unsigned box_crossed;
    out = frustum.boxOutsidePlanes(box, box_crossed) & crossed;
    inside = !(box_crossed & crossed);
  }
  return out;
}

// The render-instance view: the combined matrix with its column extents and the projection's
// horizontal scale.
struct RendinstVisibilityView
{
  TMatrix4 viewProj;
  float extents[4];
  float wk;
  bool hasWk;
};
extern RendinstVisibilityView rendinst_visibility_view;

void set_rendinst_visibility_view();
// The sphere is not wholly outside the clip volume of a combined matrix with its column extents.
bool is_sphere_in_clip_volume(const TMatrix4 &view_proj, const float extents[4], const Point3 &centre, float radius);
bool is_rendinst_sphere_visible(const Point3 &centre, float distance, float radius, float max_dist_factor);

// Debug view of the active occluders (red) and of every occluder (white).
void draw_occluders_debug();
