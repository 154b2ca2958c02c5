#include "levelFxPixels.h"
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <math/ost_tmatrixOps.h>
#include <shaders/ost_fxInterface.h>
#include <math.h>
#include <mainScene.h>

namespace
{
// The level with its pack: the effect classes and textures registered, the effect renderer up.
class LevelFlowPs : public LevelFxPixels
{
};
} // namespace

// One large additive particle of known colour: its centre pixel is the floor plus the particle,
// and the pixels away from it are those of the frame without it.
TEST_F(LevelFlowPs, AnAdditiveParticleAddsItsColourOverTheFloorAndNothingElse)
{
  bringUpGame();
  TestLevelSpec spec;
  loadFxLevel(spec);
  ASSERT_EQ(level_effects.size(), 1);
  update_level_effects(0.01f); // the burst
  bool empty = true;
  level_effects[0].effect->getParam(HUID_IS_EMPTY, &empty);
  ASSERT_FALSE(empty);
  std::vector<DWORD> with = frame();
  bool on = true;
  level_effects[0].effect->setParam(HUID_BURST, &on); // frees the particle; no update refills it
  std::vector<DWORD> without = frame();

  const Point3 pos(spec.flowPsPos[0], spec.flowPsPos[1], spec.flowPsPos[2]);
  auto [cx, cy] = level_frame_project(pos, W, H);
  ASSERT_TRUE(cx > 0 && cx < W && cy > 0 && cy < H);
  DWORD floor = without[size_t(cy) * W + cx], lit = with[size_t(cy) * W + cx];
  EXPECT_NE(floor, DWORD(0xFF000000 | GameMainScene::BACKGROUND_COLOR)) << "the floor lies behind it";
  for (int sh : {16, 8, 0})
  {
    int expect = std::min(255, int((floor >> sh) & 255) + int((spec.flowPsColour >> sh) & 255));
    EXPECT_NEAR(int((lit >> sh) & 255), expect, 2) << "channel at bit " << sh;
  }

  // the quad's reach on screen: its half size along the camera's right axis, with a margin
  Point3 right = game_main_scene.cameraTm.getcol(0);
  float reach = spec.flowPsSize * 1.5f;
  auto [ex, ey] = level_frame_project(Point3(pos.x + right.x * reach, pos.y + right.y * reach, pos.z + right.z * reach), W, H);
  float r = hypotf(float(ex - cx), float(ey - cy));
  ASSERT_GT(r, 10.f);
  int changedInside = 0, changedOutside = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
    {
      size_t i = size_t(y) * W + x;
      bool differs = with[i] != without[i];
      if (hypotf(float(x - cx), float(y - cy)) > r)
        changedOutside += differs;
      else
        changedInside += differs;
    }
  EXPECT_EQ(changedOutside, 0);
  EXPECT_GT(changedInside, int(r * r)) << "the particle covers a good part of its reach";
}
