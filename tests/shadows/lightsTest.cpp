#include "../game/gameShaderDump.h"
#include <dynLights.h>
#include <gameWorld/ost_levelLighting.h>
#include <3d/ost_drvCaps.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_frustum.h>
#include <shaders/ost_shaderVars.h>
#include <gtest/gtest.h>
#include <string>

namespace
{
// The game's "ps30" dump parsed (variables only: no driver) and the lights started as on a
// shader model 3.0 card.
class OmniLights : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::string err;
    ASSERT_TRUE(load_game_shader_dump(dump, err, {}, "ps30")) << err;
    dyn_lights.enabled = true;
    dyn_lights_init(DRV_PS_2_0 | DRV_PS_3_0, 7, nullptr);
    ASSERT_TRUE(dyn_lights.supported);
    // A camera at the origin looking along +z, 90 degrees wide, planes 1 and 100.
    TMatrix4 proj = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 100.f / 99.f, 1}, {0, 0, -100.f / 99.f, 0}}};
    frustum.construct(proj);
  }
  void TearDown() override
  {
    dyn_lights_init(0, 0, nullptr);
    release_shader_dump();
  }
  int count()
  {
    int n = -1;
    EXPECT_TRUE(get_global_shader_int(find_shader_var_id("omni_lights_count"), n));
    return n;
  }
  Color4 var(const char *name)
  {
    float v[4] = {-1, -1, -1, -1};
    EXPECT_TRUE(get_global_shader_color4(find_shader_var_id(name), v)) << name;
    return Color4(v[0], v[1], v[2], v[3]);
  }
  std::vector<uint8_t> dump;
  Frustum frustum;
};

const Color3 WHITE(1, 1, 1);

TEST_F(OmniLights, AFifthLightReplacesTheDimmestFarthestHiddenLightBeforeAnyVisibleOne)
{
  // Slots 0 and 1 in view, 2 and 3 behind the camera (hidden after a frame).
  int k0 = dyn_lights_add(Color3(0.1f, 0.1f, 0.1f), Point3(0, 0, 10), 1);
  int k1 = dyn_lights_add(Color3(0.1f, 0.1f, 0.1f), Point3(0, 0, 40), 1);
  int k2 = dyn_lights_add(Color3(0.5f, 0.5f, 0.5f), Point3(0, 0, -30), 1);
  int k3 = dyn_lights_add(Color3(0.5f, 0.5f, 0.5f), Point3(0, 0, -60), 1);
  dyn_lights_set_shader_vars(Point3(0, 0, 0), frustum);
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(dyn_lights.lights[0].visible && dyn_lights.lights[1].visible);
  EXPECT_FALSE(dyn_lights.lights[2].visible || dyn_lights.lights[3].visible);

  // Scores: luminance / distance: slot 2 0.5/30, slot 3 0.5/60 (the lowest of the hidden ones).
  int k4 = dyn_lights_add(WHITE, Point3(1, 1, 5), 2);
  EXPECT_GT(k4, 0);
  EXPECT_EQ(dyn_lights.keys[3], k4);
  EXPECT_EQ(dyn_lights.used, 4);
  // Then the other hidden one, then the visible ones (the farther dim one first).
  int k5 = dyn_lights_add(WHITE, Point3(2, 1, 5), 2);
  EXPECT_EQ(dyn_lights.keys[2], k5);
  // k4 and k5 are visible now (just added) and of priority 2: the visible priority-1 lights go.
  int k6 = dyn_lights_add(WHITE, Point3(3, 1, 5), 2);
  EXPECT_EQ(dyn_lights.keys[1], k6);
  int k7 = dyn_lights_add(WHITE, Point3(4, 1, 5), 2);
  EXPECT_EQ(dyn_lights.keys[0], k7);
  // Nothing of lower priority is left: equal priority replaces the lowest score, lower gets -1.
  EXPECT_EQ(dyn_lights_add(WHITE, Point3(5, 1, 5), 1), -1);
  EXPECT_GT(dyn_lights_add(WHITE, Point3(5, 1, 5), 2), 0);
  EXPECT_EQ(dyn_lights.used, 4);
  for (int k : {k0, k1, k2, k3})
  {
    EXPECT_FALSE(dyn_lights_remove(k)) << "replaced key " << k << " finds no slot";
  }
}

TEST_F(OmniLights, PickReplaceTable)
{
  dyn_lights_add(Color3(1, 0, 0), Point3(0, 0, 10), 2);  // score 0.299 / 10
  dyn_lights_add(Color3(0, 1, 0), Point3(0, 0, 10), 3);  // 0.587 / 10
  dyn_lights_add(Color3(0, 0, 1), Point3(0, 0, 0.5f), 2); // 0.114 / 1 (distance raised to 1)
  dyn_lights_add(Color3(1, 1, 1), Point3(0, 0, 50), 1);  // 1 / 50
  struct Case
  {
    int p;
    bool visible;
    int slot;
  } cases[] = {{0, true, -1}, {1, true, 3}, {2, true, 3}, {3, true, 3}, {4, true, 3}, {1, false, -1}};
  for (const Case &c : cases)
    EXPECT_EQ(dyn_lights_pick_replace(c.p, c.visible), c.slot) << "p " << c.p;
  // Without the priority-1 light: priority 2 takes the lowest score of the equal ones.
  dyn_lights_remove(dyn_lights.keys[3]);
  EXPECT_EQ(dyn_lights_pick_replace(2, true), 0);
  EXPECT_EQ(dyn_lights_pick_replace(3, true), 0);
  dyn_lights.lights[2].color = Color3(0.01f, 0, 0);
  EXPECT_EQ(dyn_lights_pick_replace(2, true), 2);
}

TEST_F(OmniLights, ABlackLightKeepsItsSlotAndNeverReachesTheShaders)
{
  int black = dyn_lights_add(Color3(0, 0, 0), Point3(0, 0, 5), 1);
  int red = dyn_lights_add(Color3(1, 0, 0), Point3(1, 2, 20), 1);
  dyn_lights_set_shader_vars(Point3(0, 0, 0), frustum);
  EXPECT_EQ(count(), 1);
  Color4 p0 = var("omni_light_pos0"), c0 = var("omni_light_col0"), c1 = var("omni_light_col1");
  EXPECT_EQ(p0.r, 1);
  EXPECT_EQ(p0.g, 2);
  EXPECT_EQ(p0.b, 20);
  EXPECT_EQ(p0.a, 0);
  EXPECT_EQ(c0.r, 1);
  EXPECT_EQ(c1.r, 0);
  EXPECT_EQ(dyn_lights.used, 2);
  EXPECT_FALSE(dyn_lights.lights[0].visible);
  EXPECT_GT(black, 0);
  EXPECT_GT(red, 0);
  // Recoloured, it reaches them.
  dyn_lights_update(Color3(0, 0, 2), Point3(0, 0, 5), black);
  dyn_lights_set_shader_vars(Point3(0, 0, 0), frustum);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(var("omni_light_col0").b, 2);
}

TEST_F(OmniLights, WithDynlightOffEveryFrameSetsTheCountToZero)
{
  DataBlock graphics;
  graphics.setBool("dynlight", false);
  dyn_lights_init(DRV_PS_2_0 | DRV_PS_3_0, 7, &graphics);
  EXPECT_FALSE(dyn_lights.enabled);
  dyn_lights_add(WHITE, Point3(0, 0, 5), 1);
  for (int frame = 0; frame < 3; frame++)
  {
    set_global_shader_int(find_shader_var_id("omni_lights_count"), 7);
    dyn_lights_set_shader_vars(Point3(0, 0, 0), frustum);
    EXPECT_EQ(count(), 0);
  }
  release_level_lighting();
  dyn_lights_export();
  EXPECT_EQ(levelLights.size(), 0);
  dyn_lights.enabled = true;
}

TEST_F(OmniLights, KeysStartAgainAtOneAfter65534Additions)
{
  int last = 0;
  for (int i = 0; i < 65534; i++)
  {
    last = dyn_lights_add(WHITE, Point3(0, 0, 5), 1);
    ASSERT_GT(last, 0);
    ASSERT_TRUE(dyn_lights_remove(last));
  }
  EXPECT_EQ(last, 65534);
  EXPECT_EQ(dyn_lights_add(WHITE, Point3(0, 0, 5), 1), 1);
}

TEST_F(OmniLights, UnknownOrStaleKeysChangeNothing)
{
  int a = dyn_lights_add(WHITE, Point3(0, 0, 5), 1);
  int b = dyn_lights_add(Color3(0.5f, 0.5f, 0.5f), Point3(0, 0, 6), 1);
  EXPECT_TRUE(dyn_lights_remove(a));
  for (int key : {a, 0, -1, 999, 0xFFFF, 0x10001})
  {
    EXPECT_FALSE(dyn_lights_remove(key)) << key;
    dyn_lights_update(Color3(9, 9, 9), Point3(9, 9, 9), key);
  }
  EXPECT_EQ(dyn_lights.used, 1);
  EXPECT_EQ(dyn_lights.lights[1].color.r, 0.5f);
  EXPECT_TRUE(dyn_lights_remove(b));
  EXPECT_EQ(dyn_lights.used, 0);
}

TEST_F(OmniLights, ExportAppendsEveryUsedLightWithThePriorityThreeFlag)
{
  dyn_lights_add(Color3(1, 0, 0), Point3(1, 0, 0), 3);
  dyn_lights_add(Color3(0, 1, 0), Point3(2, 0, 0), 2);
  release_level_lighting();
  add_level_light(Point3(0, 0, 0), Point3(0, 0, 0), 0);
  dyn_lights_export();
  const Tab<LevelLight> &list = levelLights;
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[1].kind, 1);
  EXPECT_EQ(list[1].pos.x, 1);
  EXPECT_EQ(list[2].kind, 0);
  EXPECT_EQ(list[2].color.y, 1);
  release_level_lighting();
}

// Below pixel shader 2.0, or with a dump of the "ps20" class or lower, lights stay off and no
// variable is written.
TEST_F(OmniLights, LightsStayOffWithoutShaderSupport)
{
  struct Case
  {
    uint32_t ps;
    int model;
    bool on;
  } cases[] = {{DRV_PS_2_0 | DRV_PS_3_0, 4, false}, {DRV_PS_2_0 | DRV_PS_3_0, 3, false},
    {DRV_PS_1_1 | DRV_PS_1_4, 7, false}, {DRV_PS_2_0 | DRV_PS_2_B, 5, true}, {DRV_PS_2_0 | DRV_PS_2_A, 6, true},
    {DRV_PS_2_0 | DRV_PS_3_0, 7, true}};
  for (const Case &c : cases)
  {
    dyn_lights_init(c.ps, c.model, nullptr);
    EXPECT_EQ(dyn_lights.supported, c.on) << c.model;
    dyn_lights_add(WHITE, Point3(0, 0, 5), 1);
    set_global_shader_int(find_shader_var_id("omni_lights_count"), 7);
    dyn_lights_set_shader_vars(Point3(0, 0, 0), frustum);
    EXPECT_EQ(count(), c.on ? 1 : 7) << c.model;
  }
}
} // namespace
