#include "levelFxPixels.h"
#include <fx/ost_bloodPs.h>
#include <bindSquirrel/ost_squirrelVM.h>

// Blood sprayed by the level script's spawn_blood_effect from above the floor, downwards: the
// drops fall and splash on the floor plus the splash offset; the floor under a splash takes the
// splash colour as the alpha blend mixes it; nothing outside the drops' and splashes' screen
// boxes changes, in flight or after.
TEST_F(LevelFxPixels, BloodFromTheScriptSplashesOnTheFloorInItsColour)
{
  bringUpGame();
  TestLevelSpec spec;
  loadFxLevel(spec);
  auto *blood = dynamic_cast<Blood2PsEffect *>(bloodFx);
  ASSERT_NE(blood, nullptr) << "the pack's blood_fx is a Blood2Ps";
  EXPECT_EQ(blood->rayTracer, static_cast<IEffectRayTracer *>(&game_ray_tracer));
  std::vector<DWORD> before = frame();

  ASSERT_NE(SquirrelVM::getVMPtr(), nullptr) << "the level's script machine";
  SquirrelVM::runScript(SquirrelVM::compileBuffer("spawn_blood_effect(8, Point3(5.5, 1.5, 3), Point3(0, -1, 0))", "blood"));
  int spawned = 0;
  for (const BloodDrop &d : blood->drops)
    spawned += d.impactTime > 0;
  ASSERT_EQ(spawned, 8);

  // in flight: drops (and the first splashes) only
  game_fx_update(0.2f);
  std::vector<DWORD> flying = frame();
  std::vector<FxParticle> quads = drawn_quads(blood->particles.data, blood->particles.size());
  ASSERT_FALSE(quads.empty());
  std::vector<ScreenBox> boxes;
  for (const FxParticle &q : quads)
    boxes.push_back(quad_screen_box(q, W, H));
  FrameDiff d = diff_against_boxes(flying, before, boxes, W, H);
  EXPECT_EQ(d.outside, 0) << "in flight";
  EXPECT_GT(d.inside, 0);

  for (int i = 0; i < 30; i++)
    game_fx_update(1.f / 30);
  int splashes = 0;
  for (const BloodDrop &dr : blood->drops)
    EXPECT_FALSE(dr.impactTime > 0) << "every drop has landed";
  for (const BloodSplashInstance &s : blood->splashes)
    if (s.life > 0)
    {
      splashes++;
      EXPECT_NEAR(s.pos.y, spec.bloodSplashOffset, 1e-4f) << "the floor y = 0 plus the offset";
    }
  ASSERT_EQ(splashes, 8);
  std::vector<DWORD> landed = frame();
  quads = drawn_quads(blood->particles.data, blood->particles.size());
  ASSERT_EQ(int(quads.size()), 8);
  boxes.clear();
  for (const FxParticle &q : quads)
    boxes.push_back(quad_screen_box(q, W, H));
  d = diff_against_boxes(landed, before, boxes, W, H);
  EXPECT_EQ(d.outside, 0) << "landed";
  EXPECT_GT(d.inside, 200);

  // a splash centre that no other splash covers: floor × (1 − a) + splash colour × a
  const uint32_t c = spec.bloodSplashColour;
  const float a = float(c >> 24) / 255.f;
  int checked = 0;
  for (size_t i = 0; i < quads.size(); i++)
  {
    auto [x, y] = level_frame_project(quads[i].pos, W, H);
    ASSERT_TRUE(on_screen({x, y}, W, H));
    bool alone = true;
    for (size_t k = 0; k < quads.size(); k++)
      alone = alone && (k == i || !boxes[k].has(x, y));
    if (!alone)
      continue;
    checked++;
    DWORD floor = before[size_t(y) * W + x], px = landed[size_t(y) * W + x];
    for (int sh : {16, 8, 0})
    {
      float expect = float((c >> sh) & 255) * a + float((floor >> sh) & 255) * (1 - a);
      EXPECT_NEAR(float((px >> sh) & 255), expect, 2.f) << "splash " << i << ", channel at bit " << sh;
    }
  }
  EXPECT_GE(checked, 1) << "a splash on its own";
}
