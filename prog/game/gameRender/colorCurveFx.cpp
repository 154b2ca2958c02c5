// The colour curve: four configured modes, values blending toward a target, one full-screen pass.
#include "postfx.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <shaders/ost_shaderMaterial.h>
#include <algorithm>

// The one global colour curve state: the configured modes, the current values the pass draws with,
// the target they fade toward, the pass and its shader variable ids.
ColorCurveState color_curve;

static const char *const MODE_NAMES[COLOR_CURVE_MODES] = {"normal", "dead", "timeback", "slomo"};

static float clamp01(float v) { return std::min(std::max(v, 0.f), 1.f); }

// A 0-255 triple becomes a 0-1 colour, and a missing entry is white. For example, (128, 64, 255)
// gives about (0.502, 0.251, 1).
static Color3 p3_color(const DataBlock &blk, const char *name)
{
  Point3 p = blk.getPoint3(name, Point3(255, 255, 255));
  return Color3(p.x / 255.f, p.y / 255.f, p.z / 255.f);
}

void color_curve_update_material()
{
  ShaderMaterial *m = color_curve.pass.getMat();
  // Without a material (before init or after destroy), no variable is set.
  if (!m)
    return;
  const ColorCurveMode &c = color_curve.current;
  m->setColor4Variable(color_curve.grayVar, Color4(clamp01(c.gray.r), clamp01(c.gray.g), clamp01(c.gray.b), 1));
  // Saturation and contrast are halved before clamping, so values 0-2 reach the shader as 0-1. For
  // example, a saturation of 1 (255 in the file) sends 0.5.
  m->setColor4Variable(color_curve.saturationVar, Color4(clamp01(0.5f * c.saturation.r),
                                                    clamp01(0.5f * c.saturation.g), clamp01(0.5f * c.saturation.b), 1));
  m->setColor4Variable(color_curve.contrastVar, Color4(clamp01(0.5f * c.contrast.r), clamp01(0.5f * c.contrast.g),
                                                  clamp01(0.5f * c.contrast.b), 0.5f * c.centre));
  // The centre reaches the shader twice: negated here, and halved in the contrast alpha above.
  m->setRealVariable(color_curve.contrastNegZeroVar, -c.centre);
}

void ColorCurveFx::init(const DataBlock &blk)
{
  enabled = blk.getBool("enabled", false);
  color_curve.fadeSpeed = blk.getReal("fade_speed", 10);
  for (int i = 0; i < COLOR_CURVE_MODES; i++)
  {
    const DataBlock *mb = blk.getBlockByName(MODE_NAMES[i]);
    // A missing mode block reads from this empty block, so that mode gets white colours and a
    // centre of 127.5 / 255 = 0.5.
    static DataBlock empty;
    const DataBlock &m = mb ? *mb : empty;
    ColorCurveMode &mode = color_curve.modes[i];
    mode.gray = p3_color(m, "gray_color");
    mode.saturation = p3_color(m, "saturation");
    mode.contrast = p3_color(m, "contrast");
    mode.centre = m.getReal("contrast_center", 127.5f) / 255.f;
  }
  color_curve.pass.init(blk.getStr("shader", "color_post_fx"));
  color_curve.texVar = get_required_shader_var_id("tex");
  color_curve.texszVar = get_required_shader_var_id("texsz_consts");
  color_curve.grayVar = get_required_shader_var_id("gray_color");
  color_curve.saturationVar = get_required_shader_var_id("saturation");
  color_curve.contrastVar = get_required_shader_var_id("contrast");
  color_curve.contrastNegZeroVar = get_required_shader_var_id("contrast_neg_zero");
  // Applying the normal mode immediately makes current and target equal, and puts values in the
  // material before the first update.
  color_curve_set_target(color_curve.modes[COLOR_CURVE_NORMAL], true);
}

void ColorCurveFx::update(float dt)
{
  // The share of the remaining difference closed this frame. With fade_speed 10 and dt 0.016 it is
  // 0.16, and any dt of 0.1 or more snaps straight to the target.
  float a = std::min(color_curve.fadeSpeed * dt, 1.f);
  ColorCurveMode &c = color_curve.current;
  const ColorCurveMode &t = color_curve.target;
  auto blend = [a](Color3 &v, const Color3 &to) {
    v.r += (to.r - v.r) * a;
    v.g += (to.g - v.g) * a;
    v.b += (to.b - v.b) * a;
  };
  blend(c.gray, t.gray);
  blend(c.saturation, t.saturation);
  blend(c.contrast, t.contrast);
  c.centre += (t.centre - c.centre) * a;
  // The material is rewritten on every update, even once current has reached the target.
  color_curve_update_material();
}

void ColorCurveFx::render(BaseTexture *dst, BaseTexture *src, TextureId src_id)
{
  ShaderMaterial *m = color_curve.pass.getMat();
  if (!m)
    return;
  RenderTargetDesc saved;
  // The caller's render targets are saved and restored after the pass.
  get_render_target_desc(saved);
  TextureInfo info;
  // A null source, or a failed info query, is fatal, because the source size is needed for
  // texsz_consts.
  if (!src || !static_cast<Texture *>(src)->getinfo(info, 0))
    OST_FATAL("Driver3d error:\n%s", get_last_error_text());
  m->setTextureVariable(color_curve.texVar, src_id);
  m->setColor4Variable(color_curve.texszVar, postfx_texsz_consts(info.w, info.h));
  // A null destination draws to the back buffer.
  if (dst)
    set_render_target(dst, 0, false);
  else
    set_backbuffer_target();
  color_curve.pass.render();
  set_render_target_desc(saved);
}

void ColorCurveFx::destroy()
{
  color_curve.pass.clear();
  enabled = false;
}

void color_curve_set_mode(bool immediate, int index)
{
  // Any index below COLOR_CURVE_DEAD or above COLOR_CURVE_SLOMO selects the normal mode.
  if (index < COLOR_CURVE_DEAD || index > COLOR_CURVE_SLOMO)
    index = COLOR_CURVE_NORMAL;
  color_curve_set_target(color_curve.modes[index], immediate);
}

void color_curve_set_target(const ColorCurveMode &mode, bool immediate)
{
  // Without immediate, only the target changes, and update fades current toward it.
  color_curve.target = mode;
  if (immediate)
  {
    color_curve.current = mode;
    color_curve_update_material();
  }
}

void color_curve_set_values(const Color3 &gray, const Color3 &contrast, const Color3 &saturation, float centre,
  bool immediate)
{
  ColorCurveMode m;
  m.gray = gray;
  m.contrast = contrast;
  m.saturation = saturation;
  m.centre = centre;
  color_curve_set_target(m, immediate);
}

void color_curve_get_values(Color3 &gray, Color3 &saturation, Color3 &contrast, float &centre)
{
  // These are the current, possibly mid-fade, values, not the target.
  gray = color_curve.current.gray;
  saturation = color_curve.current.saturation;
  contrast = color_curve.current.contrast;
  centre = color_curve.current.centre;
}
