// The old TV and old film look: interference frames, a wobbling distortion, sepia and dirt.
#include "postfx.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_mathBase.h>
#include <shaders/ost_shaderMaterial.h>
#include <math.h>

// Renders the old TV and old film look as one shader pass. init reads the tuning from a settings
// block, loads three managed textures and resolves every name in VAR_NAMES into vars. update
// advances the clock and picks a new random dirt window. render passes the source's size and all
// parameters through setParams, draws into dst or the back buffer, then restores the caller's
// render target. vars is indexed by the OldTv enum, so this table must keep the enum's order.
const char *const OldTv::VAR_NAMES[OldTv::VAR_COUNT] = {"sourceTex", "sourceTexOffset", "interferenceTex",
  "interferenceScale", "interferenceOffsetRepeatScale", "distortionTex", "distortionNoiseOffset", "distortionScale",
  "distortionBrightness", "sepiaDesaturate", "sepiaToning", "sepiaDark", "sepiaLight", "dirtTex", "dirtTexcoord",
  "dirtScale"};

// Reads a Point3 given in 0-255 units and divides each component by 255; e.g. the default
// sepiaDark (50, 12, 0) becomes about (0.196, 0.047, 0).
static Color3 p3_255(const DataBlock &blk, const char *name, const Point3 &def)
{
  Point3 p = blk.getPoint3(name, def);
  return Color3(p.x / 255.f, p.y / 255.f, p.z / 255.f);
}

void OldTv::init(const DataBlock &blk)
{
  // Releases any textures and pass of an earlier init before new ones are loaded.
  destroy();
  tvScale = blk.getReal("tvScale", 0);
  filmScale = blk.getReal("filmScale", 0);
  interferenceScale = blk.getReal("interferenceScale", 1);
  interferencePeriod = blk.getReal("interferencePeriod", 0.5f);
  // framesPerSide n makes setParams read the interference texture as an n x n grid of frames.
  framesPerSide = blk.getInt("interferenceFramesSqrt", 8);
  interferenceRepeat = blk.getReal("interferenceRepeat", 4);
  distortionPeriod = blk.getReal("distortionPeriod", 5);
  distortionScaleTv = blk.getReal("distortionScaleTv", 0.1f);
  distortionScaleFilm = blk.getReal("distortionScaleFilm", 0.1f);
  distortionBrightness = blk.getReal("distortionBrightness", 1);
  sepiaDesaturate = blk.getReal("sepiaDesaturate", 0.5f);
  sepiaToning = blk.getReal("sepiaToning", 0.5f);
  sepiaDark = p3_255(blk, "sepiaDark", Point3(50, 12, 0));
  sepiaLight = p3_255(blk, "sepiaLight", Point3(255, 230, 128));
  dirtScale = blk.getReal("dirtScale", 1);
  dirtPeriod = blk.getReal("dirtPeriod", 0.06f);
  dirtFrameSize = blk.getReal("dirtFrameSize", 0.3f);
  interferenceTex = add_managed_texture(blk.getStr("interferenceTex", "fx/interference.dds"));
  distortionTex = add_managed_texture(blk.getStr("distortionTex", "fx/distortion.dds"));
  // The key for the dirt texture is dirtTexId, not dirtTex.
  dirtTex = add_managed_texture(blk.getStr("dirtTexId", "fx/dirt.dds"));
  // get_required_shader_var_id is fatal for an unknown name, so every name in VAR_NAMES must exist
  // in the shaders.
  for (int i = 0; i < VAR_COUNT; i++)
    vars[i] = get_required_shader_var_id(VAR_NAMES[i]);
  pass.init("old_tv");
}

// Postfx::render skips the pass when this is false; scripts can change both scales at any time.
bool OldTv::isActive() const { return fabsf(tvScale) >= 0.00001f || fabsf(filmScale) >= 0.00001f; }

void OldTv::update(float dt)
{
  time += dt;
  // Keeps time bounded for the fmodf phases in setParams; the wrap makes one jump in the
  // interference frame and distortion phase.
  if (time > 10000)
    time = 0;
  // A dirtPeriod of zero or below picks a new dirt window on every update.
  dirtTimer -= dt;
  if (dirtTimer < 0)
  {
    dirtTimer = dirtPeriod;
    float r1 = float(global_rnd()) / 32768.f;
    float r2 = float(global_rnd()) / 32768.f;
    // dirtTexcoord holds the window's size in [0] and [1] and its offset in [2] and [3]; the
    // offset is the random value times (1 - dirtFrameSize), e.g. r * 0.7 for the default 0.3.
    dirtTexcoord[0] = dirtFrameSize;
    dirtTexcoord[1] = dirtFrameSize;
    dirtTexcoord[3] = r1 * (1 - dirtFrameSize);
    dirtTexcoord[2] = r2 * (1 - dirtFrameSize);
  }
}

void OldTv::setParams(TextureId src_id, int w, int h)
{
  ShaderMaterial *m = pass.getMat();
  // Without a material no parameters are set, yet render still calls pass.render().
  if (!m)
    return;
  m->setTextureVariable(vars[SOURCE_TEX], src_id);
  m->setColor4Variable(vars[SOURCE_TEX_OFFSET], postfx_texsz_consts(w, h));
  m->setTextureVariable(vars[INTERFERENCE_TEX], interferenceTex);
  m->setRealVariable(vars[INTERFERENCE_SCALE], interferenceScale * tvScale);
  // Zero or negative frame counts and a zero period are replaced by 1 to avoid dividing by zero.
  int n = framesPerSide > 0 ? framesPerSide : 1;
  float p = interferencePeriod != 0 ? interferencePeriod : 1;
  int k = int(floorf(float(n) * (fmodf(time, p) / p * float(n))));
  m->setColor4Variable(vars[INTERFERENCE_OFFSET_REPEAT_SCALE],
    Color4(float(k / n) / float(n), float(k % n) / float(n), interferenceRepeat, 1.f / float(n)));
  m->setTextureVariable(vars[DISTORTION_TEX], distortionTex);
  float dp = distortionPeriod != 0 ? distortionPeriod : 1;
  // Distortion phase in [0, 1) over distortionPeriod; e.g. time 7 with period 5 gives 0.4.
  m->setRealVariable(vars[DISTORTION_NOISE_OFFSET], fmodf(time, dp) / dp);
  // x carries the TV distortion and y the film distortion, each weighted by its own scale.
  m->setColor4Variable(vars[DISTORTION_SCALE], Color4(distortionScaleTv * tvScale, distortionScaleFilm * filmScale, 0, 0));
  m->setRealVariable(vars[DISTORTION_BRIGHTNESS], distortionBrightness * tvScale);
  m->setRealVariable(vars[SEPIA_DESATURATE], sepiaDesaturate * filmScale);
  m->setRealVariable(vars[SEPIA_TONING], sepiaToning * filmScale);
  m->setColor4Variable(vars[SEPIA_DARK], Color4(sepiaDark.r, sepiaDark.g, sepiaDark.b, 1));
  m->setColor4Variable(vars[SEPIA_LIGHT], Color4(sepiaLight.r, sepiaLight.g, sepiaLight.b, 1));
  m->setTextureVariable(vars[DIRT_TEX], dirtTex);
  m->setColor4Variable(vars[DIRT_TEXCOORD], Color4(dirtTexcoord[0], dirtTexcoord[1], dirtTexcoord[2], dirtTexcoord[3]));
  m->setRealVariable(vars[DIRT_SCALE], dirtScale * filmScale);
}

void OldTv::render(BaseTexture *src, TextureId src_id, BaseTexture *dst)
{
  RenderTargetDesc saved;
  // The caller's target is saved here and restored after the pass, so the chain's other stages
  // keep their target.
  get_render_target_desc(saved);
  TextureInfo info;
  // A null source or a failed getinfo is fatal; info's width and height feed the texsz constants.
  if (!src || !static_cast<Texture *>(src)->getinfo(info, 0))
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  setParams(src_id, info.w, info.h);
  if (dst)
    set_render_target(dst, 0, false);
  else
    set_backbuffer_target();
  pass.render();
  set_render_target_desc(saved);
}

void OldTv::destroy()
{
  pass.clear();
  // Each id is removed once and then set to BAD_TEXTUREID, so a second destroy (e.g. from the
  // destructor) does nothing.
  for (TextureId *id : {&interferenceTex, &distortionTex, &dirtTex})
  {
    if (*id != BAD_TEXTUREID)
      remove_managed_texture(*id);
    *id = BAD_TEXTUREID;
  }
}
