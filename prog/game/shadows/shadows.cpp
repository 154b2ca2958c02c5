// Shadow records, the maps and their per-frame rendering.
#include "shadows.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <debug/ost_fatal.h>
#include <math/ost_tmatrixOps.h>
#include <shaders/ost_dynShaderBuf.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

// Filled by shadows_init and emptied by shadows_release. Each frame, shadows_begin_frame empties
// the caster and blob lists, the hooks refill them and shadows_render uses them.
ShadowsState shadows;
// When set, called with 0 before the blob map, 1 and 2 before each depth split, and 3 after the
// splits.
void (*shadows_stage_hook)(int stage) = nullptr;
Tab<ShadowCasterHook> shadow_caster_hooks;

// Maps clip x and y from -1..1 to texture 0..1 with y flipped: (-1, 1) goes to (0, 0) and (1, -1)
// to (1, 1); z and w pass through.
const TMatrix4 shadow_texture_tm = {{{0.5f, 0, 0, 0}, {0, -0.5f, 0, 0}, {0, 0, 1, 0}, {0.5f, 0.5f, 0, 1}}};

namespace
{
constexpr int BLOB_MAP_SIZE = 512;
constexpr uint32_t BLOB_MAP_FLAGS = 0x40F6;
constexpr int BLOB_RING_VERTS = 2000, BLOB_MAX_QUADS = 500;
constexpr uint32_t CLEAR_TARGET = 1, CLEAR_ZBUFFER = 2, CLEAR_STENCIL = 4;
constexpr int ADDRESS_CLAMP = 3, ADDRESS_BORDER = 4, FILTER_POINT = 1, FILTER_LINEAR = 2;
constexpr uint32_t LODBIAS_GET4 = 0x34544547;

const ShaderChannelTriple BLOB_CHANNELS[2] = {
  {0x20000, SCUSAGE_POS, 0}, // float3
  {0x30000, SCUSAGE_TC, 0},  // float4: (+-r, s, +-r, strength)
};

// Matches BLOB_CHANNELS: three position floats then the four-float texture coordinate. The ring is
// created with this size.
struct BlobVertex
{
  float x, y, z;
  float a[4];
};
static_assert(sizeof(BlobVertex) == 28, "blob vertex is 28 bytes");

[[noreturn]] void driver_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

// For the variables that are always set, a missing one ends the program; the optional ones (the
// zbias variables, depth_shadow_planes, renderModelForShadow) use find_shader_var_id and may be
// -1.
int required_var(const char *name)
{
  int id = find_shader_var_id(name);
  if (id < 0)
    OST_FATAL("Shader variable '%s' not found.", name);
  return id;
}

void set_column(int var, const TMatrix4 &m, int c)
{
  set_global_shader_color4(var, m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]);
}

// Replaces, rather than widens, the box heights: 1.5 below the lowest and 0.5 above the highest
// ground height reported this frame. Without any reports, the camera-based heights stay.
void widen_by_ground(BBox3 &b)
{
  if (shadows.groundMin < FLT_MAX)
    b.lim[0].y = shadows.groundMin - 1.5f;
  if (shadows.groundMax > -FLT_MAX)
    b.lim[1].y = shadows.groundMax + 0.5f;
}

// A camera box around (cx, cz) of half size e, heights below and above y.
BBox3 camera_box(const Point3 &cam, float e, float below, float above)
{
  BBox3 b;
  // Example: camera y 10, below 2 and above 0.5 give heights 7 to 9.5 before ground heights
  // replace them.
  b.lim[0] = Point3(cam.x - e, cam.y - 1 - below, cam.z - e);
  b.lim[1] = Point3(cam.x + e, cam.y - 1 + above, cam.z + e);
  widen_by_ground(b);
  return b;
}

// Depth is 0 at view distance a and 1 at b: z' = (q z - a q) / z with q = b / (b - a). Example: a
// 1, b 20 gives q ≈ 1.053, and z 20 maps to 1.
TMatrix4 slice_projection(float wk, float hk, float a, float b)
{
  float q = b / (b - a);
  return {{{wk, 0, 0, 0}, {0, hk, 0, 0}, {0, 0, q, 1}, {0, 0, -a * q, 0}}};
}

// Negative when the upper 3x3 mirrors space; the renderer flips culling for such a split.
float det3(const TMatrix4 &m)
{
  return m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
         m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
         m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
}

// Leaves the viewport on the strip; shadows_render restores it at its end.
void clear_strip(int x, int y, int w, int h, int flags)
{
  setview(x, y, w, h, 0, 1);
  clearview(flags, Z3DCOLOR(0xFFFFFFFF), 1.0f);
}

// Each visible blob record becomes one horizontal quad at its centre height, spanning radius in x
// and z. The texture coordinate carries ±blobSide at the corners, plus blobHeight and
// blobStrength. The loop stops when the buffer gives no room.
void draw_blobs()
{
  DynShaderQuadBuffer &q = *shadows.blobQuads;
  for (const ShadowRecord *r : shadow_fit_context.visibleCasters)
  {
    BlobVertex *v = static_cast<BlobVertex *>(q.addQuads(1));
    if (!v)
      return;
    float h = r->radius, x = r->centre.x, y = r->centre.y, z = r->centre.z;
    float rs = r->blobSide, s = r->blobHeight, c = r->blobStrength;
    v[0] = {x - h, y, z - h, {-rs, s, -rs, c}};
    v[1] = {x + h, y, z - h, {rs, s, -rs, c}};
    v[2] = {x + h, y, z + h, {rs, s, rs, c}};
    v[3] = {x - h, y, z + h, {-rs, s, rs, c}};
  }
  q.flush();
}
} // namespace

// Takes the first usable candidate in the listed order; a format that is not a depth format also
// gets TEXCF_SCREENDEPTH. When none is usable, the flags are just TEXCF_RTARGET. Vendor 2 comes
// from the format's top byte; otherwise it is 1 when capsFlags2 bit 14 is set, else 0. Vendor 0
// gets a size of 512, the others 1024.
void choose_depth_shadow_format(uint32_t &out_flags, int &out_vendor, int &out_size)
{
  static const uint32_t candidates[4] = {TEXFMT_D24S8, TEXFMT_DEPTH16, TEXFMT_R16F, TEXFMT_R32F};
  out_flags = TEXCF_RTARGET;
  for (uint32_t fmt : candidates)
    if (is_texture_format_usable(int(fmt | TEXCF_RTARGET)))
    {
      bool depth = is_depth_format(int(fmt));
      out_flags = fmt | TEXCF_RTARGET | (depth ? 0u : uint32_t(TEXCF_SCREENDEPTH));
      break;
    }
  uint32_t code = out_flags >> 24;
  if (code == 0x18 || code == 0x17)
    out_vendor = 2;
  else
    out_vendor = (get_driver_caps().capsFlags2 & (1u << 14)) ? 1 : 0;
  out_size = out_vendor ? 1024 : 512;
}

// Far edge of the second split: scale x range, shortened by up to a fifth as the light lines up
// with the view. Example: scale 1 and range 25 give 20 with the light along forward and 25 with it
// across.
float shadow_split_far(float scale, float range, const Point3 &d, const Point3 &forward)
{
  return scale * range * (1.f - 0.2f * fabsf(-d.x * forward.x - d.y * forward.y - d.z * forward.z));
}

void shadows_init()
{
  ShadowsState &s = shadows;
  s.colourMap = create_tex(nullptr, BLOB_MAP_SIZE, BLOB_MAP_SIZE, int(BLOB_MAP_FLAGS), 0, "shadows@shadowTex");
  if (!s.colourMap)
    driver_fatal();
  s.colourMap->setAddressModeU(ADDRESS_BORDER);
  s.colourMap->setAddressModeV(ADDRESS_BORDER);
  s.colourMap->setBorderColor(Z3DCOLOR(0xFFFFFFFF));
  s.colourMapId = add_managed_texture_basetex("shadows@shadowTex", s.colourMap);
  s.shadowMapVar = required_var("shadow_map");
  set_global_shader_texture(s.shadowMapVar, s.colourMapId);

  if ((get_driver_caps().psModels & DRV_PS_3_0) && shader_model_index == 7)
  {
    choose_depth_shadow_format(s.depthFormat, s.hardwareVendor, s.depthSize);
    s.hardwareVendorVar = required_var("hardware_vendor");
    set_global_shader_int(s.hardwareVendorVar, s.hardwareVendor);
    // Two square splits side by side: width 2 x depthSize, height depthSize.
    s.depthMap = create_tex(nullptr, 2 * s.depthSize, s.depthSize, int(s.depthFormat), 1, "depthshadows@shadowTex");
    if (!s.depthMap)
      driver_fatal();
    // A screen-bound target may come out smaller than asked: the splits take what it has.
    TextureInfo info;
    if (static_cast<Texture *>(s.depthMap)->getinfo(info, 0) && info.w > 0 && info.h > 0)
      s.depthSize = info.w / 2 < info.h ? info.w / 2 : info.h;
    // With a depth format, a colour target of the same size is made as well; shadows_render binds
    // it with colour writes masked off.
    if (is_depth_format(int(s.depthFormat)))
    {
      s.depthColourTarget = create_tex(nullptr, info.w, info.h, 22, 1, "depthshadows@colour");
      if (!s.depthColourTarget)
        driver_fatal();
    }
    if (s.hardwareVendor == 2)
    {
      s.depthMap->setAddressMode(ADDRESS_CLAMP);
      s.depthMap->setMaxMipLevel(0, 0);
      s.depthMap->setFilter(FILTER_LINEAR);
    }
    else
    {
      s.depthMap->setFilter(FILTER_POINT);
      s.depthMap->setAddressMode(ADDRESS_BORDER);
      s.depthMap->setBorderColor(Z3DCOLOR(0xFFFFFFFF));
    }
    s.depthMap->setMipFilter(1);
    float bias = 0.f;
    // For vendor 1, the bias float carries the bit pattern of LODBIAS_GET4 rather than a numeric
    // bias.
    if (s.hardwareVendor == 1)
      memcpy(&bias, &LODBIAS_GET4, 4);
    s.depthMap->setLodBias(bias);
    s.depthMapId = add_managed_texture_basetex("depthshadows@shadowTex", s.depthMap);
    s.depthShadowMapVar = required_var("depth_shadow_map");
    set_global_shader_texture(s.depthShadowMapVar, s.depthMapId);
    char name[64];
    static const char axes[4] = {'x', 'y', 'z', 'w'};
    for (int j = 0; j < 2; j++)
    {
      for (int k = 0; k < 4; k++)
      {
        snprintf(name, sizeof(name), "depth_shadow_map_tm_%c%d", axes[k], j);
        s.splitTmVar[j][k] = required_var(name);
      }
      snprintf(name, sizeof(name), "depth_shadow_map_zbias%d", j);
      s.zbiasVar[j] = find_shader_var_id(name);
    }
    s.planesVar = find_shader_var_id("depth_shadow_planes");
  }
  s.shadowTmVar[0] = required_var("shadow_map_tm_x");
  s.shadowTmVar[1] = required_var("shadow_map_tm_y");
  s.shadowTmVar[2] = required_var("shadow_map_tm_w");
  s.renderModelVar = find_shader_var_id("renderModelForShadow");

  // Blob quads are drawn with sphere_shadow; 500 quads of four vertices fill the 2000-vertex ring
  // exactly.
  s.blobShader = new DynamicShaderHelper;
  s.blobShader->init("sphere_shadow", BLOB_CHANNELS, 2, "shadows");
  s.blobQuads = new DynShaderQuadBuffer;
  s.blobRing = new RingDynBuf;
  s.blobRing->init(int(sizeof(BlobVertex)), BLOB_RING_VERTS);
  s.blobQuads->setRing(s.blobRing);
  s.blobQuads->init(BLOB_MAX_QUADS, BLOB_CHANNELS, 2);
  s.blobQuads->elem = s.blobShader->elem.get();
  s.blobTm.identity();
  s.drawnSplits = 0;
}

// Shader texture variables are unbound before their textures are removed and destroyed. A second
// call finds null pointers and only resets the vendor and the lists.
void shadows_release()
{
  ShadowsState &s = shadows;
  if (s.blobQuads)
  {
    s.blobQuads->close(); // the last detach frees the ring
    delete s.blobQuads;
    s.blobQuads = nullptr;
    s.blobRing = nullptr;
  }
  if (s.blobShader)
  {
    s.blobShader->close();
    delete s.blobShader;
    s.blobShader = nullptr;
  }
  if (s.depthMap)
  {
    set_global_shader_texture(s.depthShadowMapVar, BAD_TEXTUREID);
    remove_managed_texture(s.depthMapId);
    s.depthMap->destroy();
    s.depthMap = nullptr;
    s.depthMapId = BAD_TEXTUREID;
    if (s.depthColourTarget)
      s.depthColourTarget->destroy();
    s.depthColourTarget = nullptr;
  }
  if (s.colourMap)
  {
    set_global_shader_texture(s.shadowMapVar, BAD_TEXTUREID);
    remove_managed_texture(s.colourMapId);
    s.colourMap->destroy();
    s.colourMap = nullptr;
    s.colourMapId = BAD_TEXTUREID;
  }
  s.hardwareVendor = -1;
  s.blobs.clearAndShrink();
  s.casters.clearAndShrink();
  s.receivers.clearAndShrink();
}

// Receivers are not cleared here, since shadows_render empties them at its end. The ground bounds
// start inverted, so the first reported height sets both.
void shadows_begin_frame()
{
  shadows.frame++;
  shadows.casters.clear();
  shadows.blobs.clear();
  shadows.groundMin = FLT_MAX;
  shadows.groundMax = -FLT_MAX;
}

// A ground_height of -FLT_MAX means none and leaves the ground bounds alone. The record both casts
// and receives; object may be null, and then the record shapes the fit but draws nothing.
void shadows_add_caster(const Point3 &centre, float radius, const BBox3 &box, float ground_height,
  ShadowRenderObject *object)
{
  if (ground_height > -FLT_MAX)
  {
    shadows.groundMin = fminf(shadows.groundMin, ground_height);
    shadows.groundMax = fmaxf(shadows.groundMax, ground_height);
  }
  ShadowRecord r;
  memset(&r, 0, sizeof(r));
  r.box = box;
  r.centre = centre;
  r.radius = radius;
  r.flags = SHADOW_CASTS | SHADOW_RECEIVES;
  r.object = object;
  shadows.casters.push_back(r, 128);
}

void shadows_add_sphere(const Point3 &point, float radius, float height, float strength)
{
  ShadowRecord r;
  if (make_sphere_shadow_record(r, point, radius, height, strength))
    shadows.blobs.push_back(r, 100);
}

// Drawn into every depth split that has visible casters, whether or not the object was seen; the
// list lasts for one shadows_render.
void shadows_add_caster_object(ShadowRenderObject *object) { shadows.receivers.push_back(object, 8); }

// Does nothing before shadows_init. The blob map is fitted and drawn first; then, when a depth map
// exists and depth shadows are on, the two splits. The render target, viewport, view and
// projection are restored at the end, and the blob matrix is published.
void shadows_render(const Point3 *light_dir, float scale, float range)
{
  ShadowsState &s = shadows;
  ShadowFitContext &ctx = shadow_fit_context;
  if (!s.colourMap)
    return;
  float wk = 1, hk = 1, zn = 1, zf = 1000;
  // The values start as defaults for when drv_get_perspective does not supply them; unless the
  // projection is a perspective one, it is restored from savedProj.
  bool persp = drv_get_perspective(wk, hk, zn, zf);
  TMatrix4 savedProj;
  gettm(TM_PROJ, &savedProj);
  TMatrix view, camera;
  if (!gettm(TM_VIEW, &view))
    view.identity();
  if (!tmops::inverse_tm(view, camera))
    camera.identity();
  // The camera position is column 3 of the inverted view.
  const Point3 cam = camera.getcol(3);
  TMatrix4 view4;
  // view is 4x3; each row gets a fourth column, (0, 0, 0, 1) down the rows.
  for (int r = 0; r < 4; r++)
  {
    for (int c = 0; c < 3; c++)
      view4.m[r][c] = view.m[r][c];
    view4.m[r][3] = r == 3 ? 1.f : 0.f;
  }

  // The blob map, seen from straight above.
  if (shadows_stage_hook)
    shadows_stage_hook(0);
  ctx.viewTm = view4;
  // A slice ending 20 units ahead, with lightDir (0, 1, 0) and mode 1: the blobs are fitted with
  // the warp inside a box 20 units around the camera.
  ctx.projTm = slice_projection(wk, hk, zn, 20.f);
  ctx.lightDir = Point3(0, 1, 0);
  ctx.mode = 1;
  BBox3 box = camera_box(cam, 20.f, 2.f, 0.5f);
  shadow_fit_compute(box, s.blobs.data, s.blobs.size(), ctx, s.blobTm);

  RenderTargetDesc savedTarget;
  get_render_target_desc(savedTarget);
  int vx, vy, vw, vh;
  float vzn, vzf;
  getview(vx, vy, vw, vh, vzn, vzf);
  TMatrix ident;
  ident.identity();
  settm(TM_WORLD, ident);
  settm(TM_VIEW, ident);
  settm(TM_PROJ, s.blobTm);
  // Identity world and view let the blob quads' world positions go straight through blobTm into
  // the map, which is cleared to white.
  if (!set_render_target(s.colourMap, 0, false))
    driver_fatal();
  clearview(CLEAR_TARGET, Z3DCOLOR(0xFFFFFFFF), 1.0f);
  beginscene();
  flush_instancing();
  reset_shader_state_cache();
  set_shader_world_tm(ident);
  draw_blobs();
  restore_fixed_pipeline_states();
  endscene();

  if (s.depthMap && !s.depthShadowsOn)
  {
    // Switched off: no split covers any depth, whatever the map still holds.
    set_global_shader_color4(s.planesVar, 0, 0, 0, 0);
    s.drawnSplits = 0;
  }
  else if (s.depthMap)
  {
    Point3 d = *light_dir;
    float len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    d = len > 0 ? Point3(d.x / len, d.y / len, d.z / len) : Point3(0, 0, 0);
    // The fit looks along the negated light direction, so lightDir is set to the reverse of the
    // normalised light_dir.
    ctx.lightDir = Point3(-d.x, -d.y, -d.z);
    const Point3 fwd = camera.getcol(2);
    // Split edges run from the near plane to 6 x scale, then on to shadow_split_far: with scale 1
    // and range 25, 1..6 and 6..20 to 25.
    float f0 = scale * 6.f;
    float f1 = shadow_split_far(scale, range, d, fwd);
    set_global_shader_color4(s.planesVar, f0, f1, 0, 0);
    set_global_shader_int(s.renderModelVar, 1);
    // Casters of ps 2.0 classes that write their depth as colour would be fogged with it.
    const int fogType = drv_state_cache.fogType;
    set_fog_type(0);
    // Without a colour target, the depth map's colour is cleared as well.
    int clearFlags = CLEAR_ZBUFFER | CLEAR_STENCIL;
    if (s.depthColourTarget)
    {
      if (!set_render_target(s.depthColourTarget, 0, false))
        driver_fatal();
      set_color_write_mask(0);
    }
    else
      clearFlags |= CLEAR_TARGET;
    if (!set_render_target(s.depthMap, 0, true))
      driver_fatal();
    clearview(clearFlags, Z3DCOLOR(0xFFFFFFFF), 1.0f);
    s.drawnSplits = 0;
    const float edges[3] = {zn, f0, f1};
    for (int j = 0; j < 2; j++)
    {
      if (shadows_stage_hook)
        shadows_stage_hook(1 + j);
      float a = edges[j], b = edges[j + 1];
      // Split j draws into the square starting at x = j x depthSize.
      setview(j * s.depthSize, 0, s.depthSize, s.depthSize, 0, 1);
      set_depth_test(true);
      set_depth_write(true);
      ctx.projTm = slice_projection(wk, hk, a, b);
      // The near split is fitted orthographically, the far one with the warp.
      ctx.mode = j == 0 ? 2 : 1;
      BBox3 splitBox = camera_box(cam, b, 1.f, 0.25f);
      TMatrix4 sm;
      shadow_fit_compute(splitBox, s.casters.data, s.casters.size(), ctx, sm);
      // A split with no visible casters draws nothing, keeps its bit off in drawnSplits and leaves
      // its matrices and bias as they were.
      if (ctx.visibleCasters.size() == 0)
        continue;
      // A mirroring fit inverts the winding, so culling is flipped for the draw and flipped back
      // afterwards.
      bool mirrored = det3(sm) < 0;
      if (mirrored)
      {
        drv_mirrored_culling = !drv_mirrored_culling;
        set_cull_mode(drv_state_cache.cullMode);
      }
      settm(TM_PROJ, sm);
      flush_instancing();
      reset_shader_state_cache();
      beginscene();
      // Records without an object shaped the fit but draw nothing.
      for (const ShadowRecord *r : ctx.visibleCasters)
        if (r->object)
          r->object->renderShadow();
      restore_fixed_pipeline_states();
      for (ShadowRenderObject *o : s.receivers)
        o->renderShadow();
      endscene();
      if (mirrored)
      {
        drv_mirrored_culling = !drv_mirrored_culling;
        set_cull_mode(drv_state_cache.cullMode);
      }
      TMatrix4 st;
      matrix44_mul(sm, shadow_texture_tm, st);
      s.splitTm[j] = sm;
      s.drawnSplits |= 1 << j;
      // The bias scales with split resolution: depthSize 512 uses 0.75 x depthBiasScale, and 1024
      // uses half of that.
      set_global_shader_real(s.zbiasVar[j], 512.f / float(s.depthSize) * ctx.depthBiasScale * 0.75f);
      // The shaders receive the four columns of the split matrix times shadow_texture_tm.
      for (int k = 0; k < 4; k++)
        set_column(s.splitTmVar[j][k], st, k);
    }
    if (shadows_stage_hook)
      shadows_stage_hook(3);
    set_global_shader_int(s.renderModelVar, 0);
    if (fogType != 255)
      set_fog_type(fogType);
    if (s.depthColourTarget)
      set_color_write_mask(15);
    // Seal the split borders.
    const int ds = s.depthSize;
    // Done after all draws, these clears reset the split borders: two columns on each side of the
    // seam, the outer columns, and the top and bottom rows.
    clear_strip(ds - 2, 0, 4, ds, clearFlags);
    clear_strip(2 * ds - 1, 0, 1, ds, clearFlags);
    clear_strip(0, 0, 1, ds, clearFlags);
    clear_strip(1, 0, 2 * ds - 2, 1, clearFlags);
    clear_strip(1, ds - 1, 2 * ds - 2, 1, clearFlags);
  }

  set_render_target_desc(savedTarget);
  setview(vx, vy, vw, vh, vzn, vzf);
  settm(TM_VIEW, view);
  if (persp)
    set_perspective(wk, hk, zn, zf);
  else
    settm(TM_PROJ, savedProj);
  // Only columns x, y and w of the blob texture matrix are passed to the shaders.
  TMatrix4 bt;
  matrix44_mul(s.blobTm, shadow_texture_tm, bt);
  set_column(s.shadowTmVar[0], bt, 0);
  set_column(s.shadowTmVar[1], bt, 1);
  set_column(s.shadowTmVar[2], bt, 3);
  reset_shader_state_cache();
  // Receivers must be added again before each render.
  s.receivers.clear();
}

// A hook that is already listed is ignored, so each hook runs once per frame.
void shadows_add_caster_hook(ShadowCasterHook hook)
{
  for (ShadowCasterHook h : shadow_caster_hooks)
    if (h == hook)
      return;
  shadow_caster_hooks.push_back(hook);
}

// The order matters: begin_frame empties the lists, the hooks refill them, and the render then
// runs with the sun direction reversed. A backdrop uses scale 0.1 and range 15 (splits 0.6 and
// about 1.5), otherwise 1 and 25.
void shadows_main_scene_frame(const Point3 &sun_dir, bool backdrop, bool depth_shadows)
{
  shadows.depthShadowsOn = depth_shadows;
  shadows_begin_frame();
  for (ShadowCasterHook hook : shadow_caster_hooks)
    hook();
  const Point3 light(-sun_dir.x, -sun_dir.y, -sun_dir.z);
  shadows_render(&light, backdrop ? 0.1f : 1.f, backdrop ? 15.f : 25.f);
}
