// The HDR post effect's frame: after-glow, previous-frame blend, camera motion blur, glow, star
// rays, light shafts, combine and eye adaptation; and the per-act camera motion that feeds it.
#include "mirokPostFx.h"
#include "mirokPostFxVars.h"
#include "postfx.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <math/ost_tmatrixOps.h>
#include <shaders/ost_shaderMaterial.h>
#include <workCycle/ost_workCycle.h>
#include <algorithm>
#include <math.h>

using namespace tmops;

// Runs the HDR post effect over one frame's source texture as a fixed sequence of steps, and turns
// camera movement into the motion blur's input. Each step is first announced to mirok_pass_hook.
// The steps share the scratch targets lowResA, lowResB, glowTex, skyTex and prevFrame, so their
// order carries data: glow leaves its result in glowTex for the star rays to add to, light shafts
// leave the fog in lowResA for combine, and adaptation writes what the next frame's combine reads.
// postfx_motion keeps the previous camera, and postfx_motion_update writes motionVelocity and
// motionAmount for renderMotionBlur.
PostfxMotionParams postfx_motion;
// Optional. When set, it is called with each MIROK_PASS_* value just before that step runs, and
// with MIROK_PASS_END last.
void (*mirok_pass_hook)(int pass) = nullptr;

static void pass_begins(int pass)
{
  if (mirok_pass_hook)
    mirok_pass_hook(pass);
}

[[noreturn]] static void driver_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

// A failed stretch copy is fatal and reports the driver's last error text.
static void copy(BaseTexture *src, BaseTexture *dst)
{
  if (!stretch_rect(src, dst))
    driver_fatal();
}

// Draws r into dst (null: the back buffer), its tex from src_id when given.
static void draw_into(BaseTexture *dst, PostFxRenderer &r, TextureId src_id = BAD_TEXTUREID)
{
  // Without src_id the renderer keeps whatever texture its material already holds; the downsample
  // chain relies on this.
  if (src_id != BAD_TEXTUREID)
    r.getMat()->setTextureVariable(mirok_vars.tex, src_id);
  if (dst)
    set_render_target(dst, 0, false);
  else
    set_backbuffer_target();
  r.render();
}

static Z3DCOLOR factor_color(float k)
{
  // k becomes one byte on all four channels, clamped to 0..255: 0.5 gives int(127.5) = 127.
  int b = std::clamp(int(k * 255.f), 0, 255);
  return Z3DCOLOR(b, b, b, b);
}

void MirokPostFx::renderAfterGlow(BaseTexture *src)
{
  // n is the fade for the elapsed time in 1/255 steps, rounded. At 255 or more the previous frame
  // has faded out and nothing is drawn. Example: time 0.016 and afterGlowFadeSpeed 1000 give n =
  // 16, so power is -16/255.
  int n = int(lroundf(time * afterGlowFadeSpeed));
  if (n >= 255)
    return;
  ShaderMaterial *m = afterGlow.getMat();
  // At least one step is subtracted, so even a near-zero time fades by 1/255.
  m->setRealVariable(mirok_vars.power, -float(std::max(n, 1)) / 255.f);
  // MAX blending keeps, per pixel, the brighter of the source and the faded previous low-res
  // frame. ADD is restored for the steps after.
  set_blend_op(D3DBLENDOP_MAX);
  draw_into(src, afterGlow, prevFrameLowResId);
  set_blend_op(D3DBLENDOP_ADD);
}

// blendOver of tex over dst with the constant factor power.
static void blend_over(PostFxRenderer &r, BaseTexture *dst, TextureId tex, float power)
{
  ShaderMaterial *m = r.getMat();
  // The mask and source textures are unset, so only tex feeds the blend.
  m->setTextureVariable(mirok_vars.maskTex, BAD_TEXTUREID);
  m->setTextureVariable(mirok_vars.srcTex, BAD_TEXTUREID);
  m->setRealVariable(mirok_vars.power, power);
  // The same power goes both to the shader and to the fixed-function blend factor.
  set_blend_factor(factor_color(power));
  draw_into(dst, r, tex);
}

void MirokPostFx::renderPrevFrameBlend(BaseTexture *src)
{
  // k measures elapsed time in frame units. Up to k = 1 the previous frame gets half weight;
  // beyond that the weight shrinks as 0.5 / k, so k = 2 gives 0.25.
  float k = time * frameFactor;
  blend_over(blendOver, src, prevFrameId, k <= 1 ? 0.5f : 0.5f / k);
}

void MirokPostFx::renderMotionBlur(BaseTexture *src)
{
  const Point3 &v = motionVelocity;
  // Each tap's scale is a power of e, so forward speed blurs radially; v.z = 0 gives e = 1 and no
  // zoom.
  float e = 1.f / (v.z + 1.f);
  copy(src, lowResA);
  for (int pass = 0; pass < 2; pass++)
  {
    Color4 tm[TAPS];
    for (int i = 0; i < TAPS; i++)
    {
      // Taps sit symmetrically about index 3.5, 1/64 apart in the first pass and 1/8 apart in the
      // second, so the second pass widens the first one's smear. Each tap scales by w about the
      // centre, where (1 - w) / 2 keeps 0.5 fixed, and shifts along v with y negated.
      float h = (i - 3.5f) / (pass == 0 ? 64.f : 8.f), w = powf(e, h);
      tm[i] = Color4(w, w, v.x * h + (1 - w) / 2, -v.y * h + (1 - w) / 2);
    }
    mirok_set_taps(motionBlur[pass], nullptr, tm);
    // The passes ping-pong from lowResA to lowResB and back into lowResA, which the final blend
    // lays over src with weight motionAmount.
    draw_into(pass == 0 ? lowResB : lowResA, motionBlur[pass], pass == 0 ? lowResAId : lowResBId);
  }
  blend_over(blendOver, src, lowResAId, motionAmount);
}

void MirokPostFx::renderGlow()
{
  ShaderMaterial *m = glowCurve.getMat();
  m->setColor4Variable(mirok_vars.texsz, postfx_texsz_consts(lowResSize.x, lowResSize.y));
  m->setRealVariable(mirok_vars.sceneScale, darkMultiplier);
  m->setRealVariable(mirok_vars.power, darkCurve);
  m->setRealVariable(mirok_vars.threshold, std::min(darkThreshold, 0.999f));
  m->setTextureVariable(mirok_vars.adaptTex, useAdaptation ? curAdaptId : BAD_TEXTUREID);
  // The curve reads this frame's low-res copy into lowResA, and two blurs end in glowTex.
  // betterGlow blurs glowTex once more through lowResB.
  draw_into(lowResA, glowCurve, prevFrameLowResId);
  draw_into(lowResB, glowBlur[0], lowResAId);
  draw_into(glowTex, glowBlur[1], lowResBId);
  if (betterGlow)
  {
    draw_into(lowResB, glowBlur[2], glowTexId);
    draw_into(glowTex, glowBlur[3], lowResBId);
  }
}

void MirokPostFx::renderStar()
{
  ShaderMaterial *m = starCurve.getMat();
  m->setColor4Variable(mirok_vars.texsz, postfx_texsz_consts(lowResSize.x, lowResSize.y));
  m->setRealVariable(mirok_vars.threshold, std::min(starAlphaThreshold, 0.999f));
  m->setTextureVariable(mirok_vars.adaptTex, useAdaptation ? curAdaptId : BAD_TEXTUREID);
  // The star curve writes skyTex. Each ray then blurs it into lowResB for even k or lowResA for
  // odd k, and adds the result into glowTex on top of the glow, so renderGlow must run first.
  draw_into(skyTex, starCurve, prevFrameLowResId);
  for (int k = 0; k < int(rays.size()); k++)
  {
    BaseTexture *mid = (k & 1) ? lowResA : lowResB;
    TextureId midId = (k & 1) ? lowResAId : lowResBId;
    draw_into(mid, rays[k]->blur, skyTexId);
    draw_into(glowTex, rays[k]->additive, midId);
  }
}

float MirokPostFx::renderLightShafts(int w, int h)
{
  TMatrix view;
  if (!gettm(TM_VIEW, &view))
    view.identity();
  // The sun direction in view space; its z is the cosine of the sun's angle from the view axis.
  Point3 sun = rotate(view, settings.sunDir);
  float c = std::max(volfogMaxAngleCos, 0.0001f);
  // Outside the cone nothing is drawn and 0 is returned, which makes combine scale the fog texture
  // by zero.
  if (sun.z < c)
    return 0;
  // The amount ramps linearly from 0 at the cone's edge to volfogMul straight ahead: c = 0.8 and
  // sun.z = 0.9 give 0.5 volfogMul.
  float amount = (sun.z - c) / (1 - c) * settings.volfogMul;
  TMatrix4 proj;
  if (!gettm(TM_PROJ, &proj))
    proj.identity();
  // The viewport of the frame's first step: the whole source.
  const int vx = 0, vy = 0, vw = w, vh = h;
  // Projects the sun to texture coordinates, with v flipped: a sun straight ahead gives (0.5,
  // 0.5).
  float u = ((sun.x / sun.z * proj.m[0][0] + 1) * 0.5f * vw + vx) / w;
  float v = ((0.5f - 0.5f * sun.y / sun.z * proj.m[1][1]) * vh + vy) / h;

  // prevFrame is scratch here. The blend has already read it, and render refills it with this
  // frame's source afterwards.
  if (!set_render_target(prevFrame, 0, true))
    driver_fatal();
  clearview(1, Z3DCOLOR(0u), 1);
  float wk, hk, zn, zf;
  if (!drv_get_perspective(wk, hk, zn, zf))
  {
    set_last_error("No perspective data available");
    // With no perspective data, the error text is set and zn = 0.1, zf = 1000 are used.
    zn = 0.1f, zf = 1000.f;
  }
  ShaderMaterial *plane = skyPlane.getMat();
  // z / w equals the perspective depth of a point at 0.999 zf, so the sky plane lies just before
  // the far plane.
  plane->setRealVariable(mirok_vars.z, zf / (zf - zn) * (0.999f * zf - zn));
  plane->setRealVariable(mirok_vars.w, 0.999f * zf);
  skyPlane.render();

  if (settings.useRawSkyMask)
    copy(prevFrame, skyTex);
  else
  {
    ShaderMaterial *m = skyMask.getMat();
    m->setColor4Variable(mirok_vars.texsz, postfx_texsz_consts(w, h));
    m->setTextureVariable(mirok_vars.glowTex, lowResAId);
    m->setColor4Variable(mirok_vars.glowTexsz, postfx_texsz_consts(lowResSize.x, lowResSize.y));
    draw_into(skyTex, skyMask, prevFrameId);
  }
  // Each tap scales the mask by f = range^t about the sun point, and u - f u keeps (u, v) fixed.
  // Example: volfogRange 2 gives range 0.5, so the second pass's last tap scales by about 0.55. A
  // zero volfogRange gives range 1, which makes every tap the identity.
  float range = settings.volfogRange != 0 ? 1.f / settings.volfogRange : 1.f;
  for (int pass = 0; pass < 2; pass++)
  {
    Color4 tm[TAPS];
    for (int j = 0; j < TAPS; j++)
    {
      float f = powf(range, pass == 0 ? (j + 1) / 64.f : j / 8.f);
      tm[j] = Color4(f, f, u - f * u, v - f * v);
    }
    mirok_set_taps(fogBlur, nullptr, tm);
    // The passes go from skyTex to lowResB, then into lowResA, the fog texture that combine reads.
    draw_into(pass == 0 ? lowResB : lowResA, fogBlur, pass == 0 ? skyTexId : lowResBId);
  }
  return amount;
}

void MirokPostFx::renderCombine(TextureId src_id, int w, int h, float fog_amount)
{
  ShaderMaterial *m = combine.getMat();
  // In simple mode only the colour matrix, texture size and source are set.
  if (!simpleMode)
  {
    m->setIntVariable(mirok_vars.showAlpha, showAlpha ? 1 : 0);
    m->setTextureVariable(mirok_vars.glowTex, glowTexId);
    m->setTextureVariable(mirok_vars.volfogTex, lowResAId);
    m->setTextureVariable(mirok_vars.adaptTex, useAdaptation ? curAdaptId : BAD_TEXTUREID);
    m->setColor4Variable(mirok_vars.glowTexsz, postfx_texsz_consts(lowResSize.x, lowResSize.y));
    // Glow power is capped at 1. The fog colour is scaled by this frame's amount, and the amount
    // also goes to alpha.
    float g = std::min(settings.glowPower, 1.f);
    m->setColor4Variable(mirok_vars.glowScale, Color4(g, g, g, g));
    const Color3 &fc = settings.volfogColor;
    m->setColor4Variable(mirok_vars.volfogScale,
      Color4(fc.r * fog_amount, fc.g * fog_amount, fc.b * fog_amount, fog_amount));
  }
  // Each of the three shader rows takes one output channel's column of finalColorMatrix, with the
  // translation row as its fourth element.
  TMatrix cm = finalColorMatrix();
  for (int c = 0; c < 3; c++)
    m->setColor4Variable(mirok_vars.colorMatrix[c], Color4(cm.m[0][c], cm.m[1][c], cm.m[2][c], cm.m[3][c]));
  m->setColor4Variable(mirok_vars.texsz, postfx_texsz_consts(w, h));
  draw_into(nullptr, combine, src_id);
}

void MirokPostFx::renderAdaptation()
{
  ShaderMaterial *cm = combine.getMat();
  // The combine material is reused at low-res size to fill downsample[0]. renderCombine sets its
  // size and source again each frame.
  cm->setColor4Variable(mirok_vars.texsz, postfx_texsz_consts(lowResSize.x, lowResSize.y));
  draw_into(downsample[0], combine, prevFrameLowResId);
  for (int k = 0; k + 1 < DOWNSAMPLES; k++)
    draw_into(downsample[k + 1], downsampleBlur[k]);

  // A time constant too small to divide by is replaced by the time itself (a full step).
  auto delta = [this](float t) {
    // Example: time 0.02 with a time constant of 0.5 moves 0.04 of the way. A zero constant gives
    // a full step, and the result is capped at 1.
    float d = fabsf(t) < 1e-6f ? time : t;
    return fabsf(d) < 1e-9f ? 1.f : std::min(time / d, 1.f);
  };
  ShaderMaterial *m = adaptation.getMat();
  m->setTextureVariable(mirok_vars.glowTex, downsampleId[DOWNSAMPLES - 1]);
  m->setRealVariable(mirok_vars.targetBr, settings.adaptationMul);
  m->setRealVariable(mirok_vars.adaptMin, settings.adaptationMin);
  m->setRealVariable(mirok_vars.adaptMax, settings.adaptationMax);
  m->setRealVariable(mirok_vars.deltaUp, delta(settings.adaptationTimeHighToNorm));
  m->setRealVariable(mirok_vars.deltaDown, delta(settings.adaptationTimeNormToHigh));
  // The new level is drawn into lastAdapt from curAdapt, and the swap makes it current. On the
  // first frame there is no swap, so curAdapt keeps its value.
  draw_into(lastAdapt, adaptation, curAdaptId);
  if (!firstFrame)
  {
    std::swap(curAdapt, lastAdapt);
    std::swap(curAdaptId, lastAdaptId);
  }
}

void MirokPostFx::render(BaseTexture *src, TextureId src_id)
{
  RenderTargetDesc saved;
  get_render_target_desc(saved);
  TextureInfo info;
  // A null source, or one whose size cannot be read, is fatal.
  if (!src || !static_cast<Texture *>(src)->getinfo(info, 0))
    driver_fatal();
  const int w = info.w, h = info.h;
  int vx, vy, vw, vh;
  float zn = 0, zf = 1;
  getview(vx, vy, vw, vh, zn, zf);
  setview(0, 0, w, h, zn, zf);

  // After-glow and the blend need a previous frame, so neither runs on the first one.
  if (!simpleMode && afterGlowFadeSpeed > 0 && !firstFrame)
  {
    pass_begins(MIROK_PASS_AFTER_GLOW);
    renderAfterGlow(src);
  }
  if (frameFactor >= 0 && !firstFrame)
  {
    pass_begins(MIROK_PASS_BLEND);
    renderPrevFrameBlend(src);
  }
  float fogAmount = 0;
  if (!simpleMode)
  {
    if (motionAmount > 0 && postfx_mode.motionBlur) // the user's switch for the chain's blur too
    {
      pass_begins(MIROK_PASS_MOTION_BLUR);
      renderMotionBlur(src);
    }
    pass_begins(MIROK_PASS_LOW_COPY);
    // This copy is taken after the blend and motion blur changed src. It feeds glow, star and
    // adaptation this frame, and after-glow the next.
    copy(src, prevFrameLowRes);
    if (useAdaptation && adaptationReset > 0)
    {
      // White, or the reset value in red when it is below 1.
      Z3DCOLOR c(0xFFFFFFFFu);
      // A reset below 1 clears to red = reset * 255 with the other channels at 255: 0.5 gives red
      // 127.
      if (adaptationReset < 1)
        c.r = uint8_t(std::clamp(int(adaptationReset * 255.f), 0, 255));
      for (BaseTexture *t : {curAdapt, lastAdapt})
      {
        set_render_target(t, 0, false);
        clearview(1, c, 1);
      }
      // Setting -1 makes the reset happen only once.
      adaptationReset = -1;
    }
    pass_begins(MIROK_PASS_GLOW);
    renderGlow();
    if (rays.size())
    {
      pass_begins(MIROK_PASS_STAR);
      renderStar();
    }
    pass_begins(MIROK_PASS_SHAFTS);
    fogAmount = renderLightShafts(w, h);
  }
  pass_begins(MIROK_PASS_PREV_COPY);
  copy(src, prevFrame);
  pass_begins(MIROK_PASS_COMBINE);
  renderCombine(src_id, w, h, fogAmount);
  // Adaptation runs after combine, so its result shows from the next frame on.
  if (!simpleMode && useAdaptation && !adaptationFrozen)
  {
    pass_begins(MIROK_PASS_ADAPTATION);
    renderAdaptation();
  }
  pass_begins(MIROK_PASS_END);

  firstFrame = false;
  set_render_target_desc(saved);
  // Zeroing time means the next frame's steps see only time gathered after this one.
  time = 0;
}

void postfx_motion_update(const TMatrix &camera, const TMatrix &view)
{
  MirokPostFx *fx = mirok_postfx;
  // Without the effect object nothing changes, not even the stored camera.
  if (!fx)
    return;
  PostfxMotionParams &p = postfx_motion;
  Point3 pos = axis(camera, 3), d = sub(pos, p.prevPos);
  Point3 col[3];
  // col[c] is column c of view's rotation; a dot product with it gives a vector's component on
  // that column.
  for (int c = 0; c < 3; c++)
    col[c] = Point3(view.m[0][c], view.m[1][c], view.m[2][c]);
  // When act_dt is not positive, 0.01 is used.
  float dt = act_dt > 0 ? act_dt : 0.01f;
  // x and y take the displacement rate times speedK, minus rotK times the previous forward
  // vector's component there, so turning also counts. z takes only the rate.
  Point3 v(p.speedK.x * dot(col[0], d) / dt - p.rotK[0] * dot(col[0], p.prevForward),
    p.speedK.y * dot(col[1], d) / dt - p.rotK[1] * dot(col[1], p.prevForward), p.speedK.z * dot(col[2], d) / dt);
  float amount = 0;
  for (int i = 0; i < 3; i++)
  {
    v[i] = std::clamp(v[i], -p.speedLimit[i], p.speedLimit[i]);
    // The amount is the strongest axis's excess over thresholdMin, scaled by thresholdRange.
    // Example: min 1 and max 3 give a range of 0.5, so |v| = 2 gives 0.5. The result is clamped to
    // 0..1.
    amount = std::max(amount, p.thresholdRange[i] * (fabsf(v[i]) - p.thresholdMin[i]));
  }
  fx->motionVelocity = v;
  fx->motionAmount = std::clamp(amount, 0.f, 1.f);
  p.prevPos = pos;
  p.prevForward = axis(camera, 2);
}

// Resets the history so the next update sees no jump, and zeroes the effect's motion.
void postfx_motion_reset(const TMatrix &camera)
{
  postfx_motion.prevPos = axis(camera, 3);
  postfx_motion.prevForward = axis(camera, 2);
  if (mirok_postfx)
  {
    mirok_postfx->motionVelocity = Point3(0, 0, 0);
    mirok_postfx->motionAmount = 0;
  }
}

void postfx_motion_set_thresholds(const Point3 &min, const Point3 &max)
{
  postfx_motion.thresholdMin = min;
  for (int i = 0; i < 3; i++)
  {
    float d = max[i] - min[i];
    // Equal bounds give a huge range, which turns the amount into a near step at min.
    postfx_motion.thresholdRange[i] = fabsf(d) < 0.000001f ? 1000000.f : 1.f / d;
  }
}
