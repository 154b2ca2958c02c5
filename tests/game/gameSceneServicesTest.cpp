// The game world's services of the game: a walker's shadow caster reaches the depth maps as an
// object that draws that walker, in place while its frame's records live and reused by the next
// shadow frame.
#include <gameLevelLoad.h>
#include <shadows.h>
#include <gameWorld/ost_walker.h>
#include <gtest/gtest.h>
#include <vector>

namespace
{
struct CountingDraw final : WalkerShadowDraw
{
  int draws = 0;
  CountingDraw() : WalkerShadowDraw(nullptr) {}
  void draw() override { draws++; }
};
} // namespace

TEST(GameSceneServices, WalkerCastersDrawTheirWalkerUntilTheNextShadowFrame)
{
  GameWorldServices &s = game_scene_services;
  const BSphere3 sphere(Point3(1, 1, 1), 0.5f);
  BBox3 box;
  box.lim[0] = Point3(0.5f, 0.5f, 0.5f);
  box.lim[1] = Point3(1.5f, 1.5f, 1.5f);
  // more walkers than a frame has held yet: the objects handed out first stay in place
  std::vector<CountingDraw> walkers(300);
  shadows_begin_frame();
  for (CountingDraw &w : walkers)
    s.shadowsAddCaster(sphere, box, 0.25f, &w, &w == &walkers[0]);
  s.shadowsAddCaster(sphere, box, 0.25f, nullptr, false);
  ASSERT_EQ(shadows.casters.size(), walkers.size()) << "a caster without a draw object is left out";
  EXPECT_EQ(shadows.groundMin, 0.25f);
  for (const ShadowRecord &r : shadows.casters)
  {
    EXPECT_EQ(r.flags, uint32_t(SHADOW_CASTS | SHADOW_RECEIVES));
    EXPECT_EQ(r.radius, 0.5f);
    r.object->renderShadow();
  }
  for (const CountingDraw &w : walkers)
    EXPECT_EQ(w.draws, 1);

  shadows_begin_frame();
  s.shadowsAddCaster(sphere, box, 0.f, &walkers[7], false);
  ASSERT_EQ(shadows.casters.size(), 1);
  shadows.casters[0].object->renderShadow();
  EXPECT_EQ(walkers[7].draws, 2);
  EXPECT_EQ(walkers[0].draws, 1);

  s.shadowsAddSphere(Point3(0, 0.05f, 0), 0.05f, 0.05f, 1.f);
  EXPECT_EQ(shadows.blobs.size(), 1) << "a blob under a foot";
  shadows_begin_frame();
}
