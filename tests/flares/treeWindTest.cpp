/*
 * Tests the tree wind module. init_tree_wind reads a seed and rocking and rustling parameters from
 * an optional DataBlock, falling back to defaults. update_tree_wind steps four slots of two
 * oscillators each, drawing one random target per oscillator from a linear congruential seed.
 * set_tree_wind_shader_vars writes each slot's rotation, in camera axes, into global shader
 * variables. The fixture loads a shader dump from wind_desc so that those variables exist.
 */
#include "../shaders/shTestUtil.h"
#include "flaresTestUtil.h"
#include <ioSys/ost_dataBlock.h>
#include <scene/ost_treeWind.h>
#include <shaders/ost_shaderVars.h>
#include <math.h>
#include <string.h>

namespace
{
void blk_from(DataBlock &b, const char *text) { ASSERT_TRUE(b.loadFromText(text, int(strlen(text)))); }

// The dump's globals: every wind variable but slot 3's Y.
ShdDesc wind_desc()
{
  // Eleven windMatrix X/Y/Z globals (all but 3Y) start at 9 so that every checked value must have
  // been overwritten; windMatrix1W is an extra global.
  ShdDesc d;
  for (int i = 1; i <= 4; i++)
    for (char a : {'X', 'Y', 'Z'})
      if (!(i == 3 && a == 'Y'))
        d.globals.push_back({"windMatrix" + std::to_string(i) + a, SHVT_COLOR4, {9, 9, 9, 9}});
  d.globals.push_back({"windMatrix1W", SHVT_COLOR4});
  d.regCount = 4;
  return d;
}

class TreeWindTest : public ShaderDumpTest
{
protected:
  void SetUp() override
  {
    ShaderDumpTest::SetUp();
    ASSERT_TRUE(load(wind_desc()));
    look_along_z();
  }
  void expectVar(const char *name, float x, float y, float z)
  {
    float c[4] = {};
    ASSERT_TRUE(get_global_shader_color4(find_shader_var_id(name), c)) << name;
    EXPECT_NEAR(c[0], x, 1e-6f) << name;
    EXPECT_NEAR(c[1], y, 1e-6f) << name;
    EXPECT_NEAR(c[2], z, 1e-6f) << name;
    EXPECT_EQ(c[3], 0) << name;
  }
};

TEST_F(TreeWindTest, MissingSettingsGiveTheDefaults)
{
  init_tree_wind(nullptr);
  EXPECT_EQ(tree_wind.seed, 12345u);
  const TreeWindParams &rock = tree_wind.params[TREE_WIND_ROCKING], &rust = tree_wind.params[TREE_WIND_RUSTLING];
  EXPECT_EQ(rock.amp, 0.05f);
  EXPECT_EQ(rock.pk, 1);
  EXPECT_EQ(rock.ik, 0);
  EXPECT_EQ(rock.dk, 0.05f);
  EXPECT_EQ(rust.amp, 0.2f);
  EXPECT_EQ(rust.dk, 0.05f);

  DataBlock b;
  blk_from(b, "seed:i=7\nrustling{ amp:r=0.5; ik:r=0.25; }\n");
  init_tree_wind(&b);
  EXPECT_EQ(tree_wind.seed, 7u);
  EXPECT_EQ(tree_wind.params[TREE_WIND_ROCKING].amp, 0.05f);
  EXPECT_EQ(tree_wind.params[TREE_WIND_RUSTLING].amp, 0.5f);
  EXPECT_EQ(tree_wind.params[TREE_WIND_RUSTLING].ik, 0.25f);
  EXPECT_EQ(tree_wind.params[TREE_WIND_RUSTLING].pk, 1);
}

TEST_F(TreeWindTest, FirstDrawFromTheDefaultSeed)
{
  init_tree_wind(nullptr);
  update_tree_wind(0.05f);
  // After the first draw (slot 1's rocking oscillator) the seed was 3554416254 and r = 21468.
  uint32_t seed = 12345u * 1103515245u + 12345u;
  EXPECT_EQ(seed, 3554416254u);
  EXPECT_EQ((seed >> 16) & 0x7FFF, 21468u);
  const TreeWindOscillator &o = tree_wind.osc[0][TREE_WIND_ROCKING];
  // target = (2r − 32768) x amp / 32768 = 10168 / 32768 x 0.05 ≈ 0.0155151.
  EXPECT_NEAR(o.target, 0.0155151f, 1e-7f);
  EXPECT_EQ(o.angle, 0);
  EXPECT_NEAR(o.velocity, 0.05f * 0.0155151f, 1e-8f); // pk x dt x target from rest
  for (int i = 1; i < 8; i++)
    seed = seed * 1103515245u + 12345u;
  EXPECT_EQ(tree_wind.seed, seed) << "eight oscillators draw one number each";
}

TEST_F(TreeWindTest, OscillatorsFollowTheDampedWalk)
{
  DataBlock b;
  blk_from(b, "seed:i=1\nrocking{ amp:r=0.5; pk:r=2; ik:r=0.5; dk:r=0.25; }\n");
  init_tree_wind(&b);
  uint32_t seed = 1;
  float angle = 0, target = 0, velocity = 0;
  const float steps[] = {0.02f, 0.05f, 0.1f, 0.03f};
  for (float dt : steps)
  {
    update_tree_wind(dt);
    seed = seed * 1103515245u + 12345u;
    // Same target formula as above, with amp 0.5.
    float t = (2 * int((seed >> 16) & 0x7FFF) - 32768) * 0.5f / 32768;
    float d = target - angle;
    // velocity += pk x dt x (ik x (2d − velocity x dt) − dk x velocity + (target − angle)), using
    // the old target in d; angle then advances by the old velocity.
    float v = velocity + 2 * dt * (0.5f * (2 * d - velocity * dt) - 0.25f * velocity + (t - angle));
    angle += velocity * dt;
    target = t;
    velocity = v;
    for (int k = 1; k < 8; k++)
      seed = seed * 1103515245u + 12345u;
    const TreeWindOscillator &o = tree_wind.osc[0][TREE_WIND_ROCKING];
    EXPECT_FLOAT_EQ(o.angle, angle) << dt;
    EXPECT_FLOAT_EQ(o.target, target) << dt;
    EXPECT_FLOAT_EQ(o.velocity, velocity) << dt;
  }
}

TEST_F(TreeWindTest, LongStepsAreTakenAsATenthOfASecond)
{
  DataBlock b;
  blk_from(b, "seed:i=77\n");
  init_tree_wind(&b);
  for (int i = 0; i < 5; i++)
    update_tree_wind(0.1f);
  TreeWind shortSteps = tree_wind;
  init_tree_wind(&b);
  for (int i = 0; i < 5; i++)
    update_tree_wind(0.5f);
  // Five steps of 0.5 give the same state as five of 0.1, because each step is capped at a tenth
  // of a second.
  EXPECT_EQ(memcmp(&shortSteps.osc, &tree_wind.osc, sizeof(tree_wind.osc)), 0);
  EXPECT_EQ(shortSteps.seed, tree_wind.seed);
}

TEST_F(TreeWindTest, ZeroAmplitudeStaysAtRest)
{
  DataBlock b;
  blk_from(b, "rocking{ amp:r=0; }\nrustling{ amp:r=0; }\n");
  init_tree_wind(&b);
  // With amp 0 every target is 0, so no oscillator leaves rest.
  for (int i = 0; i < 20; i++)
    update_tree_wind(0.1f);
  for (auto &slot : tree_wind.osc)
    for (const TreeWindOscillator &o : slot)
    {
      EXPECT_EQ(o.angle, 0);
      EXPECT_EQ(o.target, 0);
      EXPECT_EQ(o.velocity, 0);
    }
}

TEST_F(TreeWindTest, VelocityAboveOneResetsTheOscillator)
{
  // pk 1000: the first step gives a velocity of 100 x target (0.31 for slot 1's rocking draw).
  DataBlock b;
  blk_from(b, "rocking{ amp:r=1; pk:r=1000; }\n");
  init_tree_wind(&b);
  update_tree_wind(0.1f);
  const TreeWindOscillator &o = tree_wind.osc[0][TREE_WIND_ROCKING];
  // A velocity above 1 zeroes angle, target and velocity of that oscillator only.
  EXPECT_EQ(o.angle, 0);
  EXPECT_EQ(o.target, 0);
  EXPECT_EQ(o.velocity, 0);
  const TreeWindOscillator &r = tree_wind.osc[0][TREE_WIND_RUSTLING];
  EXPECT_NE(r.target, 0) << "the rustling oscillator keeps its motion";
}

TEST_F(TreeWindTest, MatricesAreWrittenInCameraAxes)
{
  init_tree_wind(nullptr);
  for (int i = 0; i < 4; i++)
    for (int a = 0; a < 3; a++)
    {
      // The shader-variable id for slot 3's Y (indices [2][1]) is negative because the dump lacks
      // it.
      bool missing = i == 2 && a == 1;
      EXPECT_EQ(tree_wind.varId[i][a] >= 0, !missing) << i << " " << a;
    }

  // Camera right +z, up +y, forward -x; slot 2 rocked a quarter turn, slot 4 rustled one.
  set_current_view(Point3(5, 5, 5), Point3(0, 0, 1), Point3(0, 1, 0), Point3(-1, 0, 0));
  // Angles are set directly, without update, so that the rows written are known exactly.
  tree_wind.osc[1][TREE_WIND_ROCKING].angle = float(M_PI / 2);
  tree_wind.osc[3][TREE_WIND_RUSTLING].angle = float(M_PI / 2);
  set_tree_wind_shader_vars();

  // At rest: X = right, Y = up, Z = -forward.
  expectVar("windMatrix1X", 0, 0, 1);
  expectVar("windMatrix1Y", 0, 1, 0);
  expectVar("windMatrix1Z", 1, 0, 0);
  // Rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
  expectVar("windMatrix2X", 0, -1, 0);
  expectVar("windMatrix2Y", 0, 0, 1);
  expectVar("windMatrix2Z", 1, 0, 0);
  // Slot 3 lacks Y: X and Z are still written.
  expectVar("windMatrix3X", 0, 0, 1);
  expectVar("windMatrix3Z", 1, 0, 0);
  // Rows (0, 0, 1), (0, 1, 0), (-1, 0, 0).
  expectVar("windMatrix4X", -1, 0, 0);
  expectVar("windMatrix4Y", 0, 1, 0);
  expectVar("windMatrix4Z", 0, 0, 1);
}
} // namespace
