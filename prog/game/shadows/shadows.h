#pragma once
// Dynamic shadows: blob shadows drawn as quads into a 512x512 colour map seen from above, and a
// two-split depth map of the casters seen along the level's light (pixel shader 3.0 with the
// "ps30" dump). The maps and their matrices reach the world's shaders only through global shader
// variables. Per frame: shadows_begin_frame, the adds, shadows_render. Main thread only.
#include <3d/ost_texMgr.h>
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

class BaseTexture;
class DynShaderQuadBuffer;
class DynamicShaderHelper;
class RingDynBuf;

// What draws a caster (walkers' render objects, destructibles): its first operation draws the
// object with the current shader state.
class ShadowRenderObject
{
public:
  virtual void renderShadow() = 0;
  virtual ~ShadowRenderObject() = default;
};

enum : uint32_t
{
  SHADOW_CASTS = 0x100,    // drawn into a map
  SHADOW_RECEIVES = 0x200, // widens the region a map must cover
};

struct ShadowRecord
{
  BBox3 box;
  Point3 centre;
  float radius;       // sphere radius (casters) or quad half size (blobs)
  float blobSide;     // blobs: r
  float blobHeight;   // blobs: s
  float blobStrength; // blobs: the caller's strength
  uint32_t flags;     // SHADOW_CASTS, SHADOW_RECEIVES
  ShadowRenderObject *object; // casters; null for blobs
};

// The light-space fit's working state.
struct ShadowFitContext
{
  Tab<BBox3> casterBoxes, receiverBoxes;
  int mode = 0; // 1 perspective warp, 2 orthographic
  float warpStrength = 0.08f;
  float depthBiasUnit = 0.01f;
  float minW = 0.0085f;
  float depthBiasScale = 0.01f; // out: depthBiasUnit / (far - near) of the last fit
  TMatrix4 viewTm, projTm;
  Point3 lightDir = Point3(0, 0, 0); // L: the map looks along -L
  Tab<const ShadowRecord *> visibleCasters;
  TMatrix4 result;

  ShadowFitContext()
  {
    viewTm.identity();
    projTm.identity();
    result.identity();
  }
};
extern ShadowFitContext shadow_fit_context;

// The record of a blob under point; false (nothing to add) for radius <= 0 or a point too high.
bool make_sphere_shadow_record(ShadowRecord &out, const Point3 &point, float radius, float height, float strength);

// The fit: gather, then the method of ctx.mode; the result goes to out.
void shadow_fit_compute(const BBox3 &box, const ShadowRecord *records, int count, ShadowFitContext &ctx,
  TMatrix4 &out);
void shadow_fit_gather(const BBox3 &box, const ShadowRecord *records, int count, ShadowFitContext &ctx);
void make_look_along_matrix(const Point3 &v, TMatrix4 &out);
void shadow_fit_ortho(ShadowFitContext &ctx);
void shadow_fit_perspective(ShadowFitContext &ctx);
// W maps view space to the light's warped space; answers the fit matrix, near and far.
void shadow_fit_projection(const ShadowFitContext &ctx, const TMatrix4 &w, TMatrix4 &out, float &near, float &far);

// Module state.
struct ShadowsState
{
  Tab<ShadowRecord> casters, blobs;
  Tab<ShadowRenderObject *> receivers;
  float groundMin, groundMax;
  BaseTexture *colourMap = nullptr;
  TextureId colourMapId = BAD_TEXTUREID;
  BaseTexture *depthMap = nullptr;
  TextureId depthMapId = BAD_TEXTUREID;
  uint32_t depthFormat = 0; // creation flags of the depth map
  int depthSize = 512;
  BaseTexture *depthColourTarget = nullptr;
  int hardwareVendor = -1; // -1 until a depth map is made
  DynamicShaderHelper *blobShader = nullptr;
  RingDynBuf *blobRing = nullptr;
  DynShaderQuadBuffer *blobQuads = nullptr;
  TMatrix4 blobTm; // B, the blob map's fit of the last render
  TMatrix4 splitTm[2]; // S of each split's last drawn fit
  int drawnSplits = 0; // bit per split drawn in the last render
  // The depth map is drawn (the user's graphics/shadows); off, no split covers any depth and the
  // level classes draw no depth shadow. Blob shadows are drawn either way.
  bool depthShadowsOn = true;
  unsigned frame = 0;  // shadows_begin_frame calls: the records and caster objects of an older frame are gone

  int shadowMapVar = -1, hardwareVendorVar = -1, depthShadowMapVar = -1;
  int splitTmVar[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}}, zbiasVar[2] = {-1, -1};
  int planesVar = -1, shadowTmVar[3] = {-1, -1, -1}, renderModelVar = -1;
};
extern ShadowsState shadows;

// Texture space of a clip-space point (v down).
extern const TMatrix4 shadow_texture_tm;

// Picks the depth map's format (creation flags), the hardware_vendor value and depthSize.
void choose_depth_shadow_format(uint32_t &out_flags, int &out_vendor, int &out_size);

// The far edge of split 1: scale x range x (1 - 0.2 |(-d) . forward|) for the unit light
// direction d (travelling) and the camera's forward axis.
float shadow_split_far(float scale, float range, const Point3 &d, const Point3 &forward);

// Told where shadows_render's stages begin (benchmarks time them): 0 the blob map, 1 and 2 the
// depth splits, 3 the end of the depth map. Null by default.
extern void (*shadows_stage_hook)(int stage);

void shadows_init();
void shadows_release();
void shadows_begin_frame();
void shadows_add_caster(const Point3 &centre, float radius, const BBox3 &box, float ground_height,
  ShadowRenderObject *object);
void shadows_add_sphere(const Point3 &point, float radius, float height, float strength);
void shadows_add_caster_object(ShadowRenderObject *object);
void shadows_render(const Point3 *light_dir, float scale, float range);

// What the main scene does before drawing: the shadow frame, the casters of every hook, and the
// maps for the light travelling opposite to sun_dir, with scale 1 and range 25, or 0.1 and 15
// while a backdrop (motion background or single-colour background) stands; the depth map only
// with depth_shadows (the settings' graphics/shadows).
typedef void (*ShadowCasterHook)();
extern Tab<ShadowCasterHook> shadow_caster_hooks;
// Lists the hook once (nothing when it is listed).
void shadows_add_caster_hook(ShadowCasterHook hook);
void shadows_main_scene_frame(const Point3 &sun_dir, bool backdrop, bool depth_shadows);
