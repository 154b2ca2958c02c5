#pragma once
// The fixture of the demo's end-to-end tests: a temporary run folder whose data home starts with
// the run settings, and varnok played in the game folder from an input file of tests/e2e.
#include "varnokRun.h"

namespace e2e
{
// The heroine's place (and look x, z) at a frame of the report's track (every 50 frames); false
// when the track has no such frame.
inline bool hero_at(const GameRun &r, int frame, double p[3], double look[2] = nullptr)
{
  double l[2];
  for (auto &e : r.log("hero_track"))
    if (e.first == frame)
      return sscanf(e.second.c_str(), "%lf,%lf,%lf,%lf,%lf", &p[0], &p[1], &p[2], look ? &look[0] : &l[0],
               look ? &look[1] : &l[1]) == 5;
  return false;
}

// Two living characters' bodies never went more than 5 cm (or the limit given) into each other in the
// run (the report's "body_overlap": the deepest overlap of two walkers' radii, its frame and the two
// walkers).
inline void expect_bodies_apart(const GameRun &r, double limit = 0.05)
{
  const std::string overlap = r["body_overlap"];
  ASSERT_FALSE(overlap.empty()) << "no body_overlap in the report";
  if (overlap != "none")
  {
    EXPECT_LE(atof(overlap.c_str()), limit) << "metres, frame, walkers: " << overlap << "\n" << r["foe_track"];
  }
}

class DemoRun : public ::testing::Test
{
protected:
  RunFolder folder;
  std::string dir;
  RunSize runSize = RunSize::bySwitches; // the size the case's runs draw at

  void SetUp() override
  {
    ASSERT_TRUE(folder.make("ostrel_demo"));
    dir = folder.dir;
    ASSERT_TRUE(write_file(settingsFile(), RUN_SETTINGS));
  }
  void TearDown() override { folder.remove(); }

  std::string settingsFile() const { return folder.home() + "settings.blk"; }

  // varnok with the fixed step from the scene, with tests/e2e/<input> (none when empty) and more
  // switches; killed as hung after `seconds`.
  GameRun play(const char *input, const char *scene = "mainmenu", std::vector<std::string> args = {}, int seconds = 450)
  {
    args.insert(args.begin(), {"-quiet", "-fixedstep", std::string("-scene:") + scene});
    if (*input)
      args.push_back(std::string("-input:") + OSTREL_E2E_DIR + "/" + input);
    return run_game(dir, args, "", VARNOK_PROGRAM, seconds, {}, runSize);
  }
};
} // namespace e2e
