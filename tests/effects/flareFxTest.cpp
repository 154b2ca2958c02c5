/*
 * Tests FlareFxEffect, a single camera-facing quad that is shown, faded or skipped depending on
 * the angle between the flare's shining direction and the view line. load_flare writes a FlareFx
 * blob from flare_rec, flare_camera gives a camera at the origin with identity matrices, and
 * place_flare sets HUID_TM. buildQuad then fills one FxParticle or returns false. The tests cover
 * truncation, angle clamping, the fade table, placement along the view line and parameter queries.
 */
#include "fxTestUtil.h"
#include <fx/ost_flareFx.h>
#include <math.h>

namespace
{
bool load_flare(FlareFxEffect &fx, const FxRec &r)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("FlareFx"), r);
  FxNoRefs cb;
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}

FxRec flare_rec(float inner, float outer, float offset = 0)
{
  FxRec r;
  r.rec("params").set("innerAngle", inner).set("outerAngle", outer).set("cameraOffset", offset).set("size", 0.5);
  // The colour has every bit set, so the expected colours in the cone table show the fade factor
  // alone.
  r.rec("params").set("color", double(0xFFFFFFFFu));
  return r;
}

// The camera at the origin looking along +z; its clip depth is z.
FxCameraFrame flare_camera(const Point3 &forward = Point3(0, 0, 1))
{
  FxCameraFrame cam;
  cam.pos = Point3(0, 0, 0);
  cam.right = Point3(1, 0, 0);
  cam.up = Point3(0, 1, 0);
  cam.forward = forward;
  cam.combined.identity();
  cam.proj.identity();
  return cam;
}

// A flare at (0, 0, z) shining along d (its third axis is −d).
void place_flare(FlareFxEffect &fx, const Point3 &d, float scale = 1, float z = 10)
{
  TMatrix tm;
  tm.identity();
  // Only the first axis is scaled, and the quad's size follows that axis' length.
  tm.m[0][0] = scale;
  tm.m[2][0] = -d.x, tm.m[2][1] = -d.y, tm.m[2][2] = -d.z;
  tm.m[3][2] = z;
  fx.setParam(HUID_TM, &tm);
}
} // namespace

TEST(FlareFx, BlobSizeTruncationAndApertureClamp)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("FlareFx"), flare_rec(10, 20));
  EXPECT_EQ(b.size(), 48u);
  for (size_t n = 0; n < b.size(); n++)
  {
    FlareFxEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  struct Case
  {
    float in, expect;
  } cases[] = {{400, 3.1415927f}, {-10, 0}, {90, 0.7853982f}, {360, 3.1415927f}, {NAN, 0}};
  for (const Case &c : cases)
  {
    FlareFxEffect fx;
    ASSERT_TRUE(load_flare(fx, flare_rec(c.in, c.in)));
    EXPECT_NEAR(fx.par.innerAngle, c.expect, 1e-6f) << c.in;
    EXPECT_NEAR(fx.par.outerAngle, c.expect, 1e-6f) << c.in;
  }
  FxRec bad = flare_rec(1, 2);
  bad.rec("params").version = 2;
  EXPECT_FX_FATAL(
    {
      FlareFxEffect f;
      load_flare(f, bad);
    },
    "unsupported version 2 \\(expected 1\\)\nin prog/commonFx/commonFxGame/FlareFx.cpp:[0-9]+, FlareFxParams::load\\(\\)");
}

TEST(FlareFx, ConeAngleTable)
{
  // inner and outer apertures 40 and 80 degrees: half-angles 20 and 40
  struct Case
  {
    float inner, outer, angleDeg;
    bool drawn;
    uint32_t color;
  } cases[] = {
    {0, 0, 0, false, 0},             // inner = outer: exactly at the angle is not drawn
    {40, 40, 0, true, 0xFFFFFFFF},   // and below it is full
    {40, 40, 19.5f, true, 0xFFFFFFFF},
    {40, 80, 30, true, 0x7F7F7F7F},  // halfway: 255 becomes 127
    {40, 80, 10, true, 0xFFFFFFFF},
    {40, 80, 40.5f, false, 0},
    {0, 360, 179, true, 0x01010101}, // (180 − 179) / 180 of 255
  };
  for (const Case &c : cases)
  {
    FlareFxEffect fx;
    ASSERT_TRUE(load_flare(fx, flare_rec(c.inner, c.outer)));
    // Converts degrees to radians, so the flare's direction lies angleDeg from the camera's
    // forward axis in the xz plane.
    float a = c.angleDeg * 0.017453292f;
    place_flare(fx, Point3(sinf(a), 0, cosf(a)));
    FxParticle q;
    bool drawn = fx.buildQuad(flare_camera(), q);
    EXPECT_EQ(drawn, c.drawn) << c.inner << " " << c.outer << " " << c.angleDeg;
    // The colour is compared only when both the result and the case say the quad is drawn.
    if (drawn && c.drawn)
    {
      EXPECT_EQ(q.color, c.color) << std::hex << q.color;
    }
  }
}

TEST(FlareFx, QuadFacesTheCameraAndMovesTowardIt)
{
  FlareFxEffect fx;
  // Apertures of 90 and 180 put a flare aimed straight at the view well inside the full-colour
  // cone, with cameraOffset 2.
  ASSERT_TRUE(load_flare(fx, flare_rec(90, 180, 2)));
  place_flare(fx, Point3(0, 0, 1), 3);
  FxParticle q;
  ASSERT_TRUE(fx.buildQuad(flare_camera(), q));
  EXPECT_FLOAT_EQ(q.pos.z, 8); // 10 − cameraOffset along the view line
  EXPECT_FLOAT_EQ(q.right.x, 1.5f); // size 0.5 × the first axis' length 3
  EXPECT_FLOAT_EQ(q.up.y, -1.5f);
  // The sort key keeps the flare's own depth of 10, not the moved position of 8.
  EXPECT_FLOAT_EQ(q.sortKey, 10);
  EXPECT_EQ(q.uvRight.x, 1.f);
  // The quad spans the whole texture.
  EXPECT_EQ(q.uvUp.y, 1.f);
  // behind the camera (clip depth not above 0) nothing is built
  place_flare(fx, Point3(0, 0, 1), 3, -5);
  EXPECT_FALSE(fx.buildQuad(flare_camera(), q));
  // the camera within cameraOffset of the flare: skipped
  place_flare(fx, Point3(0, 0, 1), 3, 1.5f);
  EXPECT_FALSE(fx.buildQuad(flare_camera(), q));
  place_flare(fx, Point3(0, 0, 1), 3, 2.5f);
  EXPECT_TRUE(fx.buildQuad(flare_camera(), q));
  // 2.5 minus the offset of 2 leaves 0.5.
  EXPECT_FLOAT_EQ(q.pos.z, 0.5f);
}

TEST(FlareFx, FlareQueryAnswersTheTextureBothWays)
{
  FlareFxEffect fx;
  ASSERT_TRUE(load_flare(fx, flare_rec(10, 20)));
  fx.par.shaderParams.texture = TextureId(0x12345); // not a managed texture: taken back below
  int out = 0;
  // HUID_FLARE_QUERY returns the texture id as the pointer value and also writes it into out when
  // out is not null.
  EXPECT_EQ(fx.getParam(HUID_FLARE_QUERY, &out), (void *)(intptr_t)0x12345);
  EXPECT_EQ(out, 0x12345);
  EXPECT_EQ(fx.getParam(HUID_FLARE_QUERY, nullptr), (void *)(intptr_t)0x12345);
  // The texture is set back to BAD_TEXTUREID before the effect is destroyed.
  fx.par.shaderParams.texture = BAD_TEXTUREID;
  TMatrix tm, back;
  tm.identity();
  tm.m[3][1] = 7;
  fx.setParam(HUID_TM, &tm);
  // HUID_TM copies the transform out and returns nullptr.
  EXPECT_EQ(fx.getParam(HUID_TM, &back), nullptr);
  EXPECT_EQ(back.m[3][1], 7.f);
  // HUID_EMITTER answers nullptr for a flare.
  EXPECT_EQ(fx.getParam(HUID_EMITTER, &back), nullptr);
  std::unique_ptr<EffectObject> c(fx.clone());
  // The clone carries the transform set on the original.
  EXPECT_EQ(static_cast<FlareFxEffect *>(c.get())->tm.m[3][1], 7.f);
}
