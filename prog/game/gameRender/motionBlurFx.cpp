// Camera-speed motion blur: the view-space camera velocity, a separable blur of a low-res copy,
// a smear along the screen-space velocity and a blend over the sharp frame.
#include "postfx.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_shaderMaterial.h>
#include <workCycle/ost_workCycle.h>
#include <algorithm>
#include <math.h>

// Blurs the frame according to camera speed. updateCamera turns camera movement into a view-space
// velocity. render shrinks the source into lowresB through a copy and separable horizontal and
// vertical kernels, runs the motion_blur shader into lowresA with that velocity, then runs it
// again to mix lowresA with the sharp source into the destination. init must run first: it keeps
// the settings and builds the kernels, the shader and the targets; when the effect is disabled,
// render returns at once.
MotionBlurFilters motion_blur_filters;

static const float KMH_TO_MS = 0.2777778f;
// This is compared with the squared speed in m/s: (500 / 3.6)^2 is about 19290.
static const float MAX_CAMERA_SPEED_SQ = 19290.123f; // 500 km/h: a jump, not a motion

void build_blur_kernel(int n, float range, float radius, const Point2 &dir, Tab<Point2> &offsets, Tab<Color4> &weights)
{
  if (n < 1)
    n = 1;
  offsets.resize(n);
  weights.resize(n);
  float sum = 0;
  for (int i = 0; i < n; i++)
  {
    // f is spread evenly inside -1..1, excluding the ends: n = 4 gives -0.6, -0.2, 0.2, 0.6, and n
    // = 1 gives a single centred tap.
    float f = float(i + 1) / (float(n + 1) * 0.5f) - 1.f;
    float h = f * range;
    offsets[i] = Point2(dir.x * h * radius, dir.y * h * radius);
    // Each weight is a Gaussian in h tapered by 1 - f^2, then all are normalised to sum to 1, so n
    // = 1 gets weight 1.
    float w = expf(-h * h) * (1.f - f * f);
    weights[i] = Color4(w, w, w, w);
    sum += w;
  }
  for (Color4 &w : weights)
    w = Color4(w.r / sum, w.g / sum, w.b / sum, w.a / sum);
}

[[noreturn]] static void driver_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

void MotionBlurFx::init(const DataBlock &blk, int w, int h)
{
  destroy();
  settings = new DataBlock;
  settings->setFrom(&blk);
  // When the effect is disabled or pixel shaders are missing, the settings are still kept, but no
  // kernels, shader or targets are made.
  if (!blk.getBool("enabled", false) || !get_driver_caps().psModels)
    return;
  blurSize = blk.getIPoint2("blur_tex_size", IPoint2(512, 256));
  planeZ = blk.getReal("plane_z", 20);
  Point2 dt = blk.getPoint2("blur_dt", Point2(0, 0.05f));
  Point2 side = blk.getPoint2("blur_side", Point2(0, 100));
  maxVel = blk.getReal("max_blur_vel", 200) * KMH_TO_MS;
  blurStepBase = dt.x;
  // The factor 0.036 = 3.6 / 100 turns m/s into hundreds of km/h, so the step runs linearly from
  // dt.x at rest to dt.y at 100 km/h. The side blend likewise runs from side.x to side.y percent.
  blurStepSlope = 0.036f * (dt.y - dt.x);
  sideBase = side.x / 100.f;
  sideSlope = 0.036f * (side.y - side.x) / 100.f;

  IPoint2 samples = blk.getIPoint2("blur_samples", IPoint2(4, 4));
  float radius = blk.getReal("blur_rad", 2) / 100.f;
  float range = blk.getReal("blur_sample_range", 2);
  MotionBlurFilters &f = motion_blur_filters;
  build_blur_kernel(1, range, radius, Point2(0, 0), f.copyOffsets, f.copyWeights);
  build_blur_kernel(samples.x, range, radius, Point2(1, 0), f.hOffsets, f.hWeights);
  // The vertical radius is a third larger than the horizontal one.
  build_blur_kernel(samples.y, range, radius * 1.3333334f, Point2(0, 1), f.vOffsets, f.vWeights);
  f.copy.init(f.copyOffsets.size());
  f.horizontal.init(f.hOffsets.size());
  f.vertical.init(f.vOffsets.size());

  initShader(blk.getStr("blur_mask", "tex/blurmask.dds"));
  createTargets(w, h);
}

void MotionBlurFx::initShader(const char *mask)
{
  pass.init("motion_blur");
  maskId = add_managed_texture(mask);
  texVar = get_required_shader_var_id("tex");
  blurTexVar = get_required_shader_var_id("blurTex");
  texszVar = get_required_shader_var_id("texsz_consts");
  velocityVar = get_required_shader_var_id("velocity");
  levelVar = get_required_shader_var_id("level");
  shaderModeVar = get_required_shader_var_id("shaderMode");
  maskTexVar = get_required_shader_var_id("maskTex");
  pass.getMat()->setTextureVariable(maskTexVar, maskId);
}

void MotionBlurFx::createTargets(int w, int h)
{
  bool npot = (get_driver_caps().capsFlags2 & DRVCAP2_NONPOW2) != 0;
  targ = create_postfx_target(w, h, npot ? 0x3036 : 0x1036, "postfx2@targ", targId);
  lowresA = create_postfx_target(blurSize.x, blurSize.y, 0x36, "postfx2@lowresA", lowresAId);
  lowresB = create_postfx_target(blurSize.x, blurSize.y, 0x36, "postfx2@lowresB", lowresBId);
  TextureInfo info;
  // If the size cannot be read, targSize keeps its earlier value.
  if (static_cast<Texture *>(targ)->getinfo(info, 0))
    targSize = IPoint2(info.w, info.h);
}

void MotionBlurFx::update(float dt)
{
  updateCamera(dt, current_view.pos, current_view.viewTm);
}

void MotionBlurFx::updateCamera(float dt, const Point3 &camera_pos, const TMatrix &view)
{
  // A near-zero step is ignored, so the division below stays bounded.
  if (fabsf(dt) < 0.00001f)
    return;
  lastDt = dt;
  // On the first update the previous position is the current one, so velocity starts at zero.
  if (!hasPrevCamera)
    prevCameraPos = camera_pos, hasPrevCamera = true;
  // Velocity is the previous position minus the current one, per second, rotated into view space.
  Point3 d = tmops::mul(tmops::sub(prevCameraPos, camera_pos), 1.f / dt);
  velocity = tmops::rotate(view, d);
  // A speed above the limit counts as a jump and zeroes the velocity.
  if (tmops::length_sq(velocity) > MAX_CAMERA_SPEED_SQ)
    velocity = Point3(0, 0, 0);
  prevCameraPos = camera_pos;
}

float MotionBlurFx::blurStep(float speed) const { return std::max(0.f, speed * blurStepSlope + blurStepBase); }
float MotionBlurFx::sideBlend(float speed) const
{
  return std::min(std::max(speed * sideSlope + sideBase, 0.f), 1.f);
}

void MotionBlurFx::render(BaseTexture *src, TextureId src_id, BaseTexture *dst)
{
  ShaderMaterial *m = pass.getMat();
  // Without the material or mesh, nothing is drawn.
  if (!m || !pass.getMesh())
    return;
  // Drawing in place would read the target being written, so src is first copied to targ.
  if (src == dst && src)
  {
    if (!stretch_rect(src, targ))
      driver_fatal();
    src = targ;
    src_id = targId;
  }
  RenderTargetDesc saved;
  get_render_target_desc(saved);
  set_wireframe(false);

  MotionBlurFilters &f = motion_blur_filters;
  // The copy, horizontal and vertical passes leave the blurred low-res frame in lowresB.
  f.copy.render(lowresB, src, f.copyOffsets.data, f.copyWeights.data);
  f.horizontal.render(lowresA, lowresB, f.hOffsets.data, f.hWeights.data);
  f.vertical.render(lowresB, lowresA, f.vOffsets.data, f.vWeights.data);

  m->setTextureVariable(texVar, lowresBId);
  m->setTextureVariable(blurTexVar, lowresBId); // nothing samples the target being drawn
  m->setIntVariable(shaderModeVar, 0);
  m->setColor4Variable(texszVar, postfx_texsz_consts(targSize.x, targSize.y));
  Point3 v = velocity;
  float speed = tmops::length(v);
  // A speed above maxVel scales the velocity down to that length, keeping its direction.
  if (speed > maxVel && speed > 0)
  {
    v = tmops::mul(v, maxVel / speed);
    speed = maxVel;
  }
  float wk = 1, hk = 1, zn, zf;
  drv_get_perspective(wk, hk, zn, zf);
  float plane = planeZ != 0 ? planeZ : 1;
  // The velocity is divided by the plane distance. x and y also take the projection scales, and z
  // is negated.
  m->setColor4Variable(velocityVar, Color4(v.x * wk / plane, v.y * hk / plane, -v.z / plane, 0));
  float n = blurStep(speed);
  // Four levels spaced evenly from 0 to -n.
  m->setColor4Variable(levelVar, Color4(0, -n / 3, -2 * n / 3, -n));
  set_render_target(lowresA, 0, false);
  pass.render();

  // The second pass, in mode 1, mixes the sharp source with the blurred lowresA by sideBlend into
  // dst or the back buffer.
  if (dst)
    set_render_target(dst, 0, false);
  else
    set_backbuffer_target();
  m->setIntVariable(shaderModeVar, 1);
  m->setTextureVariable(texVar, src_id);
  m->setTextureVariable(blurTexVar, lowresAId);
  float l = sideBlend(speed);
  m->setColor4Variable(levelVar, Color4(l, l, l, 0));
  pass.render();
  set_render_target_desc(saved);
}

void MotionBlurFx::destroy()
{
  motion_blur_filters.copy.clear();
  motion_blur_filters.horizontal.clear();
  motion_blur_filters.vertical.clear();
  pass.clear();
  release_postfx_target(targ, targId);
  release_postfx_target(lowresA, lowresAId);
  release_postfx_target(lowresB, lowresBId);
  // The mask is released only when one was loaded.
  if (maskId != BAD_TEXTUREID)
    remove_managed_texture(maskId);
  maskId = BAD_TEXTUREID;
  delete settings;
  settings = nullptr;
}
