#include "hdrFixture.h"
#include "../../prog/game/gameRender/mirokPostFxVars.h"
#include <string.h>
#include <mainScene.h>

namespace
{
using HdrPasses = HdrFixture;
using Log = std::vector<std::string>;

Log hdr_cat(std::initializer_list<Log> parts)
{
  Log out;
  for (const Log &p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Steps of the full mode as the recording device sees them.
const Log LOW_COPY = {"copy:targ>prevLow"};
const Log ADAPT_CLEAR = {"clear:adaptA", "clear:adaptB"};
const Log GLOW = {"draw:lowresA", "draw:lowresB", "draw:glow"};
const Log SHAFTS = {"clear:prev", "draw:prev", "draw:sky", "draw:lowresB", "draw:lowresA"};
const Log COMBINE = {"copy:targ>prev", "draw:back"};
const Log DOWNSAMPLE = {"draw:ds0", "draw:ds1", "draw:ds2", "draw:ds3", "draw:ds4"};

// Simple mode runs only the previous-frame blend, the copy into the previous frame and the
// combine; the blend waits for a previous frame and a factor of at least 0.
TEST_F(HdrPasses, SimpleModeRunsOnlyBlendCopyAndCombine)
{
  MirokPostFx *fx = startHdr("", "", "none", true);
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->simpleMode);
  EXPECT_FALSE(fx->useAdaptation);
  nameHdrSurfaces(fx);
  fx->frameFactor = 0.5f;
  EXPECT_EQ(hdrPass(fx), COMBINE) << "the first frame has no previous one";
  EXPECT_FALSE(fx->firstFrame);
  EXPECT_EQ(fx->time, 0.f);
  EXPECT_EQ(hdrPass(fx), hdr_cat({{"factor:127", "draw:targ"}, COMBINE}));
  EXPECT_EQ(hdrPass(fx, 4), hdr_cat({{"factor:63", "draw:targ"}, COMBINE})) << "0.5 / (time x factor)";
  fx->frameFactor = -1;
  fx->motionAmount = 1;
  fx->afterGlowFadeSpeed = 100;
  EXPECT_EQ(hdrPass(fx), COMBINE);
}

// Full mode: the first adapted frame clears both adaptation textures and does not swap them;
// later frames adapt into the last texture and swap.
TEST_F(HdrPasses, FullModeFramesAndTheAdaptationSwap)
{
  MirokPostFx *fx = startHdr("", "", "fake", true);
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->useAdaptation);
  nameHdrSurfaces(fx);
  EXPECT_EQ(hdrPass(fx), hdr_cat({LOW_COPY, ADAPT_CLEAR, GLOW, SHAFTS, COMBINE, DOWNSAMPLE, {"draw:adaptB"}}));
  EXPECT_EQ(fx->adaptationReset, -1.f);
  EXPECT_EQ(hdrPass(fx), hdr_cat({LOW_COPY, GLOW, SHAFTS, COMBINE, DOWNSAMPLE, {"draw:adaptB"}}))
    << "the first frame kept the pair";
  EXPECT_EQ(hdrPass(fx), hdr_cat({LOW_COPY, GLOW, SHAFTS, COMBINE, DOWNSAMPLE, {"draw:adaptA"}}))
    << "the second frame swapped it";
  // The adaptation's steps: a time over its constant is a full step; a zero constant too.
  EXPECT_NEAR(real(fx->adaptation, mirok_vars.deltaUp), 0.02f / 5, 1e-7f);
  EXPECT_NEAR(real(fx->adaptation, mirok_vars.deltaDown), 0.1f, 1e-7f);
  fx->settings.adaptationTimeNormToHigh = 0;
  hdrPass(fx, 1);
  EXPECT_EQ(real(fx->adaptation, mirok_vars.deltaDown), 1.f);
  EXPECT_NEAR(real(fx->adaptation, mirok_vars.deltaUp), 0.2f, 1e-7f);
}

// After-glow waits for a previous frame, draws with the maximum blend operation, and draws
// nothing once its step reaches 255; the previous-frame blend follows it.
TEST_F(HdrPasses, AfterGlowAndPreviousFrameBlend)
{
  MirokPostFx *fx = startHdr("afterGlowFadeSpeed:r=100;", "useAdaptation:b=no;", "fake", true);
  ASSERT_NE(fx, nullptr);
  EXPECT_FALSE(fx->useAdaptation);
  nameHdrSurfaces(fx);
  fx->frameFactor = 10;
  EXPECT_EQ(hdrPass(fx), hdr_cat({LOW_COPY, GLOW, SHAFTS, COMBINE})) << "first frame";
  // 0.02 s x 100 = step 2; 0.02 x 10 = 0.2: power 0.5.
  EXPECT_EQ(hdrPass(fx), hdr_cat({{"op:5", "draw:targ", "op:1", "factor:127", "draw:targ"}, LOW_COPY, GLOW, SHAFTS,
                           COMBINE}));
  EXPECT_NEAR(real(fx->afterGlow, mirok_vars.power), -2 / 255.f, 1e-7f);
  fx->afterGlowFadeSpeed = 0.1f; // step 0 still darkens by one
  hdrPass(fx);
  EXPECT_NEAR(real(fx->afterGlow, mirok_vars.power), -1 / 255.f, 1e-7f);
  fx->afterGlowFadeSpeed = 12750; // step 255
  fx->frameFactor = -1;
  EXPECT_EQ(hdrPass(fx), hdr_cat({LOW_COPY, GLOW, SHAFTS, COMBINE}));
}

// The sun behind the camera skips the light shafts; the camera motion blur, the better glow and
// the star rays add their passes.
TEST_F(HdrPasses, SunBehindMotionBlurBetterGlowAndStars)
{
  MirokPostFx *fx = startHdr("useBetterGlow:b=yes; sunAzimuth:r=180; sunZenith:r=0; starGlow{ numRays:i=2; }",
    "useAdaptation:b=no;", "fake", true);
  ASSERT_NE(fx, nullptr);
  nameHdrSurfaces(fx);
  fx->motionAmount = 0.5f;
  fx->motionVelocity = Point3(0.01f, 0.02f, 1);
  const Log blur = {"copy:targ>lowresA", "draw:lowresB", "draw:lowresA", "factor:127", "draw:targ"};
  const Log better = {"draw:lowresB", "draw:glow"};
  const Log star = {"draw:sky", "draw:lowresB", "draw:glow", "draw:lowresA", "draw:glow"};
  EXPECT_EQ(hdrPass(fx), hdr_cat({blur, LOW_COPY, GLOW, better, star, COMBINE}));
  // e = 1 / (vz + 1) = 0.5; the first blur's tap 0: h = -3.5 / 64.
  float h = -3.5f / 64, w = powf(0.5f, h);
  Color4 tm = color4(fx->motionBlur[0], mirok_vars.texTm[0]);
  EXPECT_NEAR(tm.r, w, 1e-6f);
  EXPECT_NEAR(tm.b, 0.01f * h + (1 - w) / 2, 1e-6f);
  EXPECT_NEAR(tm.a, -0.02f * h + (1 - w) / 2, 1e-6f);
  EXPECT_NEAR(color4(fx->motionBlur[1], mirok_vars.texTm[7]).g, powf(0.5f, 3.5f / 8), 1e-6f);
  EXPECT_EQ(color4(fx->combine, mirok_vars.volfogScale).a, 0.f) << "no fog";
}

// The light shafts: the sun's place on the screen in the fog taps, the plane's depth from the
// perspective; without one the planes are 0.1 and 1000 and the driver records why.
TEST_F(HdrPasses, LightShaftPlanesAndSunPlace)
{
  MirokPostFx *fx = startHdr("volfogMul:r=2; volfogColor:c=255, 0, 0, 255;", "useAdaptation:b=no;", "fake", true);
  ASSERT_NE(fx, nullptr);
  nameHdrSurfaces(fx);
  game_main_scene.lookAt(Point3(0, 0, 0), Point3(0, 0, 1));
  fx->settings.sunDir = Point3(0, 0, 1); // straight ahead: the screen's centre, full amount
  hdrPass(fx);
  float zn = 0.5f, zf = 200; // the level's planes
  EXPECT_NEAR(real(fx->skyPlane, mirok_vars.z), zf / (zf - zn) * (0.999f * zf - zn), 1e-3f);
  EXPECT_NEAR(real(fx->skyPlane, mirok_vars.w), 0.999f * zf, 1e-4f);
  Color4 tm = color4(fx->fogBlur, mirok_vars.texTm[0]); // second pass, j = 0: f = 1
  EXPECT_NEAR(tm.r, 1, 1e-6f);
  Color4 fog = color4(fx->combine, mirok_vars.volfogScale);
  EXPECT_NEAR(fog.a, 2, 1e-5f);
  EXPECT_NEAR(fog.r, 2, 1e-5f);
  EXPECT_EQ(fog.g, 0.f);
  // The second fog pass with j = 1: f = (1 / 7)^(1/8), centred on the sun at (0.5, 0.5).
  Color4 tm1 = color4(fx->fogBlur, mirok_vars.texTm[1]);
  float f = powf(1 / 7.f, 1 / 8.f);
  EXPECT_NEAR(tm1.r, f, 1e-6f);
  EXPECT_NEAR(tm1.b, 0.5f - f * 0.5f, 2e-3f);
  EXPECT_NEAR(tm1.a, 0.5f - f * 0.5f, 2e-3f);

  // No perspective data: the projection set otherwise.
  game_main_scene.beforeDraw(0, 0);
  TMatrix4 proj;
  proj.identity();
  ASSERT_TRUE(settm(TM_PROJ, proj));
  ASSERT_TRUE(beginscene());
  fx->render(world_renderer->targetTex, world_renderer->targetTexId);
  ASSERT_TRUE(endscene());
  EXPECT_NEAR(real(fx->skyPlane, mirok_vars.z), 1000 / 999.9f * (999 - 0.1f), 1e-2f);
  EXPECT_NEAR(real(fx->skyPlane, mirok_vars.w), 999, 1e-3f);
  EXPECT_EQ(strncmp(get_last_error_text(), "No perspective data available", 29), 0) << get_last_error_text();
}

// Camera motion with the initial factors; nothing without the effect.
TEST_F(HdrPasses, CameraMotion)
{
  TMatrix cam, view;
  cam.identity();
  view.identity();
  postfx_motion_reset(cam);
  cam.m[3][2] = 1;
  postfx_motion_update(cam, view); // no effect: nothing moves
  EXPECT_EQ(postfx_motion.prevPos.z, 0.f);

  MirokPostFx *fx = startHdr("", "", "none");
  ASSERT_NE(fx, nullptr);
  struct Step
  {
    const char *what;
    Point3 move;        // in one act of 0.01 s
    Point3 prevForward; // the previous forward axis
    Point3 v;
    float amount;
  };
  const Step STEPS[] = {
    {"10 m/s forward", Point3(0, 0, 0.1f), Point3(0, 0, 1), Point3(0, 0, 0.05f), 1 / 3.f},
    {"standing", Point3(0, 0, 0), Point3(0, 0, 1), Point3(0, 0, 0), 0},
    {"fast sideways: clamped", Point3(1, 0, 0), Point3(0, 0, 1), Point3(0.07f, 0, 0), 1},
    {"slow sideways", Point3(0.1f, 0, 0), Point3(0, 0, 1), Point3(0.01f, 0, 0), 0.5f},
    {"turning", Point3(0, 0, 0), Point3(0.1f, 0, 0.995f), Point3(-0.015f, 0, 0), 1},
    {"backwards fast", Point3(0, 0, -1), Point3(0, 0, 1), Point3(0, 0, -0.07f), 0.6666667f},
  };
  for (const Step &s : STEPS)
  {
    TMatrix camera;
    camera.identity();
    postfx_motion_reset(camera);
    EXPECT_EQ(fx->motionAmount, 0.f);
    postfx_motion.prevForward = s.prevForward;
    camera.m[3][0] = s.move.x, camera.m[3][1] = s.move.y, camera.m[3][2] = s.move.z;
    TMatrix v;
    tmops::inverse_tm(camera, v);
    postfx_motion_update(camera, v);
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(fx->motionVelocity[i], s.v[i], 1e-6f) << s.what << " axis " << i;
    EXPECT_NEAR(fx->motionAmount, s.amount, 1e-6f) << s.what;
    EXPECT_EQ(postfx_motion.prevPos.z, s.move.z) << s.what;
    EXPECT_EQ(postfx_motion.prevForward.z, 1.f) << s.what;
  }
  postfx_motion_set_thresholds(Point3(0.1f, 0.2f, 0.3f), Point3(0.1f, 0.7f, 0.3f));
  EXPECT_EQ(postfx_motion.thresholdRange.x, 1000000.f);
  EXPECT_NEAR(postfx_motion.thresholdRange.y, 2, 1e-5f);
  EXPECT_EQ(postfx_motion.thresholdRange.z, 1000000.f);
  EXPECT_EQ(postfx_motion.thresholdMin.y, 0.2f);
}
} // namespace
