// The post effects' script interface: the table postfx and the classes ColorCurveFxMode and
// MirokPostFxSettings.
#include "mirokPostFx.h"
#include <bindSquirrel/ost_sqBind.h>
#include <stddef.h>

// The colour curve's values as scripts see them (40 bytes).
struct ColorCurveFxMode
{
  // Exposes the post effects to Squirrel scripts. bind_postfx registers two value classes by field
  // offset and fills the root table postfx (created if missing) with native functions. Each native
  // finds the chain through the global postfx at call time, so without a chain or effect the
  // setters do nothing and the getters return defaults. The HDR natives act only when the chain's
  // effect is mirok_postfx. Getters push copies of the records, so a script changes nothing until
  // it passes the record to the matching setter.
  Color3 grayColor, saturation, contrast;
  float contrastZero;
};
// Members are bound by offsetof and pushed as sizeof(T) raw bytes, so a layout change must keep
// these sizes and the bindings in step.
static_assert(sizeof(ColorCurveFxMode) == 40);

// The script class over the settings record (the record is all its native object holds).
struct MirokPostFxSettings : MirokPostFxSettingsRecord
{
  // Stores mirok_sun_dir's result for the two angles into sunDir; scripts reach it as the method
  // setSunDir.
  void setSunDir(float h, float e) { sunDir = mirok_sun_dir(h, e); }
};
static_assert(sizeof(MirokPostFxSettings) == 164);

// A bool argument that must be a script bool.
struct SqStrictBool
{
  bool v;
};
template <>
struct sqdirect::Arg<SqStrictBool>
{
  // Only a script bool passes this test, so e.g. 1 or null is not accepted as this argument.
  static bool test(HSQUIRRELVM v, int idx) { return sq_arg_type(v, idx) == OT_BOOL; }
  static SqStrictBool get(HSQUIRRELVM v, int idx) { return {get_script_bool(v, idx)}; }
};

// The chain's HDR effect, null without one.
static MirokPostFx *hdr_fx() { return postfx && postfx->hdr && postfx->hdr == mirok_postfx ? mirok_postfx : nullptr; }

template <class T>
static SqPushed push_copy(const T &value, const char *report, const char *text)
{
  // Copies the record's bytes into a new instance of the class tagged for T; on failure the report
  // texts go to sq_binding_failure. Returns one pushed value.
  if (!sq_push_copy(SquirrelVM::getVMPtr(), SqClassTag<T>::tag(), &value, sizeof(T)))
    sq_binding_failure("bindSquirrel/ost_sqBind.h", 161, report, text);
  return {1};
}

static SqPushed get_color_curve_fx()
{
  // Defaults for a chain without a colour curve: all colours 1 and a contrastZero of 0.5.
  ColorCurveFxMode m = {Color3(1, 1, 1), Color3(1, 1, 1), Color3(1, 1, 1), 0.5f};
  if (postfx && postfx->colorCurve)
    color_curve_get_values(m.grayColor, m.saturation, m.contrast, m.contrastZero);
  return push_copy(m,
    "exception: SquirrelError(_T(\"Push(): could not create INSTANCE copy of \" \"ColorCurveFxMode\"))",
    "Push(): could not create INSTANCE copy of ColorCurveFxMode");
}

static void set_color_curve_fx(const ColorCurveFxMode &m, SqStrictBool immediate)
{
  if (postfx && postfx->colorCurve)
    color_curve_set_values(m.grayColor, m.contrast, m.saturation, m.contrastZero, immediate.v);
}

static OldTv *old_tv() { return postfx ? postfx->oldTv : nullptr; }
// Without an old TV the getters return 0 and the setters do nothing. A non-zero scale makes
// isActive true, which makes Postfx::render skip the HDR effect.
static float get_old_tv_scale() { return old_tv() ? old_tv()->tvScale : 0.f; }
static void set_old_tv_scale(float v)
{
  if (old_tv())
    old_tv()->tvScale = v;
}
static float get_film_scale() { return old_tv() ? old_tv()->filmScale : 0.f; }
static void set_film_scale(float v)
{
  if (old_tv())
    old_tv()->filmScale = v;
}

static void set_show_alpha(SqStrictBool on)
{
  if (MirokPostFx *fx = hdr_fx())
    fx->showAlpha = on.v;
}
static bool get_show_alpha() { return hdr_fx() && hdr_fx()->showAlpha; }
static void set_use_adaptation(SqStrictBool on)
{
  if (MirokPostFx *fx = hdr_fx())
    fx->useAdaptation = on.v && !fx->simpleMode && mirok_user_adaptation;
}
static bool get_use_adaptation() { return hdr_fx() && hdr_fx()->useAdaptation; }
static void set_motion_blur_frame_k(float k)
{
  if (MirokPostFx *fx = hdr_fx())
    fx->frameFactor = k;
}
static void set_motion_blur_speed_k(const Point3 &speed, float rot_x, float rot_y)
{
  // The motion settings go to the global postfx_motion, so they are stored even without a chain.
  postfx_motion.speedK = speed;
  postfx_motion.rotK[0] = rot_x;
  postfx_motion.rotK[1] = rot_y;
}
static void set_motion_blur_thresholds(const Point3 &min, const Point3 &max) { postfx_motion_set_thresholds(min, max); }
static void set_motion_blur_speed_limit(const Point3 &limit) { postfx_motion.speedLimit = limit; }
static void set_after_glow_fade_speed(float v)
{
  if (MirokPostFx *fx = hdr_fx())
    fx->afterGlowFadeSpeed = v;
}

static void set_mirok_settings(const MirokPostFxSettings &s)
{
  if (MirokPostFx *fx = hdr_fx())
    fx->applySettings(s);
}

// Without the effect: the record handed out last (zeros before the first).
static MirokPostFxSettings last_settings;
static SqPushed get_mirok_settings()
{
  // Only the record part of last_settings is overwritten from the live effect.
  if (MirokPostFx *fx = hdr_fx())
    static_cast<MirokPostFxSettingsRecord &>(last_settings) = fx->getSettings();
  return push_copy(last_settings,
    "exception: SquirrelError(_T(\"Push(): could not create INSTANCE copy of \" \"MirokPostFxSettings\"))",
    "Push(): could not create INSTANCE copy of MirokPostFxSettings");
}

static void set_pre_color_matrix(const TMatrix &tm)
{
  // The matrices are stored on the effect as given, with no validation.
  if (MirokPostFx *fx = hdr_fx())
    fx->preColorMatrix = tm;
}
static void set_post_color_matrix(const TMatrix &tm)
{
  if (MirokPostFx *fx = hdr_fx())
    fx->postColorMatrix = tm;
}

void bind_postfx()
{
  {
    ScriptClassDef<ColorCurveFxMode> def("ColorCurveFxMode");
    SQUserPointer tag = SqClassTag<ColorCurveFxMode>::tag();
    // Each member is exposed under its script name at its offset in the struct.
    sq_bind_member_color3(def.cls, tag, offsetof(ColorCurveFxMode, grayColor), "grayColor");
    sq_bind_member_color3(def.cls, tag, offsetof(ColorCurveFxMode, saturation), "saturation");
    sq_bind_member_color3(def.cls, tag, offsetof(ColorCurveFxMode, contrast), "contrast");
    sq_register_member_float(def.cls, tag, offsetof(ColorCurveFxMode, contrastZero), "contrastZero");
  }
  {
    typedef MirokPostFxSettings S;
    ScriptClassDef<S> def("MirokPostFxSettings");
    SQUserPointer tag = SqClassTag<S>::tag();
    const SquirrelRef &c = def.cls;
    // Each entry pairs a script name with its offset in S; FLOATS are plain floats and COLORS are
    // Color3 members.
    static const struct
    {
      const char *name;
      int offset;
    } FLOATS[] = {{"hueShift", offsetof(S, hueShift)}, {"saturation", offsetof(S, saturation)},
      {"contrast", offsetof(S, contrast)}, {"contrastPivot", offsetof(S, contrastPivot)},
      {"brightness", offsetof(S, brightness)}, {"glowRadius", offsetof(S, glowRadius)},
      {"glowPower", offsetof(S, glowPower)}, {"volfogMul", offsetof(S, volfogMul)},
      {"volfogRange", offsetof(S, volfogRange)}},
      COLORS[] = {{"saturationColor", offsetof(S, saturationColor)}, {"grayColor", offsetof(S, grayColor)},
        {"contrastColor", offsetof(S, contrastColor)}, {"contrastPivotColor", offsetof(S, contrastPivotColor)},
        {"brightnessColor", offsetof(S, brightnessColor)}, {"volfogColor", offsetof(S, volfogColor)}};
    for (const auto &f : FLOATS)
      sq_register_member_float(c, tag, f.offset, f.name);
    for (const auto &f : COLORS)
      sq_bind_member_color3(c, tag, f.offset, f.name);
    // sunDir can be set directly or through setSunDir from two angles.
    sq_register_member_point3(c, tag, offsetof(S, sunDir), "sunDir");
    sq_register_member_bool(c, tag, offsetof(S, useRawSkyMask), "useRawSkyMask");
    bind_table_method(c, "setSunDir", &S::setSunDir);
  }

  SquirrelRef &root = SquirrelVM::getRootTable();
  SquirrelRef table = root.getValue("postfx");
  // An existing postfx table is reused so its other entries are kept; any non-table value under
  // that name is replaced.
  if (table.getType() != OT_TABLE)
  {
    table = SquirrelVM::createTable();
    root.setValue("postfx", table);
  }
  bind_table_native(table, get_color_curve_fx, "getColorCurveFx");
  bind_table_native(table, set_color_curve_fx, "setColorCurveFx");
  bind_table_native(table, get_old_tv_scale, "getOldTvScale");
  bind_table_native(table, set_old_tv_scale, "setOldTvScale");
  bind_table_native(table, get_film_scale, "getFilmScale");
  bind_table_native(table, set_film_scale, "setFilmScale");
  bind_table_native(table, set_show_alpha, "setShowAlpha");
  bind_table_native(table, get_show_alpha, "getShowAlpha");
  bind_table_native(table, set_use_adaptation, "setUseAdaptation");
  bind_table_native(table, get_use_adaptation, "getUseAdaptation");
  bind_table_native(table, set_motion_blur_frame_k, "setMotionBlurFrameK");
  bind_table_native(table, set_motion_blur_speed_k, "setMotionBlurSpeedK");
  bind_table_native(table, set_motion_blur_thresholds, "setMotionBlurThresholds");
  bind_table_native(table, set_motion_blur_speed_limit, "setMotionBlurSpeedLimit");
  bind_table_native(table, set_after_glow_fade_speed, "setAfterGlowFadeSpeed");
  // These two names are snake_case, unlike the rest; scripts must call them as written.
  bind_table_native(table, set_mirok_settings, "set_mirok_settings");
  bind_table_native(table, get_mirok_settings, "get_mirok_settings");
  bind_table_native(table, set_pre_color_matrix, "set_pre_color_matrix");
  bind_table_native(table, set_post_color_matrix, "set_post_color_matrix");
}
