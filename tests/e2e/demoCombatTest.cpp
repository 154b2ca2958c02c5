// Her moves and fights in the demo, played end to end by varnok: her strikes kill each enemy kind
// the demo places and leave a corpse that falls and stays put, the hits bleed, she jumps and lands, and
// crouching lowers her capsules. The exit report's fields "foe_track", "foes", "hero_height",
// "hero_capsule" and "sound_log" tell what happened.
#include "demoRun.h"
#include <algorithm>

namespace demo_combat
{

class DemoCombat : public e2e::DemoRun
{
protected:
  e2e::GameRun play(const char *input) { return DemoRun::play(input, "mainmenu", {}, 200); }
};

// One walker of a "foes" list: "<kind>,<x>,<z>,<top>,<life>".
struct Foe
{
  std::string kind;
  double x = 0, z = 0, top = 0, life = 0;
};

std::vector<Foe> parse_foes(const std::string &list)
{
  std::vector<Foe> out;
  for (size_t i = 0; i < list.size();)
  {
    size_t e = list.find(';', i);
    if (e == std::string::npos)
      e = list.size();
    std::string item = list.substr(i, e - i);
    size_t c = item.find(',');
    Foe f;
    if (c != std::string::npos &&
        sscanf(item.c_str() + c + 1, "%lf,%lf,%lf,%lf", &f.x, &f.z, &f.top, &f.life) == 4)
    {
      f.kind = item.substr(0, c);
      out.push_back(f);
    }
    i = e + 1;
  }
  return out;
}

// The first walker of the kind in a "foes" list; false when there is none.
bool find_foe(const std::string &list, const std::string &kind, Foe &out)
{
  for (const Foe &f : parse_foes(list))
    if (f.kind == kind)
    {
      out = f;
      return true;
    }
  return false;
}

// Each kind the demo places, walked to (or waited for) and struck: it dies of her hits (no
// scripted share of its life), the kill is counted, its blood sprays, and from its death on the
// corpse falls and does not move.
struct KillCase
{
  const char *input, *kind;
};
const KillCase KILLS[] = {
  {"demo_fight_ghoul.inp", "demo_ghoul"},
  {"demo_fight_lizard.inp", "demo_lizard"},
};

// Her slashes reach the level only through the humanoid's own irq callback (the walker's irq
// handler, the level's hero_irq): a kill shows that seam working.
TEST_F(DemoCombat, HerStrikesKillEachEnemyKindAndTheCorpseFallsAndStaysPut)
{
  for (const KillCase &k : KILLS)
  {
    SCOPED_TRACE(k.input);
    e2e::GameRun r = play(k.input);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(r.log("level_log").back().second, "demo");
    Foe last;
    ASSERT_TRUE(find_foe(r["foes"], k.kind, last)) << r["foes"];
    EXPECT_LE(last.life, 0.0) << r["foe_track"];
    bool counted = false;
    for (auto &e : r.log("note_log"))
      counted = counted || (e.second.rfind("killed=", 0) == 0 && e.second.rfind("killed=0,", 0) != 0);
    EXPECT_TRUE(counted) << r["note_log"];
    bool bled = false;
    for (auto &e : r.log("blood_log"))
      bled = bled || atoi(e.second.c_str()) > 0;
    EXPECT_TRUE(bled) << r["blood_log"];
    e2e::expect_bodies_apart(r);
    // the level's sound script interface: Start in the menu plays the interface click, her strike
    // the level script's character sound
    bool click = false, struck_sound = false;
    for (auto &e : r.log("sound_log"))
    {
      click = click || e.second == "sounds/ui/click";
      struck_sound = struck_sound || e.second == "sounds/characters/attack";
    }
    EXPECT_TRUE(click) << r["sound_log"];
    EXPECT_TRUE(struck_sound) << r["sound_log"];
    // the run's end, a close of the window, is the in-game GUI script's to answer
    EXPECT_EQ(r["window_close"], "gui");

    // alive at first, full life; once dead it stands where it fell
    const auto track = r.log("foe_track");
    ASSERT_FALSE(track.empty());
    Foe first;
    ASSERT_TRUE(find_foe(track.front().second, k.kind, first)) << r["foe_track"];
    EXPECT_EQ(first.life, 100.0);
    int dead_since = -1;
    Foe fallen;
    for (auto &e : track)
    {
      Foe f;
      ASSERT_TRUE(find_foe(e.second, k.kind, f)) << e.second;
      if (dead_since < 0 && f.life <= 0)
      {
        dead_since = e.first;
        fallen = f;
      }
      else if (dead_since >= 0)
      {
        EXPECT_LT(hypot(f.x - fallen.x, f.z - fallen.z), 0.02) << "the corpse moves: " << r["foe_track"];
      }
    }
    ASSERT_GE(dead_since, 0) << r["foe_track"];
    EXPECT_LT(dead_since, track.back().first - 100) << "seen dead only at the end: " << r["foe_track"];
    // it falls: a second after its death its clip capsule reaches well under half its standing height
    EXPECT_GT(first.top, 1.4) << r["foe_track"];
    EXPECT_LT(last.top, first.top * 0.5) << "the corpse stands: " << r["foe_track"];
  }
}

// The hit reaction lets go of her: standing at the start while the ghoul comes and strikes her, she
// strikes three times only after its first blow (demo_fight_after_blow.inp), and kills it.
TEST_F(DemoCombat, AfterAnEnemysBlowHerStrikesStillKillIt)
{
  e2e::GameRun r = play("demo_fight_after_blow.inp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(r.log("level_log").back().second, "demo");
  const int first_strike = 420;
  int first_blow = -1;
  for (auto &e : r.log("hero_life_log"))
    if (first_blow < 0 && atof(e.second.c_str()) < 100.0)
      first_blow = e.first;
  ASSERT_GT(first_blow, 0) << r["hero_life_log"];
  ASSERT_LT(first_blow, first_strike) << "the ghoul's first blow comes before her first strike: " << r["hero_life_log"];
  EXPECT_GT(atof(r["hero_hp"].c_str()), 0.0) << r["hero_life_log"];
  Foe ghoul;
  ASSERT_TRUE(find_foe(r["foes"], "demo_ghoul", ghoul)) << r["foes"];
  EXPECT_LE(ghoul.life, 0.0) << r["foe_track"] << "\n" << r["hero_life_log"];
}

// Her swing hits only in front of her: turned away from the ghoul beside her, the strikes that kill
// it in demo_fight_ghoul.inp (the same moments, the ghoul in the same place) leave it whole.
TEST_F(DemoCombat, AStrikeWithHerBackToAnEnemyDoesNotHurtIt)
{
  e2e::GameRun r = play("demo_back_strike.inp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(r.log("level_log").back().second, "demo");
  double x, y, z;
  ASSERT_EQ(sscanf(r["hero_pos"].c_str(), "%lf %lf %lf", &x, &y, &z), 3) << r["hero_pos"];
  double lx, ly, lz;
  ASSERT_EQ(sscanf(r["hero_look"].c_str(), "%lf %lf %lf", &lx, &ly, &lz), 3) << r["hero_look"];
  Foe ghoul;
  ASSERT_TRUE(find_foe(r["foes"], "demo_ghoul", ghoul)) << r["foes"];
  EXPECT_LT(hypot(ghoul.x - x, ghoul.z - z), 2.5) << "within her sword's reach: " << r["foes"];
  EXPECT_LT((ghoul.x - x) * lx + (ghoul.z - z) * lz, 0.0) << "behind her: " << r["hero_look"] << "\n" << r["foes"];
  EXPECT_EQ(ghoul.life, 100.0) << r["foe_track"];
}

// Turned to the ghoul that comes to her, she walks into it: its body and hers keep each other out
// (neither shows inside the other), and she stays against it while it fights her. (W held on would
// take her into the door's trigger, and its movie, before four seconds are up.)
TEST_F(DemoCombat, WalkingIntoAnEnemySheStopsAgainstIt)
{
  e2e::GameRun r = play("demo_push.inp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(r.log("level_log").back().second, "demo");
  e2e::expect_bodies_apart(r);
  Foe ghoul;
  ASSERT_TRUE(find_foe(r["foes"], "demo_ghoul", ghoul)) << r["foes"];
  const e2e::Point p = r.heroPos();
  EXPECT_LT(hypot(ghoul.x - p.x, ghoul.z - p.z), 1.5) << "she walked up to it: " << r["hero_track"] << "\n" << r["foes"];
  // against it she goes no further: her places a second apart are the same
  double a[3], b[3];
  ASSERT_TRUE(e2e::hero_at(r, 400, a)) << r["hero_track"];
  ASSERT_TRUE(e2e::hero_at(r, 500, b)) << r["hero_track"];
  EXPECT_LT(hypot(a[0] - b[0], a[2] - b[2]), 0.1) << r["hero_track"];
}

// Space: her director's jump raises her through the walker well off the ground and she comes
// down again onto the yard.
TEST_F(DemoCombat, JumpRaisesHerAndSheLands)
{
  e2e::GameRun r = play("demo_jump.inp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  double top = 0;
  int top_at = -1, landed = -1;
  for (auto &e : r.log("hero_height"))
  {
    const double y = atof(e.second.c_str());
    if (e.first < 40)
    {
      EXPECT_NEAR(y, 0.0, 0.05) << "off the ground before the jump: " << r["hero_height"];
    }
    if (y > top)
      top = y, top_at = e.first;
    if (top_at >= 0 && e.first > top_at && fabs(y) < 0.06)
      landed = landed < 0 ? e.first : landed;
  }
  EXPECT_GT(top, 0.8) << r["hero_height"];
  EXPECT_GT(top_at, 40);
  EXPECT_LT(top_at, 120) << r["hero_height"];
  EXPECT_GT(landed, top_at) << r["hero_height"];
  EXPECT_LT(landed, 200) << r["hero_height"];
  EXPECT_NEAR(r.heroPos().y, 0.0, 0.05) << "standing on the yard at the end";
}

// C held: her physical capsule takes its sitting height and the crouch pose brings her clip
// capsule down by a good part of her height; let go, both are back.
TEST_F(DemoCombat, CrouchLowersHerCapsule)
{
  e2e::GameRun r = play("demo_crouch.inp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // "<clip capsule top above her feet>,<physical capsule height>" at its changes
  auto at = [&](int frame, double &top, std::string &body) {
    std::string v;
    for (auto &e : r.log("hero_capsule"))
      if (e.first <= frame)
        v = e.second;
    size_t c = v.find(',');
    top = atof(v.c_str());
    body = c == std::string::npos ? "" : v.substr(c + 1);
    return c != std::string::npos;
  };
  double standing, crouched, after;
  std::string body0, body1, body2;
  ASSERT_TRUE(at(55, standing, body0)) << r["hero_capsule"];
  ASSERT_TRUE(at(135, crouched, body1)) << r["hero_capsule"];
  ASSERT_TRUE(at(195, after, body2)) << r["hero_capsule"];
  EXPECT_EQ(body0, "1.00") << r["hero_capsule"];
  EXPECT_EQ(body1, "0.50") << r["hero_capsule"];
  EXPECT_EQ(body2, "1.00") << r["hero_capsule"];
  EXPECT_GT(standing, 1.2) << r["hero_capsule"];
  EXPECT_LT(crouched, standing - 0.3) << r["hero_capsule"];
  EXPECT_NEAR(after, standing, 0.1) << r["hero_capsule"];
  EXPECT_NEAR(r.heroPos().y, 0.0, 0.05) << r["hero_height"];
}

// A hit breaks her crouch; with C still held she crouches again once the hit's reaction is over,
// and let go (A held all along) she runs.
TEST_F(DemoCombat, AfterAHitSheCrouchesAgainAndRuns)
{
  e2e::GameRun r = play("demo_crouch_hit.inp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const int crouch_from = 200, let_go = 600;
  int blow = -1;
  for (auto &e : r.log("hero_life_log"))
    if (blow < 0 && atof(e.second.c_str()) < 100.0)
      blow = e.first;
  ASSERT_GT(blow, crouch_from + 20) << r["hero_life_log"];
  ASSERT_LT(blow, let_go - 150) << r["hero_life_log"];
  // her physical capsule's height ("<clip top>,<height>"): sitting before the blow, standing after
  // it, sitting again before C is let go
  std::string before, after, again;
  for (auto &e : r.log("hero_capsule"))
  {
    const std::string body = e.second.substr(e.second.find(',') + 1);
    if (e.first < blow)
      before = body;
    else if (e.first <= blow + 5)
      after = body;
    else if (e.first < let_go && body == "0.50")
      again = body;
  }
  EXPECT_EQ(before, "0.50") << r["hero_capsule"];
  EXPECT_EQ(after, "1.00") << "the blow stands her up: " << r["hero_capsule"];
  EXPECT_EQ(again, "0.50") << "crouched again with C held: " << r["hero_capsule"];
  double at[3], end[3];
  ASSERT_TRUE(e2e::hero_at(r, let_go, at)) << r["hero_track"];
  ASSERT_TRUE(e2e::hero_at(r, 800, end)) << r["hero_track"];
  EXPECT_LT(hypot(at[0], at[2] - 21.0), 0.2) << "crouched, she stays at the start: " << r["hero_track"];
  EXPECT_GT(at[0] - end[0], 3.0) << "she runs west once C is let go: " << r["hero_track"];
}
} // namespace demo_combat
