// The HDR post effect's settings, targets, renderers and the constants derived from the settings
// (colour matrix, glow, star, fog and downsample taps).
#include "mirokPostFx.h"
#include "mirokPostFxVars.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_colorMatrix.h>
#include <math/ost_tmatrixOps.h>
#include <shaders/ost_shaderMaterial.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <initializer_list>

// init sets this to the newest effect. destroy clears it only while it still points at that
// instance.
MirokPostFx *mirok_postfx = nullptr;
// It is read only in init, so a change takes effect at the next init.
bool mirok_user_adaptation = true;
// Shader variable ids shared by every instance. find fills the base ids in both modes, while
// findFull and findAdaptation run only in full mode.
MirokShaderVars mirok_vars;

// Degrees to radians (pi / 180).
static constexpr float DEG = 0.017453292f;

Point3 mirok_sun_dir(float h, float e)
{
  // Example: h 0 and e 45 give (0.707, 0.707, 0). An h of 90 turns the horizontal part onto z.
  h *= DEG, e *= DEG;
  return Point3(cosf(e) * cosf(h), sinf(e), cosf(e) * sinf(h));
}

PostfxHdrEffect *create_mirok_postfx(const DataBlock &hdr, const DataBlock &blk, int w, int h)
{
  return new MirokPostFx(hdr, blk, w, h);
}

struct MirokVarName
{
  // A pointer to the member to fill, so that find_vars can set many ids from one name table.
  int MirokShaderVars::*var;
  const char *name;
};

static void find_vars(MirokShaderVars &v, std::initializer_list<MirokVarName> names)
{
  for (const MirokVarName &n : names)
    v.*n.var = get_required_shader_var_id(n.name);
}

void MirokShaderVars::find()
{
  typedef MirokShaderVars V;
  find_vars(*this, {{&V::tex, "tex"}, {&V::texsz, "texsz_consts"}});
  colorMatrix[0] = get_required_shader_var_id("colorMatrixR");
  colorMatrix[1] = get_required_shader_var_id("colorMatrixG");
  colorMatrix[2] = get_required_shader_var_id("colorMatrixB");
}

void MirokShaderVars::findFull()
{
  typedef MirokShaderVars V;
  find_vars(*this, {{&V::showAlpha, "showAlpha"}, {&V::glowTexsz, "glow_texsz_consts"}, {&V::glowTex, "glowTex"},
                     {&V::glowScale, "glowScale"}, {&V::volfogTex, "volfogTex"}, {&V::volfogScale, "volfogScale"},
                     {&V::sceneScale, "sceneScale"}, {&V::power, "power"}, {&V::threshold, "threshold"},
                     {&V::maskTex, "maskTex"}, {&V::srcTex, "srcTex"}, {&V::z, "z"}, {&V::w, "w"}});
  // For each of the eight taps it looks up the names weight0-weight7 and texTm0-texTm7.
  for (int i = 0; i < MirokPostFx::TAPS; i++)
  {
    char name[24];
    snprintf(name, sizeof(name), "weight%d", i);
    weight[i] = get_required_shader_var_id(name);
    snprintf(name, sizeof(name), "texTm%d", i);
    texTm[i] = get_required_shader_var_id(name);
  }
}

void MirokShaderVars::findAdaptation()
{
  typedef MirokShaderVars V;
  find_vars(*this, {{&V::adaptTex, "adaptTex"}, {&V::targetBr, "targetBr"}, {&V::adaptMin, "adaptMin"},
                     {&V::adaptMax, "adaptMax"}, {&V::deltaUp, "deltaUp"}, {&V::deltaDown, "deltaDown"}});
}

void mirok_set_taps(PostFxRenderer &r, const Color4 *weights, const Color4 *tms)
{
  ShaderMaterial *m = r.getMat();
  for (int i = 0; i < MirokPostFx::TAPS; i++)
  {
    // Either array may be null to leave that half unchanged. A non-null array is read for TAPS
    // entries.
    if (weights)
      m->setColor4Variable(mirok_vars.weight[i], weights[i]);
    if (tms)
      m->setColor4Variable(mirok_vars.texTm[i], tms[i]);
  }
}

void mirok_set_uniform_weights(PostFxRenderer &r, float w)
{
  Color4 weights[MirokPostFx::TAPS];
  for (Color4 &c : weights)
    c = Color4(w, w, w, w);
  mirok_set_taps(r, weights, nullptr);
}

static Color3 color_255(const DataBlock &blk, const char *name, Z3DCOLOR def = Z3DCOLOR(255, 255, 255))
{
  Z3DCOLOR c = blk.getZ3dcolor(name, def);
  return Color3(c.r / 255.f, c.g / 255.f, c.b / 255.f);
}

static void init_renderer(PostFxRenderer &r, const char *shader, int w, int h)
{
  r.init(shader);
  // The size given is the size of the target this pass writes to. The downsample blurs pass the
  // next step's size.
  r.getMat()->setColor4Variable(mirok_vars.texsz, postfx_texsz_consts(w, h));
}

// Normalises four curve values so that twice their sum is 1 (a sum too small to divide by
// counts as 1).
static void normalise_half(float v[4])
{
  // Eight taps map onto the four values twice each (curve_index), so this makes the taps sum to 1.
  // For example, {1, 1, 1, 1} gives s 8 and four values of 0.125.
  float s = 2 * (v[0] + v[1] + v[2] + v[3]);
  if (fabsf(s) < 1e-6f)
    s = 1;
  for (int i = 0; i < 4; i++)
    v[i] /= s;
}

// (1 - i/4)^k for k >= 0, else 1 - (i/4)^-k.
static float fade_curve(int i, float k)
{
  float x = i / 4.f;
  // Example: k 2 gives 1, 0.5625, 0.25, 0.0625 for i 0-3, and k -2 gives 1, 0.9375, 0.75, 0.4375.
  return k >= 0 ? powf(1 - x, k) : 1 - powf(x, -k);
}

// The curve index of tap j: 3, 2, 1, 0, 0, 1, 2, 3.
static int curve_index(int j) { return int(fabsf(j - 3.5f) - 0.5f); }
// It runs from -1 at tap 0 to +1 at tap 7 in steps of 2/7, symmetric about zero. Tap 3 gives -1/7.
static float tap_spread(int j) { return (j - 3.5f) * 2.f / 7.f; }

MirokPostFx::MirokPostFx(const DataBlock &hdr, const DataBlock &blk, int w, int h) { init(hdr, blk, w, h); }

void MirokPostFx::init(const DataBlock &hdr, const DataBlock &blk, int w, int h)
{
  static DataBlock empty;
  // The record is zeroed first. Its star threshold, dark values, fog fade and fog angle are kept
  // in members instead, and getSettings merges them back.
  memset(&settings, 0, sizeof(settings));
  postColorMatrix.identity();
  preColorMatrix.identity();
  colorMatrix.identity();
  width = w, height = h;

  afterGlowFadeSpeed = blk.getReal("afterGlowFadeSpeed", 0);
  simpleMode = hdr_mode != 1;
  // Adaptation needs all three at once: the hdr block's flag, full mode and the user's switch.
  useAdaptation = hdr.getBool("useAdaptation", true) && !simpleMode && mirok_user_adaptation;
  settings.adaptationMul = hdr.getReal("adaptationMultiplier", 0.6f);
  settings.adaptationTimeHighToNorm = hdr.getReal("adaptationTimeHighToNorm", 5);
  settings.adaptationTimeNormToHigh = hdr.getReal("adaptationTimeNormToHigh", 0.2f);
  const DataBlock *fake = hdr.getBlockByName("fake");
  // Both limits come from the "fake" sub-block. Without that block they are 0.3 and 2.
  settings.adaptationMin = (fake ? fake : &empty)->getReal("adaptationMin", 0.3f);
  settings.adaptationMax = (fake ? fake : &empty)->getReal("adaptationMax", 2);
  settings.useRawSkyMask = blk.getBool("useRawSkyMask", false);
  showAlpha = blk.getBool("showAlpha", false);
  lowResSize = blk.getIPoint2("lowRes", IPoint2(256, 256));
  glowEdgeK = blk.getReal("glowEdgeK", 0.1f);
  glowFadeK = blk.getReal("glowFadeK", 1);
  betterGlow = blk.getBool("useBetterGlow", false);
  glowAngleU = blk.getReal("glowAngleU", 45);
  glowAngleV = blk.getReal("glowAngleV", 135);
  settings.glowPower = blk.getReal("glowPower", 1);
  settings.glowRadius = blk.getReal("glowRadius", 0.05f);
  volfogFade = blk.getReal("volfogFade", 0.005f);
  settings.volfogRange = blk.getReal("volfogRange", 7);
  settings.volfogMul = blk.getReal("volfogMul", 1);
  settings.volfogColor = color_255(blk, "volfogColor");
  // The angle is read in degrees and stored in radians with its cosine cached. applySettings
  // recomputes the cosine.
  volfogMaxAngle = blk.getReal("volfogMaxAngle", 70) * DEG;
  volfogMaxAngleCos = cosf(volfogMaxAngle);
  screenAspect = blk.getReal("screenAspect", 0.75f);
  darkMultiplier = blk.getReal("darkMultiplier", 0.5f);
  darkCurve = blk.getReal("darkCurve", 3);
  darkThreshold = blk.getReal("darkThreshold", 0.5f);
  // The azimuth becomes a horizontal angle of 90 - azimuth, and the zenith value is passed as the
  // elevation. The defaults, 0 and 45, give a direction of (0, 0.707, 0.707).
  setSunDir(90 - blk.getReal("sunAzimuth", 0), blk.getReal("sunZenith", 45));

  const DataBlock *cm = blk.getBlockByName("colorMatrix");
  cm = cm ? cm : &empty;
  settings.hueShift = cm->getReal("hue", 0);
  settings.saturationColor = color_255(*cm, "saturationColor");
  settings.grayColor = color_255(*cm, "grayColor");
  settings.contrastColor = color_255(*cm, "contrastColor");
  settings.contrastPivotColor = color_255(*cm, "contrastPivotColor");
  settings.brightnessColor = color_255(*cm, "brightnessColor");
  settings.saturation = cm->getReal("saturation", 100);
  settings.contrast = cm->getReal("contrast", 100);
  settings.brightness = cm->getReal("brightness", 100);
  settings.contrastPivot = cm->getReal("contrastPivot", 50);
  const DataBlock *star = blk.getBlockByName("starGlow");
  // The star threshold is read even when no rays are configured.
  starAlphaThreshold = (star ? star : &empty)->getReal("alphaThreshold", 0.9f);

  mirok_vars.find();
  // The previous-frame target and blendOver exist in both modes, since simple mode also blends the
  // previous frame.
  prevFrame = create_postfx_target(w, h, 0x230F6, "MirokPostFx motion blur RT", "postfx@prevFrameTex", prevFrameId);
  init_renderer(blendOver, "mirok_postfx_blend_over", w, h);
  blendOver.getMat()->setTextureVariable(mirok_vars.tex, prevFrameId);
  if (!simpleMode)
    initFullMode(blk);

  // Weights are computed after the renderers exist, because in full mode updateFilterWeights
  // writes into the glow blur materials.
  updateColorMatrix();
  updateFilterWeights();
  combine.init(simpleMode ? "mirok_postfx_combine_simple" : "mirok_postfx_combine");
  // The global is set only at the very end, once every target and renderer exists.
  mirok_postfx = this;
}

void MirokPostFx::initFullMode(const DataBlock &blk)
{
  const int lw = lowResSize.x, lh = lowResSize.y;
  prevFrameLowRes = create_postfx_target(lw, lh, 0xF6, "MirokPostFx low-res previous frame RT",
    "postfx@prevFrameLowRes", prevFrameLowResId);
  init_renderer(afterGlow, "mirok_postfx_afterglow", lw, lh);
  lowResA = create_postfx_target(lw, lh, 0xF6, "MirokPostFx lowresA RT", "postfx@lowresA", lowResAId);
  lowResB = create_postfx_target(lw, lh, 0xF6, "MirokPostFx lowResTexB RT", "postfx@lowresB", lowResBId);
  glowTex = create_postfx_target(lw, lh, 0xF6, "MirokPostFx glowTex RT", "postfx@glowTex", glowTexId);
  skyTex = create_postfx_target(lw, lh, 0xF6, "MirokPostFx skyTex RT", "postfx@skyTex", skyTexId);

  glowCurve.init("mirok_postfx_glow_curve");
  skyMask.init("mirok_postfx_sky_mask");
  skyPlane.init("mirok_postfx_sky_plane");
  mirok_vars.findFull();
  for (PostFxRenderer &r : glowBlur)
    init_renderer(r, "mirok_postfx_blur", lw, lh);
  init_renderer(fogBlur, "mirok_postfx_blur", lw, lh);
  Color4 fog[TAPS];
  for (int j = 0; j < TAPS; j++)
  {
    // Fog tap weights fall off with the tap index. With volfogFade 0.005, tap 0 gets 0.005^(1/64)
    // / 8 ≈ 0.115 and tap 7 gets 0.005^(1/8) / 8 ≈ 0.064.
    float v = powf(volfogFade, (j + 1) / 64.f) / 8.f;
    fog[j] = Color4(v, v, v, v);
  }
  mirok_set_taps(fogBlur, fog, nullptr);
  for (PostFxRenderer &r : motionBlur)
  {
    init_renderer(r, "mirok_postfx_motion_blur", lw, lh);
    // Eight equal weights of 0.125, summing to 1.
    mirok_set_uniform_weights(r, 0.125f);
  }

  // Each step shrinks one axis only: 256x256 to 16x256 to 16x16 to 1x16 to 1x1.
  static const int DOWNSAMPLE_SIZE[DOWNSAMPLES][2] = {{256, 256}, {16, 256}, {16, 16}, {1, 16}, {1, 1}};
  for (int k = 0; k < DOWNSAMPLES; k++)
  {
    char debug[40], reg[40];
    snprintf(debug, sizeof(debug), "MirokPostFx downsample%d RT", k);
    snprintf(reg, sizeof(reg), "postfx@downsample%d", k);
    const int *size = DOWNSAMPLE_SIZE[k];
    downsample[k] = create_postfx_target(size[0], size[1], 0xF6, debug, reg, downsampleId[k]);
  }
  for (int k = 0; k + 1 < DOWNSAMPLES; k++)
  {
    const int *src = DOWNSAMPLE_SIZE[k], *dst = DOWNSAMPLE_SIZE[k + 1];
    init_renderer(downsampleBlur[k], "mirok_postfx_blur", dst[0], dst[1]);
    // Steps 0 and 2 shrink the width, and steps 1 and 3 shrink the height.
    bool narrowsWidth = dst[0] < src[0];
    Color4 tm[TAPS];
    for (int j = 0; j < TAPS; j++)
    {
      // The offsets spread along the axis being shrunk, scaled by the source size on that axis.
      // For step 0 the end taps sit at ±7.5 / 256 ≈ ±0.029.
      float d = 7.5f / float(narrowsWidth ? src[0] : src[1]) * tap_spread(j);
      tm[j] = narrowsWidth ? Color4(1, 1, 0, d) : Color4(1, 1, d, 0);
    }
    mirok_set_taps(downsampleBlur[k], nullptr, tm);
    mirok_set_uniform_weights(downsampleBlur[k], 0.125f);
    // Blur k reads downsample k and is sized for downsample k + 1, so the steps have to run in
    // order.
    downsampleBlur[k].getMat()->setTextureVariable(mirok_vars.tex, downsampleId[k]);
  }

  const int adaptFlags = TEXFMT_R32F | TEXCF_RTARGET;
  // Two 1x1 single-float targets hold the current and the last adaptation value.
  curAdapt = create_postfx_target(1, 1, adaptFlags, "MirokPostFx curAdaptTex RT", "postfx@curAdaptTex", curAdaptId);
  lastAdapt = create_postfx_target(1, 1, adaptFlags, "MirokPostFx lastAdaptTex RT", "postfx@lastAdaptTex", lastAdaptId);
  adaptation.init("mirok_postfx_adaptation");
  mirok_vars.findAdaptation();
  adaptationReset = 1;
  initStar(blk);
}

void MirokPostFx::initStar(const DataBlock &blk)
{
  static DataBlock empty;
  const DataBlock *star = blk.getBlockByName("starGlow");
  star = star ? star : &empty;
  int n = star->getInt("numRays", 0);
  // With numRays zero or missing, the star curve renderer is not set up and no rays are made.
  if (n <= 0)
    return;
  starCurve.init("mirok_postfx_star_curve");
  const DataBlock *defaults = star->getBlockByName("defaultRayParams");
  for (int k = 0; k < n; k++)
  {
    char name[16];
    // Rays are named ray01, ray02 and so on. A missing block reads as empty, which gives the
    // defaults and an angle of 0.
    snprintf(name, sizeof(name), "ray%02d", k + 1);
    const DataBlock *rb = star->getBlockByName(name);
    StarRay *ray = new StarRay;
    ray->init(rb ? *rb : empty, defaults ? *defaults : empty, screenAspect);
    rays.push_back(ray);
  }
}

void StarRay::init(const DataBlock &blk, const DataBlock &defaults, float aspect)
{
  radius = defaults.getReal("radius", 0.1f);
  power = defaults.getReal("power", 1);
  fadeK = defaults.getPoint3("fadeK", Point3(1, 1, 1));
  color = color_255(defaults, "color");
  if (blk.getBool("useCustom", false))
  {
    radius = blk.getReal("radius", radius);
    power = blk.getReal("power", power);
    fadeK = blk.getPoint3("fadeK", fadeK);
    // The default colour is turned back into 0-255 bytes, so a custom block without a colour keeps
    // the default colour.
    Z3DCOLOR def(int(color.r * 255 + 0.5f), int(color.g * 255 + 0.5f), int(color.b * 255 + 0.5f));
    color = color_255(blk, "color", def);
  }
  angle = blk.getReal("angle", 0);

  float f[3][4];
  for (int c = 0; c < 3; c++)
  {
    for (int i = 0; i < 4; i++)
      f[c][i] = fade_curve(i, fadeK[c]);
    // Each channel has its own curve from the matching fadeK component, normalised so that its
    // eight taps sum to 1.
    normalise_half(f[c]);
  }
  // The angle is negated. Both blurs' weights carry g, the square root of power.
  float a = -angle * DEG, g = sqrtf(power);
  Color4 w1[MirokPostFx::TAPS], tm1[MirokPostFx::TAPS], w2[MirokPostFx::TAPS], tm2[MirokPostFx::TAPS];
  for (int j = 0; j < MirokPostFx::TAPS; j++)
  {
    int ci = curve_index(j);
    float s = tap_spread(j) * 0.25f;
    w1[j] = Color4(g / 8, g / 8, g / 8, g / 8);
    // The first blur has flat weights g/8, with offsets of a quarter of radius times the spread
    // along the angle and x scaled by the aspect. The second has coloured curve weights and four
    // times those offsets. With radius 0.1, tap 7's offsets are 0.025 and 0.1.
    tm1[j] = Color4(1, 1, radius * s * cosf(a) * aspect, radius * s * sinf(a));
    w2[j] = Color4(g * f[0][ci] * color.r, g * f[1][ci] * color.g, g * f[2][ci] * color.b, 0);
    tm2[j] = Color4(1, 1, 4 * radius * s * cosf(a) * aspect, 4 * radius * s * sinf(a));
  }
  blur.init("mirok_postfx_blur");
  additive.init("mirok_postfx_blur_additive");
  mirok_set_taps(blur, w1, tm1);
  mirok_set_taps(additive, w2, tm2);
}

void MirokPostFx::destroy()
{
  // The global is cleared only while it still points at this instance.
  if (mirok_postfx == this)
    mirok_postfx = nullptr;
  for (StarRay *r : rays)
    delete r;
  // The rays are owned by the effect and deleted here.
  rays.clear();
  // Renderers first, so that no material holds a target when it is removed.
  for (PostFxRenderer *r : {&blendOver, &afterGlow, &glowCurve, &skyMask, &skyPlane, &fogBlur, &combine, &adaptation,
         &starCurve, &motionBlur[0], &motionBlur[1]})
    r->clear();
  for (PostFxRenderer &r : glowBlur)
    r.clear();
  for (PostFxRenderer &r : downsampleBlur)
    r.clear();
  release_postfx_target(prevFrame, prevFrameId);
  release_postfx_target(prevFrameLowRes, prevFrameLowResId);
  release_postfx_target(lowResA, lowResAId);
  release_postfx_target(lowResB, lowResBId);
  release_postfx_target(glowTex, glowTexId);
  release_postfx_target(skyTex, skyTexId);
  for (int k = 0; k < DOWNSAMPLES; k++)
    release_postfx_target(downsample[k], downsampleId[k]);
  release_postfx_target(curAdapt, curAdaptId);
  release_postfx_target(lastAdapt, lastAdaptId);
}

void MirokPostFx::updateColorMatrix()
{
  const MirokPostFxSettingsRecord &s = settings;
  // Percentages scale the colour. A saturation of 100 with a white colour gives (1, 1, 1).
  auto scaled = [](const Color3 &c, float percent) {
    float k = percent / 100.f;
    return Point3(c.r * k, c.g * k, c.b * k);
  };
  TMatrix hue = make_hue_shift_color_matrix(s.hueShift);
  TMatrix sat = make_saturation_color_matrix(scaled(s.saturationColor, s.saturation),
    Point3(s.grayColor.r, s.grayColor.g, s.grayColor.b));
  TMatrix con = make_contrast_color_matrix(scaled(s.contrastColor, s.contrast),
    scaled(s.contrastPivotColor, s.contrastPivot));
  TMatrix bri = make_brightness_color_matrix(scaled(s.brightnessColor, s.brightness));
  // Composed in this order: hue with saturation, then contrast, then brightness.
  tmops::mul_tm(hue, sat, colorMatrix);
  tmops::mul_tm(colorMatrix, con, colorMatrix);
  tmops::mul_tm(colorMatrix, bri, colorMatrix);
}

TMatrix MirokPostFx::finalColorMatrix() const
{
  TMatrix m;
  // The settings matrix is wrapped between pre and post, in that order of mul_tm arguments.
  tmops::mul_tm(preColorMatrix, colorMatrix, m);
  tmops::mul_tm(m, postColorMatrix, m);
  return m;
}

void MirokPostFx::updateFilterWeights()
{
  // A glow power of 1 or less counts as 1, and above that its square root is used. betterGlow
  // takes a further root, so a power of 16 gives 4, or 2 with betterGlow.
  float p = settings.glowPower <= 1 ? 1.f : sqrtf(settings.glowPower);
  if (betterGlow)
    p = sqrtf(p);
  for (int i = 0; i < 4; i++)
    glowCurveQ[i] = (1 - glowEdgeK) * fade_curve(i, glowFadeK) + glowEdgeK;
  normalise_half(glowCurveQ);
  // Simple mode still computes the quarter curve but has no glow renderers, so it stops before
  // touching any material.
  if (simpleMode)
    return;

  glowCurve.getMat()->setRealVariable(mirok_vars.sceneScale, darkMultiplier);
  glowCurve.getMat()->setRealVariable(mirok_vars.threshold, darkThreshold);
  const float u = -glowAngleU * DEG, v = -glowAngleV * DEG, r = settings.glowRadius;
  Color4 w[TAPS], tm[GLOW_BLURS][TAPS];
  for (int j = 0; j < TAPS; j++)
  {
    float wj = p * glowCurveQ[curve_index(j)], s = tap_spread(j);
    // betterGlow replaces the curve with flat weights of p/8 and a quarter of the spread.
    if (betterGlow)
      wj = p / 8, s *= 0.25f;
    w[j] = Color4(wj, wj, wj, wj);
    for (int b = 0; b < GLOW_BLURS; b++)
    {
      // Blurs 0 and 2 run along angle U, and 1 and 3 along angle V. Blurs 0 and 1 use the glow
      // radius, while 2 and 3 use four times it.
      float a = (b & 1) ? v : u, rr = b < 2 ? r : 4 * r;
      tm[b][j] = Color4(1, 1, rr * screenAspect * s * cosf(a), rr * s * sinf(a));
    }
  }
  for (int b = 0; b < GLOW_BLURS; b++)
    mirok_set_taps(glowBlur[b], w, tm[b]);
}

void MirokPostFx::applySettings(const MirokPostFxSettingsRecord &rec)
{
  // The whole record replaces the settings, including sunDir. The mirrored fields go to the
  // members that the effect reads.
  settings = rec;
  starAlphaThreshold = rec.starAlphaThreshold;
  darkMultiplier = rec.darkMultiplier;
  darkThreshold = rec.darkThreshold;
  volfogFade = rec.volfogFade;
  volfogMaxAngle = rec.volfogMaxAngle;
  // The cached cosine, the colour matrix and the filter weights are all recomputed from the new
  // values.
  volfogMaxAngleCos = cosf(volfogMaxAngle);
  updateColorMatrix();
  updateFilterWeights();
}

MirokPostFxSettingsRecord MirokPostFx::getSettings() const
{
  // The reverse of applySettings: the live member values overwrite the record's copies.
  MirokPostFxSettingsRecord r = settings;
  r.starAlphaThreshold = starAlphaThreshold;
  r.darkMultiplier = darkMultiplier;
  r.darkThreshold = darkThreshold;
  r.volfogFade = volfogFade;
  r.volfogMaxAngle = volfogMaxAngle;
  return r;
}
