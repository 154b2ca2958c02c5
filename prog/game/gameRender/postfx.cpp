// The post-effect chain: configuration from the settings blocks and the mode record, and the
// routing of a frame through the stages into the back buffer.
#include "postfx.h"
#include "mirokPostFx.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <console/ost_console.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <math.h>
#include <string.h>

// Builds the post-effect chain and routes each frame through it. Postfx::init keeps its own copies
// of the two settings blocks (the second's sub-blocks win over the first's). It then picks the
// process-wide hdr_mode and creates only the effects those blocks enable. With an HDR effect and
// no active old TV, render hands the whole frame to the HDR effect. Otherwise motion blur, colour
// curve and old TV run in that order, each reading the previous result. tempTex holds a copy of
// the back buffer whenever a stage needs the image as a texture.
PostfxMode postfx_mode;
int hdr_mode = 0;
Postfx *postfx = nullptr;
PostfxHdrEffect *(*create_hdr_post_effect)(const DataBlock &, const DataBlock &, int, int) = create_mirok_postfx;

Color4 postfx_texsz_consts(int w, int h)
{
  // Non-positive sizes count as 1; e.g. 1024 x 768 gives (0.5, -0.5, 0.500488, 0.500651).
  return Color4(0.5f, -0.5f, 0.5f + 0.5f / float(w > 0 ? w : 1), 0.5f + 0.5f / float(h > 0 ? h : 1));
}

int get_required_shader_var_id(const char *name)
{
  int id = find_shader_var_id(name);
  if (id < 0)
    OST_FATAL("Shader variable '%s' not found.", name);
  return id;
}

BaseTexture *create_postfx_target(int w, int h, int flags, const char *debug_name, const char *reg_name,
  TextureId &id)
{
  // The caller owns both the texture and the registered id; release_postfx_target undoes both.
  BaseTexture *t = create_tex(nullptr, w, h, flags, 1, debug_name);
  if (!t)
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  t->setAddressMode(D3DTADDRESS_CLAMP);
  id = add_managed_texture_basetex(reg_name, t);
  return t;
}

BaseTexture *create_postfx_target(int w, int h, int flags, const char *name, TextureId &id)
{
  return create_postfx_target(w, h, flags, name, name, id);
}

void release_postfx_target(BaseTexture *&tex, TextureId &id)
{
  // Both handles are reset, so releasing an already released target does nothing.
  if (id != BAD_TEXTUREID)
    remove_managed_texture(id);
  id = BAD_TEXTUREID;
  if (tex)
    tex->destroy();
  tex = nullptr;
}

void bind_prev_frame_tex(bool to_chain)
{
  int var = get_required_shader_var_id("prev_frame_tex");
  // Binds BAD_TEXTUREID when to_chain is false, when there is no chain, or when the chain has no
  // HDR effect.
  set_global_shader_texture(var, to_chain && postfx ? postfx->prevFrameTexId() : BAD_TEXTUREID);
}

Postfx::Postfx(const DataBlock *first_blk, const DataBlock *second_blk, const PostfxMode *m)
{
  init(first_blk, second_blk, m);
}

const DataBlock *Postfx::settingsBlock(const char *name) const
{
  // A sub-block found in the second block hides the first's entirely; keys are not merged.
  if (const DataBlock *b = second ? second->getBlockByName(name) : nullptr)
    return b;
  return first ? first->getBlockByName(name) : nullptr;
}

static void replace_copy(DataBlock *&stored, const DataBlock *given)
{
  // Null or the already stored block keeps the current copy, so a re-init with its own blocks does
  // not delete the block it would copy from.
  if (!given || given == stored)
    return;
  DataBlock *copy = new DataBlock;
  copy->setFrom(given);
  delete stored;
  stored = copy;
}

void Postfx::destroyEffects()
{
  delete hdr;
  hdr = nullptr;
  delete motionBlur;
  motionBlur = nullptr;
  delete colorCurve;
  colorCurve = nullptr;
  delete oldTv;
  oldTv = nullptr;
}

void Postfx::init(const DataBlock *first_blk, const DataBlock *second_blk, const PostfxMode *m)
{
  replace_copy(first, first_blk);
  replace_copy(second, second_blk);
  // Both blocks exist after this, which the second->getBlockByName and addBlock calls below rely
  // on.
  if (!first)
    first = new DataBlock;
  if (!second)
    second = new DataBlock;
  if (m && m != &mode)
    mode = *m;
  // The effects go before the temp texture, so that no material holds it when it is removed.
  destroyEffects();

  // The chain's size is the screen size, unless the second block's postfx_rt overrides it.
  get_screen_size(width, height);
  // The temp target may have the old size; ensureTempTarget recreates it on demand.
  release_postfx_target(tempTex, tempTexId);
  if (const DataBlock *rt = second->getBlockByName("postfx_rt"))
  {
    width = rt->getInt("use_w", width);
    height = rt->getInt("use_h", height);
  }

  // The user's choice replaces the mode the settings blocks name.
  DataBlock *hdrBlk = const_cast<DataBlock *>(settingsBlock("hdr"));
  if (!hdrBlk)
    hdrBlk = second->addBlock("hdr");
  hdrBlk->setStr("mode", mode.hdrMode.empty() ? "none" : mode.hdrMode.str());
  const char *name = hdrBlk->getStr("mode", "none");
  if (!strcmp(name, "none"))
    hdr_mode = 0;
  else if (!strcmp(name, "fake"))
    hdr_mode = 1;
  else
  {
    // A user setting must not stop every level load: the chain runs without HDR.
    console_print("postfx: invalid hdr mode '%s', using 'none'", name);
    hdr_mode = 0;
    hdrBlk->setStr("mode", "none");
  }
  // Fake HDR needs ps 2.0 and a shader model index of at least 4; every mode needs border
  // addressing.
  const DriverCaps &caps = get_driver_caps();
  // The dump's model: 0-3 below ps20, 4 ps20 and up to 7; 255 before the shaders module chose one.
  if (hdr_mode == 1 && (!(caps.psModels & DRV_PS_2_0) || (shader_model_index < 4)))
    hdr_mode = 0;
  if (!(caps.capsFlags & DRVCAP_ADDR_BORDER))
    hdr_mode = 0;
  set_global_shader_int(get_required_shader_var_id("hdr_mode"), hdr_mode);

  static DataBlock empty;
  const DataBlock *mirok = settingsBlock("MirokPostFx");
  if (!mirok)
    mirok = &empty;
  // The HDR effect is also made when MirokPostFx has use = true, so it can exist with hdr_mode 0.
  // An absent block reads as the empty one, so its keys take their defaults.
  if ((mirok->getBool("use", false) || hdr_mode == 1) && create_hdr_post_effect)
    hdr = create_hdr_post_effect(*hdrBlk, *mirok, width, height);

  const DataBlock *blk = settingsBlock("motionBlur");
  // Motion blur needs both its block's enabled key and the mode record's flag.
  if (blk && blk->getBool("enabled", false) && mode.motionBlur)
    motionBlur = new MotionBlurFx(*blk, width, height);
  blk = settingsBlock("postfx");
  if (blk && blk->getBool("enabled", false))
    colorCurve = new ColorCurveFx(*blk);
  blk = settingsBlock("oldTv");
  if (blk && blk->getBool("enabled", false))
    oldTv = new OldTv(*blk);
}

void Postfx::update(float dt)
{
  if (hdr)
    hdr->addTime(dt);
  if (motionBlur)
    motionBlur->update(dt);
  if (colorCurve)
    colorCurve->update(dt);
  if (oldTv)
    oldTv->update(dt);
}

void Postfx::destroy()
{
  // Effects go before the temp target, for the same reason as in init.
  destroyEffects();
  release_postfx_target(tempTex, tempTexId);
  mode = PostfxMode();
  delete first;
  delete second;
  first = second = nullptr;
}

TextureId Postfx::prevFrameTexId() const { return hdr ? hdr->getPrevFrameTexId() : BAD_TEXTUREID; }

[[noreturn]] static void driver_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

void Postfx::ensureTempTarget()
{
  if (!tempTex)
    tempTex = create_postfx_target(width, height, TEXCF_RTARGET | 0xF0 | TEXCF_NONPOW2, "postfx@temp", tempTexId);
}

void Postfx::copyToTemp()
{
  ensureTempTarget();
  // With a null source, this copies the current frame into tempTex.
  if (!stretch_rect(nullptr, tempTex))
    driver_fatal();
}

void Postfx::render(BaseTexture *src, TextureId src_id)
{
  bool tv = oldTv && oldTv->isActive();
  // An active old TV bypasses the HDR effect, so the TV look then runs on the plain chain.
  if (hdr && !tv)
  {
    if (!src)
    {
      copyToTemp();
      src = tempTex;
      src_id = tempTexId;
    }
    hdr->render(src, src_id);
    return;
  }
  // A motion blur without its pass (no pixel shaders) counts as absent, so the frame always
  // reaches the back buffer.
  MotionBlurFx *blur = motionBlur && motionBlur->isInitialised() ? motionBlur : nullptr;
  // With no stage to run, only a given texture source needs copying; a frame already in the back
  // buffer stays.
  if (!blur && !colorCurve && !tv)
  {
    if (src && !stretch_rect(src, nullptr))
      driver_fatal();
    return;
  }

  int vx, vy, vw, vh;
  float zn, zf;
  // The viewport is set to the chain's size, keeping the depth range (0..1 when none is set); it
  // is not restored afterwards.
  if (!getview(vx, vy, vw, vh, zn, zf))
    zn = 0, zf = 1;
  setview(0, 0, width, height, zn, zf);
  if (!src)
  {
    copyToTemp();
    src = tempTex;
    src_id = tempTexId;
  }

  // E.g. blur, curve and TV: the blur renders in place, the curve writes the back buffer, and the
  // TV copies it to temp and renders back.
  bool inTexture = true; // false once the image is in the back buffer
  if (blur)
  {
    float wk, hk, n, f;
    // Without a camera perspective, the error text is recorded and a fallback perspective is set
    // before blurring.
    if (!drv_get_perspective(wk, hk, n, f))
    {
      set_last_error("No perspective data available");
      set_perspective(1.f / tanf(0.785f), 1.f / tanf(0.785f), 0.1f, 1000.f);
    }
    // The blur stays in the texture only when the colour curve reads it next.
    if (colorCurve)
      blur->render(src, src_id, src);
    else
    {
      blur->render(src, src_id, nullptr);
      inTexture = false;
    }
  }
  if (colorCurve)
  {
    colorCurve->render(nullptr, src, src_id);
    inTexture = false;
  }
  if (tv)
  {
    // The old TV reads a texture, so a back-buffer image is copied into temp first.
    if (!inTexture)
    {
      copyToTemp();
      src = tempTex;
      src_id = tempTexId;
    }
    oldTv->render(src, src_id, nullptr);
    inTexture = false;
  }
  if (inTexture && !stretch_rect(src, nullptr))
    driver_fatal();
}
