// The leak check at varnok's exit, whichever way the game ends: with the probe's one block
// dropped on purpose (OSTREL_LEAK_PROBE=1, sanitizer builds), the exit reports exactly that block,
// so the check ran on that path and found nothing else. The runs' start-up reports are alike.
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
  } cases[] = {
    {"the menu's Quit", {"-input:" + std::string(OSTREL_E2E_DIR) + "/quit_main.inp"}, "", nullptr, false},
    {"-frames", {"-frames:3"}, "", nullptr, true},
    {"the window closed", {}, "3 quit\n", nullptr, true},
    {"SIGTERM", {}, "", "varnok: window title", true},
  };
  std::string startUp; // the start-up report, the same in every run
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.way);
    std::vector<std::string> args = {"-quiet", "-fixedstep", "-scene:mainmenu"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    e2e::GameRun r = e2e::run_game(dir, args, c.input, VARNOK_PROGRAM, 240, {"OSTREL_LEAK_PROBE=1"},
      e2e::RunSize::bySwitches, c.termOnOutput);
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
