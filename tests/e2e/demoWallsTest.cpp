// Her body against the demo level's walls, played: backed into the gate wall from the forecourt she
// stands her radius (0.4 m) from its face and slides along it with S held; a quick save inside the
// gate wall loads her beside it, and she walks on from there.
#include "demoRun.h"
#include <demoWriter.h>
#include <math.h>

// (a named namespace: the test program is built as one unit with the other demo tests)
namespace demo_walls
{
constexpr double GATE_SOUTH = 25.8, GATE_NORTH = 26.2, NEAREST = 0.38;

class DemoWalls : public e2e::DemoRun
{
protected:
  void quickSaveAt(float x, float y, float z, float life = 100)
  {
    const float pos[3] = {x, y, z};
    ASSERT_TRUE(e2e::write_file(folder.home() + "common_save.blk", demo_quick_save_blk(pos, life)));
  }
};

// From the forecourt she backs (S) into the gate wall: every sample of her track from the load on
// stands at least her radius north of the wall's face; with S held, A and D slide her along it.
TEST_F(DemoWalls, BackedIntoTheGateWallFromTheForecourtSheStandsOffItAndSlidesAlongIt)
{
  quickSaveAt(5, 0, 31);
  e2e::GameRun back = play("forecourt_back_into_gate.inp");
  ASSERT_EQ(back.exitCode, 0) << back.output;
  double x, y, z;
  ASSERT_EQ(sscanf(back["hero_pos"].c_str(), "%lf %lf %lf", &x, &y, &z), 3) << back["hero_pos"];
  EXPECT_GE(z, GATE_NORTH + NEAREST) << "backed against the wall: " << back["hero_track"];
  EXPECT_LT(z, GATE_NORTH + 0.45) << "backed against the wall: " << back["hero_track"];
  for (auto &e : back.log("hero_track"))
  {
    double p[3];
    ASSERT_TRUE(e2e::hero_at(back, e.first, p));
    if (e.first >= 50)
      EXPECT_GE(p[2], GATE_NORTH + NEAREST) << "frame " << e.first << ": " << back["hero_track"];
  }

  e2e::GameRun slide = play("forecourt_back_slide.inp");
  ASSERT_EQ(slide.exitCode, 0) << slide.output;
  double at[4][3];
  const int frames[4] = {250, 300, 400, 450};
  for (int i = 0; i < 4; i++)
  {
    ASSERT_TRUE(e2e::hero_at(slide, frames[i], at[i])) << frames[i] << ": " << slide["hero_track"];
    EXPECT_GE(at[i][2], GATE_NORTH + NEAREST) << "frame " << frames[i] << ": " << slide["hero_track"];
    EXPECT_LT(at[i][2], GATE_NORTH + 0.45) << "against the wall at frame " << frames[i] << ": " << slide["hero_track"];
  }
  EXPECT_LT(at[1][0], at[0][0] - 0.5) << "A slides her west: " << slide["hero_track"];
  EXPECT_GT(at[2][0], at[1][0] + 0.5) << "D slides her east: " << slide["hero_track"];
}

// A quick save inside the gate wall (player's common_save.blk of an earlier build) loads her at the
// nearest place clear of it, and W walks her on from there: no sample of her track stands nearer
// to the wall's faces than her radius.
TEST_F(DemoWalls, AQuickSaveInsideTheGateWallLoadsHerBesideIt)
{
  quickSaveAt(-8, 1, 26, 50);
  e2e::GameRun r = play("f9_then_forward.inp", "demo");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r["note_log"].find("loads=1"), std::string::npos) << r["note_log"];
  int samples = 0;
  for (auto &e : r.log("hero_track"))
  {
    double p[3];
    ASSERT_TRUE(e2e::hero_at(r, e.first, p));
    if (e.first < 50 || p[0] > -1.5)
      continue;
    samples++;
    EXPECT_TRUE(p[2] <= GATE_SOUTH - NEAREST || p[2] >= GATE_NORTH + NEAREST) << "frame " << e.first << ": " << r["hero_track"];
  }
  EXPECT_GE(samples, 4) << r["hero_track"];
  double x, y, z;
  ASSERT_EQ(sscanf(r["hero_pos"].c_str(), "%lf %lf %lf", &x, &y, &z), 3) << r["hero_pos"];
  EXPECT_GT(z, GATE_NORTH + 2) << "W walked her on: " << r["hero_track"];
}
} // namespace demo_walls
