#include "hdrFixture.h"
#include <bindSquirrel/ost_sqBind.h>

namespace
{
// The script host with the post effects' table, over the generated level's chain.
class HdrScript : public HdrFixture
{
protected:
  void SetUp() override
  {
    HdrFixture::SetUp();
    SquirrelVM::init();
    register_sq_math();
    bind_postfx();
  }
  void TearDown() override
  {
    shutdown_script_system();
    HdrFixture::TearDown();
  }
  static SquirrelRef run(const std::string &code)
  {
    return SquirrelVM::runScript(SquirrelVM::compileBuffer(code.c_str(), "hdrTest"));
  }
  static float f(const std::string &expr) { return run("return " + expr + ";").toFloat(); }
  static bool b(const std::string &expr) { return run("return " + expr + ";").toBool(); }
  // The error a statement raises ("" for none).
  static std::string err(const std::string &code)
  {
    SquirrelRef r = run("try { " + code +
                        "; } catch (e) { return typeof e == \"string\" ? e : \"<\" + typeof e + \">\"; } return \"\";");
    return r.toString() ? r.toString() : "<none>";
  }
};

// Without the chain every getter answers its default, every setter does nothing, and
// get_mirok_settings hands out zeros until an effect has given a record.
TEST_F(HdrScript, WithoutTheEffects)
{
  EXPECT_EQ(postfx, nullptr);
  EXPECT_EQ(f("postfx.getColorCurveFx().contrastZero"), 0.5f);
  EXPECT_EQ(f("postfx.getColorCurveFx().saturation.g"), 1.f);
  EXPECT_EQ(f("postfx.getOldTvScale()"), 0.f);
  EXPECT_EQ(f("postfx.getFilmScale()"), 0.f);
  EXPECT_FALSE(b("postfx.getShowAlpha()"));
  EXPECT_FALSE(b("postfx.getUseAdaptation()"));
  EXPECT_EQ(err("postfx.setShowAlpha(true); postfx.setUseAdaptation(true); postfx.setMotionBlurFrameK(1);"
                "postfx.setAfterGlowFadeSpeed(2); postfx.setOldTvScale(1); postfx.setFilmScale(1);"
                "postfx.set_mirok_settings(MirokPostFxSettings()); postfx.set_pre_color_matrix(TMatrix());"
                "postfx.setColorCurveFx(postfx.getColorCurveFx(), true)"),
    "");
  EXPECT_EQ(f("postfx.get_mirok_settings().brightness"), 0.f);
  EXPECT_EQ(f("postfx.get_mirok_settings().sunDir.y"), 0.f);
  EXPECT_FALSE(b("postfx.get_mirok_settings().useRawSkyMask"));
}

// Argument checks: classes must be instances of their class, bools bools, numbers numbers; a
// method on something else than an instance.
TEST_F(HdrScript, ArgumentChecks)
{
  const char *const BAD[] = {"postfx.setShowAlpha(1)", "postfx.setShowAlpha(null)", "postfx.setUseAdaptation(\"yes\")",
    "postfx.setMotionBlurFrameK(\"x\")", "postfx.setMotionBlurFrameK(true)", "postfx.set_mirok_settings(Point3())",
    "postfx.set_mirok_settings(postfx.getColorCurveFx())", "postfx.setColorCurveFx(postfx.getColorCurveFx(), 1)",
    "postfx.setMotionBlurSpeedK(Point3(), 1)", "postfx.setMotionBlurSpeedK(Point3(), 1, \"y\")",
    "postfx.setMotionBlurThresholds(Point3(), 5)", "postfx.set_post_color_matrix(Point3())",
    "MirokPostFxSettings().setSunDir(1, \"e\")"};
  for (const char *code : BAD)
    EXPECT_EQ(err(code), "Incorrect function argument") << code;
  EXPECT_EQ(err("local f = MirokPostFxSettings.setSunDir; f.call(5, 1, 2)"), "the object is not a class instance");
  EXPECT_EQ(err("postfx.setMotionBlurFrameK(1); postfx.setMotionBlurFrameK(2.5); postfx.setShowAlpha(false)"), "");
}

// The camera-motion factors are process-wide and need no effect.
TEST_F(HdrScript, CameraMotionFactors)
{
  run("postfx.setMotionBlurSpeedK(Point3(1, 2, 3), 0.5, 0.25);"
      "postfx.setMotionBlurThresholds(Point3(0.1, 0.2, 0.3), Point3(0.1, 0.7, 0.3));"
      "postfx.setMotionBlurSpeedLimit(Point3(4, 5, 6));");
  EXPECT_EQ(postfx_motion.speedK.z, 3.f);
  EXPECT_EQ(postfx_motion.rotK[0], 0.5f);
  EXPECT_EQ(postfx_motion.rotK[1], 0.25f);
  EXPECT_EQ(postfx_motion.thresholdRange.x, 1000000.f);
  EXPECT_NEAR(postfx_motion.thresholdRange.y, 2, 1e-5f);
  EXPECT_EQ(postfx_motion.speedLimit.y, 5.f);
}

// Simple mode keeps adaptation off whatever the script asks; the settings travel through a
// script instance and back, with the live values put in.
TEST_F(HdrScript, SimpleModeAdaptationAndSettingsRoundTrip)
{
  MirokPostFx *fx = startHdr("", "", "none");
  ASSERT_NE(fx, nullptr);
  run("postfx.setUseAdaptation(true)");
  EXPECT_FALSE(b("postfx.getUseAdaptation()"));
  run("postfx.setShowAlpha(true); postfx.setMotionBlurFrameK(0.25); postfx.setAfterGlowFadeSpeed(3)");
  EXPECT_TRUE(fx->showAlpha);
  EXPECT_TRUE(b("postfx.getShowAlpha()"));
  EXPECT_EQ(fx->frameFactor, 0.25f);
  EXPECT_EQ(fx->afterGlowFadeSpeed, 3.f);

  EXPECT_NEAR(f("postfx.get_mirok_settings().volfogRange"), 7, 1e-6f);
  run("local s = postfx.get_mirok_settings(); s.brightness = 50; s.hueShift = 0; s.glowPower = 0.5;"
      "s.setSunDir(90, 0); s.useRawSkyMask = true; s.brightnessColor = Color3(1, 1, 0.5);"
      "postfx.set_mirok_settings(s)");
  EXPECT_EQ(fx->settings.brightness, 50.f);
  EXPECT_EQ(fx->settings.glowPower, 0.5f);
  EXPECT_TRUE(fx->settings.useRawSkyMask);
  EXPECT_NEAR(fx->settings.sunDir.z, 1, 1e-6f);
  EXPECT_NEAR(fx->colorMatrix.m[2][2], 0.25f, 1e-6f);
  // The record carries the live values (the star threshold among them) that have no member.
  EXPECT_NEAR(fx->starAlphaThreshold, 0.9f, 1e-6f);
  // A copy: changing the instance changes nothing until it is set.
  run("::t_s <- postfx.get_mirok_settings(); ::t_s.brightness = 10;");
  EXPECT_EQ(fx->settings.brightness, 50.f);
  run("local m = TMatrix(); m.identity(); m[3] = Point3(0.5, 0, 0); postfx.set_pre_color_matrix(m)");
  EXPECT_EQ(fx->preColorMatrix.m[3][0], 0.5f);

  // Without the effect the last record handed out comes back.
  world_renderer->destroy();
  EXPECT_EQ(mirok_postfx, nullptr);
  EXPECT_EQ(f("postfx.get_mirok_settings().brightness"), 50.f);
  EXPECT_FALSE(b("postfx.getUseAdaptation()"));
}

// Full mode: adaptation follows the script unless the user switched it off.
TEST_F(HdrScript, FullModeAdaptationFollowsTheUserSwitch)
{
  MirokPostFx *fx = startHdr("", "", "fake");
  ASSERT_NE(fx, nullptr);
  EXPECT_TRUE(b("postfx.getUseAdaptation()"));
  run("postfx.setUseAdaptation(false)");
  EXPECT_FALSE(fx->useAdaptation);
  run("postfx.setUseAdaptation(true)");
  EXPECT_TRUE(fx->useAdaptation);
  mirok_user_adaptation = false;
  run("postfx.setUseAdaptation(true)");
  EXPECT_FALSE(b("postfx.getUseAdaptation()"));
}

// The colour curve's values through ColorCurveFxMode.
TEST_F(HdrScript, ColourCurveValues)
{
  bringUp();
  TestLevelSpec spec;
  startLevel(spec);
  ASSERT_NE(postfx->colorCurve, nullptr);
  run("local m = ColorCurveFxMode(); m.grayColor = Color3(0.5, 0.25, 1); m.saturation = Color3(2, 2, 2);"
      "m.contrast = Color3(1, 1, 3); m.contrastZero = 0.75; postfx.setColorCurveFx(m, true)");
  EXPECT_EQ(color_curve.current.gray.g, 0.25f);
  EXPECT_EQ(color_curve.current.contrast.b, 3.f);
  EXPECT_EQ(color_curve.current.centre, 0.75f);
  EXPECT_EQ(f("postfx.getColorCurveFx().saturation.r"), 2.f);
  EXPECT_EQ(f("postfx.getColorCurveFx().contrastZero"), 0.75f);
  run("postfx.setFilmScale(0.5); postfx.setOldTvScale(0.25)");
  EXPECT_EQ(f("postfx.getFilmScale()"), 0.5f);
  EXPECT_EQ(postfx->oldTv->tvScale, 0.25f);
}
} // namespace
