// The mist: its emitter's shell, the pre-warm, the shell following the camera, the texture.
#include "waterFixture.h"
#include <3d/ost_drvTextures.h>
#include <math.h>

namespace
{
// Each case feeds (u, v, w) and checks three things: the normal is a unit vector with z = 1 - 2v,
// the point lies r from the centre, and the passed-in velocity comes back with x zeroed. The radii
// fit r = 50 + 50 * sqrt(w): w = 0 gives 50, w = 0.25 gives 75, w = 1 gives 100.
TEST(MistEmitterShell, PointsLieOnTheShellWithTheirDirectionAsNormal)
{
  MistEmitter e;
  e.centre = Point3(1, 2, 3);
  struct Case
  {
    float u, v, w, r;
  } cases[] = {{0, 0.5f, 0, 50}, {0.25f, 0.5f, 1, 100}, {0.5f, 0, 0.25f, 75}, {0.9f, 0.999f, 0.5f, 50 + 50 * sqrtf(0.5f)}};
  for (const Case &c : cases)
  {
    Point3 p, n, vel(9, 9, 9);
    e.getEmitPoint(p, n, vel, c.u, c.v, c.w);
    float len = sqrtf(n.x * n.x + n.y * n.y + n.z * n.z);
    EXPECT_NEAR(len, 1, 1e-4f);
    EXPECT_NEAR(n.z, 1 - 2 * c.v, 1e-5f);
    Point3 d(p.x - 1, p.y - 2, p.z - 3);
    EXPECT_NEAR(sqrtf(d.x * d.x + d.y * d.y + d.z * d.z), c.r, 1e-3f);
    EXPECT_EQ(vel.x, 0);
  }
  TMatrix tm;
  tm.identity();
  // Row 3 of the matrix is its translation, so the centre should read x = 7; the radius reported
  // is the outer 100.
  tm.m[3][0] = 7;
  e.setParam(HUID_TM, &tm);
  e.setParam(HUID_VELOCITY, &tm); // other ids change nothing
  Point3 c;
  float r = 0;
  e.getEmitterCenter(c, r);
  EXPECT_EQ(c.x, 7);
  EXPECT_EQ(r, 100);
  // The clone must carry the centre set through HUID_TM.
  EmitterObject *copy = e.clone();
  copy->getEmitterCenter(c, r);
  EXPECT_EQ(c.x, 7);
  delete copy;
}

TEST(MistName, EmptyOrNullStoresNone)
{
  set_mist_fx_name("fog");
  EXPECT_STREQ(mist_fx.name.str(), "fog");
  // Passing the stored name's own buffer must keep the name intact rather than clear it.
  set_mist_fx_name(mist_fx.name.str());
  EXPECT_STREQ(mist_fx.name.str(), "fog");
  set_mist_fx_name("");
  EXPECT_TRUE(mist_fx.name.empty());
  set_mist_fx_name("fog");
  set_mist_fx_name(nullptr);
  EXPECT_TRUE(mist_fx.name.empty());
}

using Mist = WaterLevel;

// Reads the shell centre through the effect's HUID_EMITTER parameter. (-1, -1, -1) means there is
// no effect or no emitter, a value no test expects.
Point3 mist_centre()
{
  EmitterObject *e = mist_fx.fx ? (EmitterObject *)mist_fx.fx->getParam(HUID_EMITTER, nullptr) : nullptr;
  Point3 c(-1, -1, -1);
  float r = 0;
  if (e)
    e->getEmitterCenter(c, r);
  return c;
}

uint32_t mist_texel(int x, int y)
{
  void *p = nullptr;
  int stride = 0;
  EXPECT_TRUE(((Texture *)mist_fx.tex)->lockimg(&p, stride, 0));
  // The stride is in bytes, so the row is found on a byte pointer before indexing 32-bit texels; a
  // failed lock yields 0.
  uint32_t c = p ? ((const uint32_t *)((const uint8_t *)p + size_t(y) * stride))[x] : 0;
  ((Texture *)mist_fx.tex)->unlockLevel();
  return c;
}

TEST_F(Mist, PrewarmStillAndMovingCamera)
{
  bringUpGame();
  loadWaterLevel(waterSpec());
  ASSERT_NE(mist_fx.fx, nullptr);
  // Loading pre-warms the effect with 51 updates while the shell sits at the origin.
  EXPECT_EQ(mist_fx.updates, 51);
  EXPECT_EQ(mist_centre().x, 0);
  // a camera standing still keeps the shell on itself
  Point3 p(3, 1, -2);
  mist_update_effect(p, 0.1f);
  mist_update_effect(p, 0.1f);
  EXPECT_NEAR(mist_centre().x, 3, 1e-5f);
  EXPECT_NEAR(mist_centre().z, -2, 1e-5f);
  // 2 m/s along x: the shell 6 m ahead
  mist_update_effect(Point3(3.02f, 1, -2), 0.01f);
  EXPECT_NEAR(mist_centre().x, 3.02f + 6, 1e-3f);
  EXPECT_NEAR(mist_centre().y, 1, 1e-5f);
  // no time: no division, the camera itself
  mist_update_effect(Point3(5, 1, -2), 0);
  EXPECT_EQ(mist_centre().x, 5);
  EXPECT_EQ(globalTex("mist_tex"), find_managed_texture_id("mist@tex"));
  // Release must drop the texture both as the global shader variable and under its managed name.
  mist_fx_release();
  EXPECT_EQ(globalTex("mist_tex"), BAD_TEXTUREID);
  EXPECT_EQ(find_managed_texture_id("mist@tex"), BAD_TEXTUREID);
}

TEST_F(Mist, WithoutANameTheTextureIsClearedWhiteEveryFrame)
{
  bringUpGame();
  TestLevelSpec spec = waterSpec();
  spec.waterMist = false;
  loadWaterLevel(spec);
  EXPECT_EQ(mist_fx.fx, nullptr);
  EXPECT_EQ(mist_fx.updates, 0);
  ASSERT_NE(mist_fx.tex, nullptr);
  for (int i = 0; i < 2; i++)
  {
    frame();
    EXPECT_EQ(mist_texel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(mist_texel(300, 200), 0xFFFFFFFFu);
  }
}

TEST_F(Mist, ANamedMistDrawsIntoTheTexture)
{
  bringUpGame();
  loadWaterLevel(waterSpec());
  frame();
  int notWhite = 0, drawn = 0;
  for (int y = 0; y < 256; y += 8)
    for (int x = 0; x < 512; x += 8)
    {
      uint32_t c = mist_texel(x, y);
      notWhite += c != 0xFFFFFFFFu;
      drawn += c != 0;
    }
  EXPECT_EQ(notWhite, 64 * 32);
  EXPECT_GT(drawn, 0);
}
} // namespace
