/*
 * Tests that the debug console's postfx colour commands reach the MirokPostFx settings only while
 * the colour curve is on. The tuning lives in the global debug_console_processor, so TearDown
 * resets gray, saturation and contrast to white and the pivot to 0.5 before the HDR fixture tears
 * down. command() appends the nullptr terminator and expects the processor to take the words.
 */
#include "../../gameRender/hdrFixture.h"
#include <gameConsole.h>

namespace
{
class ConsolePostFx : public HdrFixture
{
protected:
  void TearDown() override
  {
    DebugConsoleProcessor &p = debug_console_processor;
    p.grayColor = p.saturationColor = p.contrastColor = Color3(1, 1, 1);
    p.contrastPivot = 0.5f;
    HdrFixture::TearDown();
  }
  static void command(std::vector<const char *> words)
  {
    int argc = int(words.size());
    words.push_back(nullptr);
    EXPECT_TRUE(debug_console_processor.processCommand(words.data(), argc));
  }
};
} // namespace

// The tuning reaches the HDR effect only while the colour curve is on; meanwhile it waits in the
// processor for the next command.
TEST_F(ConsolePostFx, TuningReachesTheHdrEffectWhileTheColourCurveIsOn)
{
  bringUp();
  TestLevelSpec spec;
  // Turns on MirokPostFx and adds an empty hdr block ahead of the default postfx settings.
  spec.gameParamsPostfx = "MirokPostFx{ use:b=yes; }\nhdr{ }\n" + test_level_default_postfx();
  startLevel(spec, true, "graphics{ useHdr:t=\"fake\"; }\n");
  MirokPostFx *fx = mirok_postfx;
  ASSERT_NE(fx, nullptr);
  ASSERT_NE(postfx->colorCurve, nullptr);
  ASSERT_TRUE(postfx->colorCurve->enabled);
  // Byte values are divided by 255: 128 becomes 0.50196 and the fourth value, 64, becomes a pivot
  // of 0.25098.
  command({"postfx_contrast", "255", "128", "0", "64"});
  MirokPostFxSettingsRecord rec = fx->getSettings();
  EXPECT_NEAR(rec.contrastColor.r, 1.f, 1e-5f);
  EXPECT_NEAR(rec.contrastColor.g, 0.50196f, 1e-5f);
  EXPECT_NEAR(rec.contrastColor.b, 0.f, 1e-5f);
  EXPECT_NEAR(rec.contrastPivotColor.r, 0.25098f, 1e-5f);
  EXPECT_EQ(rec.grayColor.r, 1.f) << "the processor's gray goes along";

  // With the curve off, the gray colour is stored in the processor only. It is applied together
  // with the next command once the curve is on again.
  postfx->colorCurve->enabled = false;
  command({"postfx_gray_color", "0", "0", "255"});
  EXPECT_EQ(fx->getSettings().grayColor.r, 1.f) << "curve off: nothing applied";
  postfx->colorCurve->enabled = true;
  command({"postfx_saturation", "255", "0", "255"});
  rec = fx->getSettings();
  EXPECT_EQ(rec.grayColor.r, 0.f) << "the waiting gray with the next command";
  EXPECT_EQ(rec.grayColor.b, 1.f);
  EXPECT_EQ(rec.saturationColor.g, 0.f);
}
