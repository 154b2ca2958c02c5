// The settings' depth shadows played end to end by varnok on the default shader model 3.0 card:
// taken from "settings.blk" at the level's start and switched from the pause menu's settings page,
// each time drawn from the next frames on.
#include "demoRun.h"

namespace demo_shadows
{
class DemoShadows : public e2e::DemoRun
{
protected:
  // demo_shadows.inp from settings whose graphics/shadows is `shadows`: the shots at frames 35
  // (before the settings page) and 130 (after it), and the settings the run saved.
  struct Run
  {
    std::vector<uint8_t> before, after;
    int w = 0, h = 0;
    std::string saved;
  };
  Run playWith(bool shadows)
  {
    const std::string tag = shadows ? "on" : "off";
    EXPECT_TRUE(e2e::write_file(settingsFile(), std::string(e2e::RUN_SETTINGS) + "graphics{\n  shadows:b=" +
      (shadows ? "yes" : "no") + "\n}\n"));
    e2e::GameRun r = play("demo_shadows.inp", "mainmenu",
      {"-shot:35:" + dir + "/" + tag + "35.tga", "-shot:130:" + dir + "/" + tag + "130.tga"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    Run out;
    EXPECT_TRUE(e2e::read_tga(dir + "/" + tag + "35.tga", out.w, out.h, out.before)) << r.output;
    EXPECT_TRUE(e2e::read_tga(dir + "/" + tag + "130.tga", out.w, out.h, out.after)) << r.output;
    out.saved = e2e::read_file(settingsFile());
    return out;
  }
};

// Pixels of the shot with shadows that are darker (every channel, by more than 3/255) and brighter
// (any channel) than the shot without; the yard's crates near the camera are left out (a load-time
// fault draws them darker in some runs).
std::pair<size_t, size_t> shadow_pixels(const std::vector<uint8_t> &with, const std::vector<uint8_t> &without, int w, int h)
{
  size_t darker = 0, brighter = 0;
  for (size_t i = 0; i < size_t(w) * h && i * 4 + 3 < with.size() && i * 4 + 3 < without.size(); i++)
  {
    const float x = float(i % w) / w, y = float(i / w) / h;
    if (x >= 0.7f && x < 0.95f && y >= 0.75f && y < 0.92f)
      continue;
    bool allDarker = true, anyBrighter = false;
    for (int c = 0; c < 3; c++)
    {
      const int d = int(with[i * 4 + c]) - int(without[i * 4 + c]);
      allDarker = allDarker && d < -3;
      anyBrighter = anyBrighter || d > 3;
    }
    darker += allDarker;
    brighter += anyBrighter;
  }
  return {darker, brighter};
}

// From the start the run with shadows shows the characters' depth shadows (darker floor under
// them, nothing brighter); the settings page's Shadows item switches both runs the other way,
// which "settings.blk" keeps and the frames after the page show.
TEST_F(DemoShadows, TheSettingsSwitchTheCharactersDepthShadows)
{
  const Run off = playWith(false), on = playWith(true);
  ASSERT_FALSE(off.before.empty());
  ASSERT_FALSE(on.after.empty());
  auto [darker, brighter] = shadow_pixels(on.before, off.before, on.w, on.h);
  EXPECT_GT(darker, 150u) << "the depth shadows from the start";
  EXPECT_EQ(brighter, 0u);
  std::tie(darker, brighter) = shadow_pixels(off.after, on.after, on.w, on.h);
  EXPECT_GT(darker, 150u) << "switched on from the settings page";
  EXPECT_EQ(brighter, 0u);
  EXPECT_NE(off.saved.find("shadows:b=yes"), std::string::npos) << off.saved;
  EXPECT_NE(on.saved.find("shadows:b=no"), std::string::npos) << on.saved;
}
} // namespace demo_shadows
