#include "levelFxPixels.h"
#include <fx/ost_rainPs.h>

// Rain over the floor, its impacts traced through the game's ray tracer: every splash lies on the
// floor plus the splash offset, and the frame differs from the one without the rain only inside
// the screen boxes of its streaks and splashes.
TEST_F(LevelFxPixels, RainSplashesOnTheFloorAndChangesOnlyItsOwnPixels)
{
  bringUpGame();
  TestLevelSpec spec;
  spec.withRain = true;
  loadFxLevel(spec);
  RainPsEffect *rain = nullptr;
  for (LevelEffect &e : level_effects)
    if (auto *r = dynamic_cast<RainPsEffect *>(e.effect))
      rain = r;
  ASSERT_NE(get_game_resource_by_name("testlevel_rain"), nullptr) << "the rain resource loads";
  ASSERT_NE(rain, nullptr) << level_effects.size() << " level effect(s)";
  EXPECT_EQ(rain->rayTracer, static_cast<IEffectRayTracer *>(&game_ray_tracer)) << "given by the level load";
  for (int i = 0; i < 45; i++)
    update_level_effects(1.f / 30); // 1.5 s: past the first fall (0.6 s) and splash life (0.4 s)

  int flying = 0, splashes = 0;
  for (const RainDrop &d : rain->drops)
    if (d.life > 0)
    {
      flying++;
      EXPECT_NEAR(d.life, 0.6f, 1e-3f) << "3 m at 2 m/s under gravity 10, the traced floor";
      EXPECT_NEAR(rain->impactPoint(d).y, 0.f, 1e-4f);
    }
  for (const RainSplash &s : rain->splashes)
    if (s.life > 0)
    {
      splashes++;
      EXPECT_NEAR(s.position.y, spec.rainSplashOffset, 1e-4f) << "the floor y = 0 plus the offset";
      EXPECT_GE(s.position.x, spec.rainPos[0] - spec.rainArea[0] / 2 - 1e-3f);
      EXPECT_LE(s.position.x, spec.rainPos[0] + spec.rainArea[0] / 2 + 1e-3f);
      EXPECT_GE(s.position.z, spec.rainPos[2] - spec.rainArea[1] / 2 - 1e-3f);
      EXPECT_LE(s.position.z, spec.rainPos[2] + spec.rainArea[1] / 2 + 1e-3f);
    }
  EXPECT_GE(flying, 10);
  EXPECT_GE(splashes, 10);

  std::vector<DWORD> with = frame();
  std::vector<FxParticle> quads = drawn_quads(rain->quads.data, rain->quads.size());
  EXPECT_EQ(int(quads.size()), flying + splashes);
  for (RainDrop &d : rain->drops)
    d.life = -1;
  for (RainSplash &s : rain->splashes)
    s.life = -1;
  std::vector<DWORD> without = frame();

  std::vector<ScreenBox> boxes;
  for (const FxParticle &q : quads)
    boxes.push_back(quad_screen_box(q, W, H));
  FrameDiff d = diff_against_boxes(with, without, boxes, W, H);
  EXPECT_EQ(d.outside, 0);
  EXPECT_GT(d.inside, 200) << "the streaks and splashes show";
  // a splash's centre is the floor blended with the splash colour
  int seen = 0;
  for (size_t i = flying; i < quads.size(); i++)
  {
    auto [x, y] = level_frame_project(quads[i].pos, W, H);
    ASSERT_TRUE(on_screen({x, y}, W, H));
    seen += with[size_t(y) * W + x] != without[size_t(y) * W + x];
  }
  EXPECT_GE(seen, splashes / 2);
}
