// The dynamic lights on the characters, played end to end by varnok on the default shader model
// 3.0 card: the torch by the west room's door lights the heroine standing beside it; far from it
// she is drawn as without any light.
#include "demoRun.h"
#include <demoWriter.h>

namespace demo_lights
{
class DemoLights : public e2e::DemoRun
{
protected:
  DemoLights() { runSize = e2e::RunSize::shotsUnblurred; }

  // The mean colour (r, g, b) of a patch of her back in the shot at frame 50, from a quick save
  // that puts her at pos; false when the shot or her place on it is missing.
  bool backColour(const float pos[3], const char *tag, double rgb[3])
  {
    EXPECT_TRUE(e2e::write_file(folder.home() + "common_save.blk", demo_quick_save_blk(pos, 100)));
    const std::string shot = dir + "/" + tag + ".tga";
    e2e::GameRun r = play("demo_torch.inp", "demo", {"-shot:50:" + shot});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    double x = -1, y = -1, h = 0;
    for (auto &e : r.log("hero_screen"))
      if (e.first == 50 && sscanf(e.second.c_str(), "%lf,%lf,%lf", &x, &y, &h) != 3)
        x = -1;
    int w = 0, ht = 0;
    std::vector<uint8_t> bgra;
    if (x < 0 || h <= 0 || !e2e::read_tga(shot, w, ht, bgra))
    {
      ADD_FAILURE() << tag << ": " << r["hero_screen"] << "\n" << r.output;
      return false;
    }
    // her shirt: a patch a third of a metre above her middle, a tenth of her height square
    const int cx = int(x * w), cy = int((y - h * 0.18) * ht), half = std::max(1, int(h * ht * 0.05));
    double sum[3] = {0, 0, 0};
    int n = 0;
    for (int py = cy - half; py <= cy + half; py++)
      for (int px = cx - half; px <= cx + half; px++)
        if (px >= 0 && py >= 0 && px < w && py < ht)
        {
          const uint8_t *p = &bgra[(size_t(py) * w + px) * 4];
          for (int c = 0; c < 3; c++)
            sum[c] += p[2 - c];
          n++;
        }
    for (int c = 0; c < 3; c++)
      rgb[c] = n ? sum[c] / n : 0;
    return n > 0;
  }
};

// Beside the torch (its light 2 m behind her, between her and the camera) her shirt is brighter and
// warmer than far from it: more green and blue than the red shirt has on its own, red at least as
// much; far from it (9 m and more, where the torch is out) it keeps the red of the shirt.
TEST_F(DemoLights, TheTorchLightsHerWhenSheStandsBesideIt)
{
  const float nearTorch[3] = {-2.5f, 0, 14.5f}, farFromIt[3] = {0, 0, 21};
  double lit[3], unlit[3];
  ASSERT_TRUE(backColour(nearTorch, "near", lit));
  ASSERT_TRUE(backColour(farFromIt, "far", unlit));
  EXPECT_GT(unlit[0], unlit[1] + 60) << "her red shirt far from the torch: " << unlit[0] << "," << unlit[1] << "," << unlit[2];
  EXPECT_GE(lit[0], unlit[0] - 2) << "red";
  EXPECT_GT(lit[1], unlit[1] + 15) << "green, far " << unlit[1] << " beside " << lit[1];
  EXPECT_GT(lit[1] - unlit[1], lit[2] - unlit[2]) << "the torch's warm light adds more green than blue";
}
} // namespace demo_lights
