// The leak check at varnok's exit, whichever way the game ends, a played level's included: with
// the probe's one block dropped on the engine heap on purpose (OSTREL_LEAK_PROBE=1, sanitizer
// builds), the exit reports exactly that block, so the check ran on that path, sees the engine
// heap's blocks and found nothing else. The game runs on the heap it chooses itself, as shipped.
// The runs' start-up reports are alike.
#include "demoRun.h"

namespace demo_leak_check
{
class DemoLeakCheck : public e2e::DemoRun
{};

TEST_F(DemoLeakCheck, EveryWayOutRunsTheLeakCheck)
{
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak check runs in sanitizer builds";
#endif
  const struct
  {
    const char *way;
    std::vector<std::string> switches;
    const char *input;
    const char *termOnOutput;
    bool closesTheWindow; // ends the main loop through the window's close
    bool playsTheLevel;   // the demo level with a kill
  } cases[] = {
    {"the menu's Quit", {"-input:" + std::string(OSTREL_E2E_DIR) + "/quit_main.inp"}, "", nullptr, false, false},
    {"-frames", {"-frames:3"}, "", nullptr, true, false},
    {"the window closed", {}, "3 quit\n", nullptr, true, false},
    {"SIGTERM", {}, "", "varnok: window title", true, false},
    {"a played level with a fight", {"-input:" + std::string(OSTREL_E2E_DIR) + "/demo_fight_ghoul.inp"}, "",
      nullptr, true, true},
  };
  std::string startUp; // the start-up report, the same in every run
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.way);
    std::vector<std::string> args = {"-quiet", "-fixedstep", "-scene:mainmenu"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    e2e::GameRun r = e2e::run_game(dir, args, c.input, VARNOK_PROGRAM, 240,
      {"OSTREL_LEAK_PROBE=1", "OSTREL_SYSTEM_HEAP="}, e2e::RunSize::bySwitches, c.termOnOutput);
    if (c.playsTheLevel)
    {
      ASSERT_FALSE(r.log("level_log").empty()) << r.output;
      EXPECT_EQ(r.log("level_log").back().second, "demo");
      bool killed = false;
      for (auto &e : r.log("note_log"))
        killed = killed || (e.second.rfind("killed=", 0) == 0 && e.second.rfind("killed=0,", 0) != 0);
      EXPECT_TRUE(killed) << r["note_log"];
    }
    EXPECT_EQ(r.output.find("varnok: window closed after") != std::string::npos, c.closesTheWindow) << r.output;
    EXPECT_NE(r.output.find(e2e::LEAK_REPORT), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("drop_leak_probe"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s)."), std::string::npos)
      << r.output;
    EXPECT_NE(r.exitCode, 0) << r.output;
    const std::string line = r.output.substr(0, r.output.find('\n'));
    EXPECT_NE(line.find("start-up module(s) run"), std::string::npos) << r.output;
    if (startUp.empty())
      startUp = line;
    EXPECT_EQ(line, startUp);
  }
}
} // namespace demo_leak_check
