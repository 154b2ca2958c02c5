/*
 * Exercises the HDR post-effect's settings: the byte layout of the settings record that scripts
 * read, the sun direction helper, the defaults and live fields that a start from empty blocks
 * gives, the colour matrix that applySettings rebuilds from the record, the blur-filter constants
 * written into each pass, and the star rays built from a starGlow block. Each fixture test gets
 * its effect from startHdr. Pass constants are read back with color4, given a pass and a variable
 * id from mirok_vars. Live fields such as starAlphaThreshold sit on the effect and reach the
 * record only through getSettings.
 */
#include "hdrFixture.h"
#include "../../prog/game/gameRender/mirokPostFxVars.h"
#include <3d/ost_texMgr.h>
#include <ioSys/ost_dataBlock.h>
#include <stddef.h>

namespace
{
using HdrSettings = HdrFixture;

// Checks all four channels within 1e-5 and tags any failure with what.
void expect_color4(const Color4 &got, const Color4 &want, const std::string &what)
{
  EXPECT_NEAR(got.r, want.r, 1e-5f) << what;
  EXPECT_NEAR(got.g, want.g, 1e-5f) << what;
  EXPECT_NEAR(got.b, want.b, 1e-5f) << what;
  EXPECT_NEAR(got.a, want.a, 1e-5f) << what;
}

// Checks all twelve entries. Row 3 holds the constant offset, as the contrast-0 case shows, and
// rows 0 to 2 hold the input channels' contributions.
void expect_matrix(const TMatrix &got, const float want[4][3], const std::string &what)
{
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(got.m[r][c], want[r][c], 1e-6f) << what << " [" << r << "][" << c << "]";
}

// The record's layout is the one scripts share: 164 bytes, these fields at these offsets.
TEST(HdrRecord, FieldsSitWhereScriptsReadThem)
{
  typedef MirokPostFxSettingsRecord R;
  // The total size covers the trailing fields too, so any new field or padding change shows up
  // here even when the listed offsets still match.
  EXPECT_EQ(sizeof(R), 164u);
  const struct
  {
    size_t offset, want;
  } FIELDS[] = {{offsetof(R, hueShift), 0}, {offsetof(R, saturationColor), 4}, {offsetof(R, saturation), 16},
    {offsetof(R, grayColor), 20}, {offsetof(R, contrastColor), 32}, {offsetof(R, contrast), 44},
    {offsetof(R, contrastPivotColor), 48}, {offsetof(R, contrastPivot), 60}, {offsetof(R, brightnessColor), 64},
    {offsetof(R, brightness), 76}, {offsetof(R, adaptationMul), 80}, {offsetof(R, adaptationTimeNormToHigh), 96},
    {offsetof(R, glowRadius), 100}, {offsetof(R, starAlphaThreshold), 108}, {offsetof(R, darkThreshold), 116},
    {offsetof(R, volfogMul), 124}, {offsetof(R, volfogColor), 128}, {offsetof(R, sunDir), 140},
    {offsetof(R, useRawSkyMask), 152}, {offsetof(R, volfogFade), 156}, {offsetof(R, volfogMaxAngle), 160}};
  // A failing entry reports only the two numbers, so match it back to the table by its value.
  for (const auto &f : FIELDS)
    EXPECT_EQ(f.offset, f.want);
}

TEST(HdrRecord, SunDirectionFromHorizontalAngleAndElevation)
{
  const struct
  {
    // h and e are in degrees, and x, y, z is the expected unit vector (cos h cos e, sin e, sin h
    // cos e). For h 180 and e 30 that gives x = -cos 30 = -0.866, y = sin 30 = 0.5 and z = 0.
    float h, e, x, y, z;
  } CASES[] = {{0, 0, 1, 0, 0}, {90, 0, 0, 0, 1}, {90, 45, 0, 0.7071068f, 0.7071068f}, {0, 90, 0, 1, 0},
    {180, 30, -0.8660254f, 0.5f, 0}};
  for (const auto &c : CASES)
  {
    Point3 p = mirok_sun_dir(c.h, c.e);
    EXPECT_NEAR(p.x, c.x, 1e-6f) << c.h << "," << c.e;
    EXPECT_NEAR(p.y, c.y, 1e-6f) << c.h << "," << c.e;
    EXPECT_NEAR(p.z, c.z, 1e-6f) << c.h << "," << c.e;
  }
}

// Creation from empty blocks: the defaults, the registered targets, the identity colour matrix;
// applySettings takes a record and its live fields; the colour matrix follows the record.
TEST_F(HdrSettings, DefaultsTargetsAndColourMatrix)
{
  MirokPostFx *fx = startHdr();
  ASSERT_NE(fx, nullptr);
  const MirokPostFxSettingsRecord &s = fx->settings;
  const struct
  {
    const char *what;
    float got, want;
  } VALUES[] = {{"adaptation multiplier", s.adaptationMul, 0.6f}, {"adaptation min", s.adaptationMin, 0.3f},
    {"adaptation max", s.adaptationMax, 2}, {"high to normal", s.adaptationTimeHighToNorm, 5},
    {"normal to high", s.adaptationTimeNormToHigh, 0.2f}, {"glow power", s.glowPower, 1},
    {"glow radius", s.glowRadius, 0.05f}, {"fog range", s.volfogRange, 7}, {"fog mul", s.volfogMul, 1},
    {"fog colour", s.volfogColor.g, 1}, {"saturation", s.saturation, 100}, {"contrast", s.contrast, 100},
    {"brightness", s.brightness, 100}, {"pivot", s.contrastPivot, 50}, {"hue", s.hueShift, 0},
    {"sun x", s.sunDir.x, 0}, {"sun y", s.sunDir.y, 0.7071068f}, {"sun z", s.sunDir.z, 0.7071068f},
    {"live fog fade", fx->volfogFade, 0.005f}, {"live max angle", fx->volfogMaxAngle, 70 * 0.017453292f},
    {"its cosine", fx->volfogMaxAngleCos, 0.3420201f}, {"dark mul", fx->darkMultiplier, 0.5f},
    {"dark threshold", fx->darkThreshold, 0.5f}, {"dark curve", fx->darkCurve, 3},
    {"star threshold", fx->starAlphaThreshold, 0.9f}, {"aspect", fx->screenAspect, 0.75f},
    {"frame factor", fx->frameFactor, -1}, {"adaptation reset", fx->adaptationReset, 1}};
  // The default sun (0, 0.707, 0.707) is the h 90, e 45 case above. The max angle is 70 degrees in
  // radians, and its cached cosine is cos 70° = 0.342.
  for (const auto &v : VALUES)
    EXPECT_NEAR(v.got, v.want, 1e-6f) << v.what;
  EXPECT_FALSE(fx->simpleMode);
  EXPECT_TRUE(fx->useAdaptation);
  EXPECT_TRUE(fx->firstFrame);
  EXPECT_EQ(fx->lowResSize.x, 256);
  // The live fields are not in the record until a script reads it.
  EXPECT_EQ(s.starAlphaThreshold, 0.f);
  // getSettings returns the record with the live fields copied in. That is why the edits below
  // start from getSettings and not from fx->settings: otherwise applySettings would reset the live
  // fields to the record's zeros.
  EXPECT_NEAR(fx->getSettings().starAlphaThreshold, 0.9f, 1e-6f);

  // Every one of these post targets must be registered with the texture manager under its name
  // once the effect starts.
  for (const char *name : {"postfx@prevFrameTex", "postfx@prevFrameLowRes", "postfx@lowresA", "postfx@lowresB",
         "postfx@glowTex", "postfx@skyTex", "postfx@downsample0", "postfx@downsample4", "postfx@curAdaptTex",
         "postfx@lastAdaptTex"})
    EXPECT_NE(find_managed_texture_id(name), BAD_TEXTUREID) << name;
  EXPECT_EQ(fx->getPrevFrameTexId(), find_managed_texture_id("postfx@prevFrameTex"));
  // The post chain's idea of the previous-frame texture must be the same id that the effect holds.
  EXPECT_EQ(postfx->prevFrameTexId(), fx->prevFrameId);

  static const float IDENTITY[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  expect_matrix(fx->colorMatrix, IDENTITY, "defaults");

  // The record is a copy, so nothing changes until applySettings takes it.
  MirokPostFxSettingsRecord rec = fx->getSettings();
  rec.brightness = 50;
  rec.starAlphaThreshold = 0.25f;
  rec.darkMultiplier = 2;
  rec.darkThreshold = 0.75f;
  rec.volfogFade = 0.5f;
  rec.volfogMaxAngle = 1;
  rec.glowPower = 4;
  fx->applySettings(rec);
  // Brightness is a percentage: 100 gives the identity and 50 halves each channel on the diagonal.
  static const float HALF[4][3] = {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, {0, 0, 0}};
  expect_matrix(fx->colorMatrix, HALF, "brightness 50");
  EXPECT_EQ(fx->starAlphaThreshold, 0.25f);
  EXPECT_EQ(fx->darkMultiplier, 2.f);
  EXPECT_EQ(fx->darkThreshold, 0.75f);
  EXPECT_EQ(fx->volfogFade, 0.5f);
  EXPECT_EQ(fx->volfogMaxAngle, 1.f);
  // applySettings derives the cached cosine from the new max angle.
  EXPECT_NEAR(fx->volfogMaxAngleCos, cosf(1), 1e-7f);
  EXPECT_EQ(fx->settings.glowPower, 4.f);
  // glowPower 4 gives a scene scale of 2, its square root. This is the same rule the filter-tap
  // test checks for power above 1.
  EXPECT_EQ(real(fx->glowCurve, mirok_vars.sceneScale), 2.f) << "the glow curve's scene scale follows";

  // Further matrices: saturation 0 leaves the luminance in every channel; contrast 0 the pivot.
  const float L[3] = {0.299f, 0.587f, 0.114f};
  rec.brightness = 100;
  rec.saturation = 0;
  fx->applySettings(rec);
  // With saturation 0, each input channel adds its luminance weight to all three outputs, so red
  // input row 0 is {0.299, 0.299, 0.299}.
  const float GREY[4][3] = {{L[0], L[0], L[0]}, {L[1], L[1], L[1]}, {L[2], L[2], L[2]}, {0, 0, 0}};
  expect_matrix(fx->colorMatrix, GREY, "saturation 0");
  rec.saturation = 100;
  rec.contrast = 0;
  fx->applySettings(rec);
  // With contrast 0, the linear part is zero and every output is the pivot: 50 percent, or 0.5 in
  // the offset row.
  const float PIVOT[4][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0.5f, 0.5f, 0.5f}};
  expect_matrix(fx->colorMatrix, PIVOT, "contrast 0");
  // The combine pass applies pre, then the settings' matrix, then post.
  rec.contrast = 100;
  rec.brightness = 50;
  fx->applySettings(rec);
  fx->preColorMatrix.m[3][0] = 0.2f;
  fx->postColorMatrix.m[1][1] = 0;
  // Row vectors go through pre, then the settings matrix, then post. The pre offset of 0.2 red,
  // halved by brightness 50, gives 0.1. The diagonal becomes 0.5, and post's zero at [1][1]
  // removes the green output.
  const float FINAL[4][3] = {{0.5f, 0, 0}, {0, 0, 0}, {0, 0, 0.5f}, {0.1f, 0, 0}};
  expect_matrix(fx->finalColorMatrix(), FINAL, "pre, settings, post");
}

// The glow, fog and downsample taps.
TEST_F(HdrSettings, FilterTaps)
{
  MirokPostFx *fx = startHdr();
  ASSERT_NE(fx, nullptr);
  // Defaults: fade 1, edge 0.1, power 1, radius 0.05, angle U 45, aspect 0.75.
  const float Q[4] = {0.1886792f, 0.1462264f, 0.1037736f, 0.0613208f};
  for (int i = 0; i < 4; i++)
    EXPECT_NEAR(fx->glowCurveQ[i], Q[i], 1e-6f) << i;
  // The weights are mirrored: weight 0, the outermost tap, gets Q[3], and weight 4, next to the
  // centre, gets Q[0].
  expect_color4(color4(fx->glowBlur[0], mirok_vars.weight[0]), Color4(Q[3], Q[3], Q[3], Q[3]), "glow weight 0");
  expect_color4(color4(fx->glowBlur[0], mirok_vars.weight[4]), Color4(Q[0], Q[0], Q[0], Q[0]), "glow weight 4");
  // Tap 0 lies at the full radius 0.05 along the 45° diagonal, with x also scaled by the aspect:
  // 0.05 × 0.75 × 0.7071 = 0.0265 and 0.05 × 0.7071 = 0.0354.
  expect_color4(color4(fx->glowBlur[0], mirok_vars.texTm[0]), Color4(1, 1, -0.0265165f, 0.0353553f), "glow U tap 0");
  expect_color4(color4(fx->glowBlur[1], mirok_vars.texTm[7]),
    Color4(1, 1, 0.05f * 0.75f * cosf(-135 * 0.017453292f), 0.05f * sinf(-135 * 0.017453292f)), "glow V tap 7");
  // The third glow pass uses four times the radius: -0.0265165 × 4 = -0.106066 and 0.0353553 × 4 =
  // 0.141421.
  expect_color4(color4(fx->glowBlur[2], mirok_vars.texTm[0]), Color4(1, 1, -0.1060660f, 0.1414214f), "glow 4R");

  const struct
  {
    float fade;
    float q[4];
  } FADES[] = {{0, {0.125f, 0.125f, 0.125f, 0.125f}},
    // 1 - (i/4)^2 = 1, 0.9375, 0.75, 0.4375; with the edge 0.1 and normalised.
    {-2, {0.1556420f, 0.1468872f, 0.1206226f, 0.0768482f}}};
  for (const auto &f : FADES)
  {
    // Changing glowFadeK alone does nothing until updateFilterWeights rewrites the pass constants.
    // Fade 0 gives a flat 1/8 per tap, and every case still sums to 0.5 per side.
    fx->glowFadeK = f.fade;
    fx->updateFilterWeights();
    for (int i = 0; i < 4; i++)
      EXPECT_NEAR(fx->glowCurveQ[i], f.q[i], 1e-6f) << "fade " << f.fade << " i " << i;
  }
  // Power above 1 goes in as its square root; better glow spreads evenly and a quarter as wide.
  fx->glowFadeK = 0;
  fx->settings.glowPower = 4;
  fx->updateFilterWeights();
  // With a flat curve and power 4, weight 2 is 0.125 × sqrt(4) = 0.25.
  EXPECT_NEAR(color4(fx->glowBlur[0], mirok_vars.weight[2]).r, 0.25f, 1e-6f);
  fx->betterGlow = true;
  fx->updateFilterWeights();
  // betterGlow gives 0.125 × sqrt(2) in place of 0.125 × 2, and the tap offsets shrink by four.
  EXPECT_NEAR(color4(fx->glowBlur[0], mirok_vars.weight[2]).r, sqrtf(2.f) / 8, 1e-6f);
  EXPECT_NEAR(color4(fx->glowBlur[0], mirok_vars.texTm[0]).b, -0.0265165f / 4, 1e-6f);

  // The fog blur's last weight is 0.005^(8/64) / 8, with 0.005 being the default fog fade.
  EXPECT_NEAR(color4(fx->fogBlur, mirok_vars.weight[0]).r, 0.1150685f, 1e-6f);
  EXPECT_NEAR(color4(fx->fogBlur, mirok_vars.weight[7]).a, powf(0.005f, 8 / 64.f) / 8, 1e-6f);

  const struct
  {
    int step, tap;
    Color4 tm;
  } DOWN[] = {{0, 0, Color4(1, 1, 0, -0.0292969f)}, {0, 7, Color4(1, 1, 0, 0.0292969f)},
    {1, 0, Color4(1, 1, -0.0292969f, 0)}, {2, 0, Color4(1, 1, 0, -0.46875f)}, {3, 3, Color4(1, 1, -0.46875f / 7, 0)}};
  for (const auto &d : DOWN)
    expect_color4(color4(fx->downsampleBlur[d.step], mirok_vars.texTm[d.tap]), d.tm,
      "downsample " + std::to_string(d.step) + " tap " + std::to_string(d.tap));
  // The texsz constants of the second downsample pass come from a 16 by 16 source.
  expect_color4(color4(fx->downsampleBlur[1], mirok_vars.texsz), postfx_texsz_consts(16, 16), "texsz of target 2");
  expect_color4(color4(fx->motionBlur[1], mirok_vars.weight[5]), Color4(0.125f, 0.125f, 0.125f, 0.125f), "motion");
}

// numRays 0 or negative makes no star; a ray block without useCustom keeps only its angle.
TEST_F(HdrSettings, StarRays)
{
  // A negative ray count builds no rays and leaves the star pass with no material.
  MirokPostFx *fx = startHdr("starGlow{ numRays:i=-3; ray01{ angle:r=10; } }");
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->rays.size(), 0u);
  EXPECT_EQ(fx->starCurve.getMat(), nullptr);

  DataBlock blk;
  const char *text = "MirokPostFx{ use:b=yes; starGlow{ numRays:i=2; defaultRayParams{ radius:r=0.1; }\n"
                     "  ray01{ angle:r=30; radius:r=5; power:r=9; fadeK:p3=0, 0, 0; color:c=255, 0, 0, 255; }\n"
                     "  ray02{ useCustom:b=yes; angle:r=90; radius:r=0.2; power:r=4; fadeK:p3=0, 0, 0;"
                     " color:c=255, 0, 0, 255; } } }\nhdr{}\n";
  ASSERT_TRUE(blk.loadFromText(text, int(strlen(text))));
  bind_prev_frame_tex(false); // as every re-initialisation does
  postfx->init(nullptr, &blk, nullptr);
  bind_prev_frame_tex(true);
  // init replaces the effect object, so the pointer is read again from mirok_postfx, not reused
  // from the earlier start.
  fx = mirok_postfx;
  ASSERT_NE(fx, nullptr);
  ASSERT_EQ(fx->rays.size(), 2u);
  EXPECT_NE(fx->starCurve.getMat(), nullptr);
  StarRay *plain = fx->rays[0], *custom = fx->rays[1];
  // ray01 has no useCustom, so only its angle 30 survives. The radius comes from defaultRayParams
  // (0.1), and power and colour stay at their defaults, whatever the block's 5, 9 and red.
  EXPECT_EQ(plain->angle, 30.f);
  EXPECT_NEAR(plain->radius, 0.1f, 1e-7f);
  EXPECT_EQ(plain->power, 1.f);
  EXPECT_EQ(plain->color.g, 1.f);
  expect_color4(color4(plain->blur, mirok_vars.weight[0]), Color4(0.125f, 0.125f, 0.125f, 0.125f), "plain blur");
  // The blur taps reach a quarter of the radius (0.025) at 30°, with x scaled by the aspect: 0.025
  // × cos 30 × 0.75 = 0.01624 and 0.025 × sin 30 = 0.0125.
  expect_color4(color4(plain->blur, mirok_vars.texTm[0]), Color4(1, 1, -0.0162380f, 0.0125f), "plain blur tap 0");
  // The additive weights grow outward from 0.05 at tap 0 to 0.2 at tap 3, and alpha is 0.
  expect_color4(color4(plain->additive, mirok_vars.weight[0]), Color4(0.05f, 0.05f, 0.05f, 0), "plain additive 0");
  expect_color4(color4(plain->additive, mirok_vars.weight[3]), Color4(0.2f, 0.2f, 0.2f, 0), "plain additive 3");
  // The additive taps reach the full radius: 0.1 × cos 30 × 0.75 = 0.0650 and 0.1 × sin 30 = 0.05.
  expect_color4(color4(plain->additive, mirok_vars.texTm[0]), Color4(1, 1, -0.0649519f, 0.05f), "plain additive tap 0");

  EXPECT_EQ(custom->angle, 90.f);
  EXPECT_NEAR(custom->radius, 0.2f, 1e-7f);
  EXPECT_EQ(custom->power, 4.f);
  // Power 4 doubles the flat 1/8 blur weight to 0.25. At 90°, tap 0 is (0, 0.2/4).
  expect_color4(color4(custom->blur, mirok_vars.weight[0]), Color4(0.25f, 0.25f, 0.25f, 0.25f), "custom blur");
  // The custom ray's red colour reaches the additive weights, so only the red channel is nonzero.
  expect_color4(color4(custom->additive, mirok_vars.weight[6]), Color4(0.25f, 0, 0, 0), "custom additive");
  expect_color4(color4(custom->blur, mirok_vars.texTm[0]), Color4(1, 1, 0, 0.05f), "custom blur tap 0");
}
} // namespace
