/*
 * Tests the shader-variable writers for object lighting. The world and local setters write nine
 * harmonic colours and a derived light direction, and the world setter also writes a specular
 * colour. A record marked reduced by a NaN in its last coefficient instead supplies four harmonics
 * and two directional lights. init_object_lighting_vars must run before the setters, and the
 * fixture's dump file decides which variables exist; color4 reads them back.
 */
#include "dynSceneFixture.h"
#include <math.h>

namespace
{
using V4 = std::array<float, 4>;

// Coefficient i holds (k, k/2, -k) with k = i + 1, so every slot has distinct values.
ObjectLighting sh_record()
{
  ObjectLighting l;
  for (int i = 0; i < 9; i++)
    l.coef[i] = Point3(float(i + 1), float(i + 1) * 0.5f, -float(i + 1));
  return l;
}

// Names are in coefficient order, so WORLD_SH[i] and LOCAL_SH[i] receive coef[i].
const char *const WORLD_SH[9] = {"light_sphharm_world_00", "light_sphharm_world_1m1", "light_sphharm_world_10",
  "light_sphharm_world_1p1", "light_sphharm_world_2m2", "light_sphharm_world_2m1", "light_sphharm_world_20",
  "light_sphharm_world_2p1", "light_sphharm_world_2p2"};
const char *const LOCAL_SH[9] = {"light_sphharm_00", "light_sphharm_1m1", "light_sphharm_10", "light_sphharm_1p1",
  "light_sphharm_2m2", "light_sphharm_2m1", "light_sphharm_20", "light_sphharm_2p1", "light_sphharm_2p2"};

class ObjectLightingVarsTest : public DynSceneFixture
{
protected:
  void SetUp() override
  {
    DynSceneFixture::SetUp();
    init_object_lighting_vars();
  }
};

TEST_F(ObjectLightingVarsTest, HarmonicFormWritesNineCoefficientsDirectionAndSpecular)
{
  ObjectLighting l = sh_record();
  set_world_object_lighting(l);
  for (int i = 0; i < 9; i++)
    EXPECT_EQ(color4(WORLD_SH[i]), (V4{float(i + 1), float(i + 1) * 0.5f, -float(i + 1), 1.f})) << WORLD_SH[i];
  // d = -(L(c3), L(c1), L(c2)) with L(c) = 0.299 r + 0.587 g + 0.114 b of (k, k/2, -k).
  auto lum = [](float k) { return 0.299f * k + 0.587f * k * 0.5f - 0.114f * k; };
  // For example, k = 4 gives L = 0.299*4 + 0.587*2 - 0.114*4 = 1.914, the unnormalised first
  // component before negation.
  float d[3] = {-lum(4), -lum(2), -lum(3)};
  float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  V4 dir = color4("light_dir");
  for (int k = 0; k < 3; k++)
    EXPECT_NEAR(dir[k], d[k] / len, 1e-6f);
  EXPECT_EQ(dir[3], 0.f);
  // The expected values are sums over coefficients 1..3, where k = 2, 3, 4; w is 0.
  EXPECT_EQ(color4("light_specular_color"), (V4{2 + 3 + 4, 1 + 1.5f + 2, 2 + 3 + 4, 0}));
  EXPECT_EQ(color4(LOCAL_SH[0]), (V4{0, 0, 0, 0})) << "world only";
}

TEST_F(ObjectLightingVarsTest, NanMarkedRecordWritesFourHarmonicsAndTwoLights)
{
  set_world_object_lighting(sh_record());
  ObjectLighting l{};
  for (int i = 0; i < 4; i++)
    l.coef[i] = Point3(10.f + i, 0, 0);
  l.coef[4] = Point3(1, 2, 3);  // direction 0
  l.coef[5] = Point3(0, -1, 0); // direction 1
  l.coef[6] = Point3(0.5f, 0.25f, 1); // colour 0
  l.coef[7] = Point3(2, 3, 4);       // colour 1
  l.coef[8] = Point3(0, 0, NAN);
  ASSERT_TRUE(l.isReduced());
  set_world_object_lighting(l);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(color4(WORLD_SH[i]), (V4{10.f + i, 0, 0, 1})) << WORLD_SH[i];
  for (int i = 4; i < 9; i++)
    EXPECT_EQ(color4(WORLD_SH[i]), (V4{float(i + 1), float(i + 1) * 0.5f, -float(i + 1), 1.f}))
      << WORLD_SH[i] << " keeps its value";
  EXPECT_EQ(color4("world_lt_dir_0"), (V4{-1, -2, -3, 1})) << "negated";
  EXPECT_EQ(color4("world_lt_dir_1"), (V4{0, 1, 0, 1}));
  EXPECT_EQ(color4("world_lt_color_0"), (V4{0.5f, 0.25f, 1, 1}));
  EXPECT_EQ(color4("world_lt_color_1"), (V4{2, 3, 4, 1}));

  set_local_object_lighting(l);
  EXPECT_EQ(color4("local_lt_dir_0"), (V4{-1, -2, -3, 1}));
  EXPECT_EQ(color4("local_lt_color_1"), (V4{2, 3, 4, 1}));
  // Local harmonic 3 is 10 + 3.
  EXPECT_EQ(color4(LOCAL_SH[3]), (V4{13, 0, 0, 1}));
}

TEST_F(ObjectLightingVarsTest, ZeroCoefficientsGiveZeroDirection)
{
  set_world_object_lighting(sh_record());
  set_world_object_lighting(ObjectLighting{});
  EXPECT_EQ(color4("light_dir"), (V4{0, 0, 0, 0}));
  EXPECT_EQ(color4("light_specular_color"), (V4{0, 0, 0, 0}));
  set_local_object_lighting(sh_record());
  EXPECT_NE(color4("light_dir"), (V4{0, 0, 0, 0})) << "the local setter writes the direction too";
}

TEST_F(ObjectLightingVarsTest, LocalSetterLeavesSpecularAlone)
{
  set_world_object_lighting(ObjectLighting{});
  set_local_object_lighting(sh_record());
  for (int i = 0; i < 9; i++)
    EXPECT_EQ(color4(LOCAL_SH[i])[0], float(i + 1)) << LOCAL_SH[i];
  EXPECT_EQ(color4("light_specular_color"), (V4{0, 0, 0, 0}));
}

class BareDumpLighting : public DynSceneFixture
{
protected:
  const char *dumpFile() override { return "bare.shd"; }
};

TEST_F(BareDumpLighting, WithoutWorldHarmonicsNothingIsWritten)
{
  init_object_lighting_vars();
  ObjectLighting l = sh_record();
  l.coef[8].z = NAN;
  set_world_object_lighting(l);
  set_local_object_lighting(l);
  EXPECT_EQ(color4("light_dir"), (V4{9, 9, 9, 9}));
  EXPECT_EQ(color4("world_lt_dir_0"), (V4{0, 0, 0, 0}));
  // The render-instance variant skips each variable on its own.
  set_world_object_lighting_each(l);
  EXPECT_EQ(color4("world_lt_dir_0"), (V4{-5, -2.5f, 5, 1}));
  EXPECT_NE(color4("light_dir"), (V4{9, 9, 9, 9}));
}

class NoViewPosDump : public DynSceneFixture
{
protected:
  const char *dumpFile() override { return "nopos.shd"; }
};

TEST_F(NoViewPosDump, MissingRequiredVariableIsFatal)
{
  EXPECT_EXIT(init_object_lighting_vars(), ::testing::ExitedWithCode(1),
    ::testing::HasSubstr("Shader variable 'world_view_pos' not found."));
}
} // namespace
