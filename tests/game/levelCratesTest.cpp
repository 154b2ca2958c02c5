#include "levelFxPixels.h"
#include <destructibles.h>
#include <destructiblesInternal.h>
#include <bindSquirrel/ost_squirrelVM.h>

namespace
{
class LevelCrates : public LevelFxPixels
{
protected:
  void actFor(float seconds)
  {
    const float saved = act_dt;
    act_dt = 0.1f;
    for (int n = int(seconds * 10.f + 0.5f); n > 0; n--)
      game_main_scene.act();
    act_dt = saved;
  }
  static int differing(const std::vector<DWORD> &a, const std::vector<DWORD> &b)
  {
    int n = 0;
    for (size_t i = 0; i < a.size(); i++)
      n += a[i] != b[i];
    return n;
  }
};
} // namespace

// The game folder's crates: a destructible pool drawn by the destructibles, shot by the level script
// every 2 s, broken by the second shot into debris that is drawn opaque, then fading, then gone.
TEST_F(LevelCrates, CratesBreakOnTheSecondShotIntoDebrisThatFadesAway)
{
  bringUpGame();
  register_dynmodel_gameres_factory();
  register_rendinst_gameres_factory();
  register_physsys_gameres_factory();
  register_physobj_gameres_factory();
  destr_reset_settings();
  TestLevelSpec spec;
  spec.withCrates = true;
  loadFxLevel(spec);
  run_level_script();
  ASSERT_EQ(destr_kind_count(), 1);
  EXPECT_TRUE(level_chunk_handler.rendInsts.empty()) << "the pool belongs to the destructibles";
  EXPECT_EQ(destr_get_num_alive(), 3);
  std::vector<DWORD> standing = frame();
  EXPECT_EQ(destr_break_counter, -1);

  actFor(2.1f); // the first shot takes their 20 hit points
  EXPECT_EQ(destr_break_counter, 0);
  EXPECT_EQ(destr_get_num_alive(), 3);
  actFor(2.0f); // the second breaks them
  EXPECT_EQ(destr_get_num_alive(), 0);
  EXPECT_EQ(destr_break_counter, 3);
  ASSERT_EQ(destr_debris_count(), 3);
  std::vector<DWORD> opaque = frame();
  actFor(1.4f);
  ASSERT_EQ(destr_debris_count(), 3);
  EXPECT_LE(destr_debris[0].opaqueLeft, 0);
  std::vector<DWORD> fading = frame();
  actFor(1.0f);
  EXPECT_EQ(destr_debris_count(), 0);
  std::vector<DWORD> gone = frame();

  // where the crates stood: drawn, then the floor
  auto [cx, cy] = level_frame_project(Point3(0, 0.5f, 13), W, H);
  ASSERT_TRUE(cx > 0 && cx < W && cy > 0 && cy < H);
  EXPECT_NE(standing[size_t(cy) * W + cx], gone[size_t(cy) * W + cx]);
  // in their texture's colour (the level's tint is white): the pool's model names its texture by
  // the pack's reference
  const DWORD crate = standing[size_t(cy) * W + cx];
  for (int shift : {0, 8, 16})
    EXPECT_NEAR(int(crate >> shift & 0xFF), int(spec.crateColour >> shift & 0xFF), 2)
      << std::hex << crate << " is not the crates' colour " << spec.crateColour;
  EXPECT_GT(differing(opaque, gone), 100) << "the debris is drawn";
  EXPECT_GT(differing(fading, gone), 100) << "the fading debris is drawn";
  EXPECT_GT(differing(opaque, fading), 0) << "fading changes what is drawn";
}
