/*
 * Checks the console's command dispatch using test processors and the built-in commands.
 * console_exec splits a line into words and offers them to the registered processors in turn until
 * one accepts. Help, sizing, speed, saving, listing and the handing over of the driver are checked
 * by what reaches the RecordingDriver. TestProc accepts only its own command names and appends its
 * name to a shared log on every call, so a test reads the asking order from that log. Size and
 * speed are console state that outlives each test, so the tests that change them put back half and
 * 1400 at the end.
 */
#include "conTestUtil.h"
#include <strings.h>

namespace
{
// Accepts the commands it was given; records every call.
struct TestProc : ConsoleProcessor
{
  std::string name;
  std::vector<std::string> commands;
  std::vector<std::string> *log;
  std::vector<std::vector<std::string>> seen;

  TestProc(const char *n, int prio, std::vector<std::string> cmds, std::vector<std::string> *l) :
    ConsoleProcessor(prio), name(n), commands(std::move(cmds)), log(l)
  {}
  // Unregisters itself so a processor on the stack never stays in the console's list after its
  // test. Removing one that is already gone only makes del_con_proc answer false.
  ~TestProc() override { del_con_proc(this); }

  // The comparison ignores case, so "SAY" is owned by a processor given "say".
  bool owns(const char *cmd) const
  {
    for (const std::string &c : commands)
      if (strcasecmp(c.c_str(), cmd) == 0)
        return true;
    return false;
  }
  // Adds copies of its names to the list, which is where cmdlist finds this processor's commands.
  void fillCommandList(Tab<char *> &list) override
  {
    for (const std::string &c : commands)
      list.push_back(dup_string(string_allocator, c.c_str()));
  }
  bool printHelp(const char *argv[], int argc) override
  {
    if (!owns(argv[0]))
      return false;
    console_puts(("\nhelp of " + name).c_str());
    return true;
  }
  // Every call is logged before the answer, so the log also shows the processors that declined.
  // Answering true only for owned names makes the console stop at the first owner.
  bool processCommand(const char *argv[], int argc) override
  {
    if (log)
      log->push_back(name);
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++)
      words.push_back(argv[i]);
    // The argument vector must end with a null pointer after its argc words.
    EXPECT_EQ(argv[argc], nullptr);
    seen.push_back(words);
    return owns(argv[0]);
  }
};
} // namespace

TEST_F(ConsoleTest, ProcessorsAreAskedByPriorityThenRegistrationOrder)
{
  std::vector<std::string> log;
  // a, b and d share priority 10 while c has 2000: higher priorities are asked first, and equal
  // priorities in the order they were registered.
  TestProc a("a", 10, {}, &log), b("b", 10, {}, &log), c("c", 2000, {}, &log), d("d", 10, {"go"}, &log);
  add_con_proc(&a);
  add_con_proc(&b);
  add_con_proc(&c);
  add_con_proc(&d);
  // A null processor is passed on purpose and never appears in any log.
  add_con_proc(nullptr);

  EXPECT_TRUE(console_exec("go"));
  // Only d owns "go", so every processor ahead of it is asked and declines.
  EXPECT_EQ(log, (std::vector<std::string>{"c", "a", "b", "d"})); // the built-in (1000) sits between

  add_con_proc(&a); // again: behind the others of its priority
  log.clear();
  // No processor owns the word, so all of them are asked and the call answers false.
  EXPECT_FALSE(console_exec("nothing"));
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "d", "a"}));

  // Removal answers true once, then false because b is no longer listed.
  EXPECT_TRUE(del_con_proc(&b));
  EXPECT_FALSE(del_con_proc(&b));
  log.clear();
  console_exec("go");
  EXPECT_EQ(log, (std::vector<std::string>{"c", "d"}));
}

TEST_F(ConsoleTest, LinesSplitIntoWordsAtBlanks)
{
  TestProc p("p", 5, {"say"}, nullptr);
  add_con_proc(&p);
  // Spaces, tabs, CR and LF all separate words, and blanks at either end yield no empty words.
  EXPECT_TRUE(console_exec("  say \thello\r\n  world\t"));
  ASSERT_EQ(p.seen.size(), 1u);
  EXPECT_EQ(p.seen[0], (std::vector<std::string>{"say", "hello", "world"}));
  EXPECT_TRUE(console_exec("SAY \"quoted words\""));
  // Quotes do not group words; each quote stays attached to its word.
  EXPECT_EQ(p.seen[1], (std::vector<std::string>{"SAY", "\"quoted", "words\""}));
}

TEST_F(ConsoleTest, BlankLinesDoNothing)
{
  // Null, empty and all-blank lines answer false and print nothing, not even the unknown-command
  // notice.
  for (const char *line : {(const char *)nullptr, "", " ", " \t\r\n "})
  {
    EXPECT_FALSE(console_exec(line));
    EXPECT_EQ(driver.out, "");
  }
}

TEST_F(ConsoleTest, UnknownCommandsAreReported)
{
  // The notice quotes the line as given, with its blanks.
  EXPECT_EQ(exec("  frobnicate  now"), "\nunknown command: '  frobnicate  now'");
}

TEST_F(ConsoleTest, HelpOfBuiltInCommands)
{
  const struct
  {
    const char *line, *out;
  } cases[] = {
    {"help con", "\ncon {full|half|min|<percent>}"},
    {"help", "\nhelp <command>"},
    {"help savecon", "\nsavecon <filename>"},
    {"help CLS", "\ncls - clear console"},
    {"help conspeed", "\nconspeed - define console show/hide speed (pixels/sec)"},
    {"help cmdlist", "\ncmdlist [<part_of_the_command>]"},
    {"help help", "\nhelp <command>"},
    {"help no  such\tthing", "\nNo help for command 'no such thing'"},
  };
  // The built-in processor matches its names regardless of case. For an unknown name, the words
  // are joined again with single blanks.
  for (const auto &c : cases)
    EXPECT_EQ(exec(c.line), c.out) << c.line;
}

TEST_F(ConsoleTest, HelpAsksEachProcessor)
{
  TestProc p("tools", 5, {"spawn"}, nullptr);
  add_con_proc(&p);
  driver.out.clear();
  // Only the first word selects the command, so "tank" plays no part.
  EXPECT_TRUE(console_help("spawn tank"));
  EXPECT_EQ(driver.out, "\nhelp of tools");
  // Empty and null text answer false without printing.
  EXPECT_FALSE(console_help(""));
  EXPECT_FALSE(console_help(nullptr));
  EXPECT_EQ(driver.out, "\nhelp of tools");
  // When no processor claims the name, the console prints its own notice and answers false.
  EXPECT_FALSE(console_help("despawn"));
  EXPECT_EQ(driver.out, "\nhelp of tools\nNo help for command 'despawn'");
}

TEST_F(ConsoleTest, ConSetsTheConsoleSize)
{
  const struct
  {
    const char *line;
    // -1 marks the cases that must leave the size at 0.75 and never call setSize.
    float size; // -1: unchanged
  } cases[] = {
    {"con 50", 0.5f},  {"con 250", 1.f}, {"con -5", -1.f}, {"con x", -1.f},   {"con 0", -1.f},
    {"con 25", 0.25f}, {"con full", 1.f}, {"con f", 1.f},  {"con HALF", 0.5f}, {"con h", 0.5f},
    {"con min", 0.1f}, {"con m", 0.1f},   {"con", -1.f},   {"con 1e-18", -1.f}, {"con 1e-16", 1e-18f},
  };
  for (const auto &c : cases)
  {
    // Each case starts from 75 percent, so an unchanged size can be told apart from a new one.
    console_exec("con 75");
    driver.sizes.clear();
    EXPECT_TRUE(console_exec(c.line));
    if (c.size < 0.f)
    {
      EXPECT_FLOAT_EQ(console_get_size(), 0.75f) << c.line;
      EXPECT_TRUE(driver.sizes.empty()) << c.line;
    }
    else
    {
      EXPECT_FLOAT_EQ(console_get_size(), c.size) << c.line;
      // An accepted size reaches the driver exactly once.
      EXPECT_EQ(driver.sizes, std::vector<float>{console_get_size()}) << c.line;
    }
  }
  // Puts the size back to half, because the size survives SetUp and TearDown.
  console_exec("con half");
}

TEST_F(ConsoleTest, ConspeedPrintsAndSetsTheSpeed)
{
  // The speed is printed with four decimals; 1400 is the value held before this test.
  EXPECT_EQ(exec("conspeed"), "\nconspeed = 1400.0000 pixels/sec");
  exec("conspeed 900.5");
  EXPECT_FLOAT_EQ(console_get_speed(), 900.5f);
  EXPECT_EQ(exec("ConSpeed"), "\nconspeed = 900.5000 pixels/sec");
  exec("conspeed 1400");
}

TEST_F(ConsoleTest, SaveconHandsTheFileNameToTheDriver)
{
  EXPECT_EQ(exec("savecon"), "\nno filename specified");
  EXPECT_EQ(driver.saved, "");
  // Only the first argument is taken and extra words are dropped.
  exec("savecon console.log extra");
  EXPECT_EQ(driver.saved, "console.log");
  set_console_driver(nullptr, nullptr);
  // Without a driver the command still counts as handled, but nothing is saved.
  EXPECT_TRUE(console_exec("savecon other.log")); // nothing to save with
  EXPECT_EQ(driver.saved, "console.log");
}

TEST_F(ConsoleTest, ClsClearsTheOutput)
{
  EXPECT_TRUE(console_exec("cls"));
  EXPECT_EQ(driver.cleared, 1);
  EXPECT_EQ(driver.out, "");
}

TEST_F(ConsoleTest, CmdlistListsSortedCommandsOfAllProcessors)
{
  TestProc p("game", 5, {"coffee", "Zap", "act"}, nullptr);
  add_con_proc(&p);
  // The filter is a case-insensitive prefix match over the commands of every processor.
  EXPECT_EQ(exec("cmdlist co"), "\ncmdlist:\n  coffee\n  con\n  conspeed\ntotal 3 command(s)\n");
  EXPECT_EQ(exec("cmdlist CO"), "\ncmdlist:\n  coffee\n  con\n  conspeed\ntotal 3 command(s)\n");
  // Names sort by byte order, so capitalised "Zap" comes before "act". The total of 9 is the three
  // from game plus the six built-ins.
  EXPECT_EQ(exec("cmdlist"), "\ncmdlist:\n  Zap\n  act\n  cls\n  cmdlist\n  coffee\n  con\n  conspeed\n  help\n"
                             "  savecon\ntotal 9 command(s)\n");
  EXPECT_EQ(exec("cmdlist xyz"), "\ncmdlist:\ntotal 0 command(s)\n");
}

TEST_F(ConsoleTest, DriverInstallation)
{
  RecordingDriver second;
  console_exec("con 50");
  // Installing a driver deactivates the old one, initialises the new one with its GUI name and
  // sends it the current size, here 0.5.
  set_console_driver(&second, "GUI/other.gui");
  EXPECT_EQ(driver.deactivated, 1);
  EXPECT_EQ(second.initName, "GUI/other.gui");
  EXPECT_EQ(second.sizes, std::vector<float>{0.5f});
  EXPECT_EQ(get_console_driver(), &second);

  set_console_driver(nullptr, nullptr);
  EXPECT_EQ(second.deactivated, 1);
  EXPECT_EQ(get_console_driver(), nullptr);
  console_puts("dropped");
  EXPECT_STREQ(console_print("%d-%s", 7, "up"), "7-up"); // no driver: the text itself
  EXPECT_EQ(second.out, "");

  set_console_driver(&driver, "GUI/console.gui");
  EXPECT_STREQ(console_print("x"), "shown"); // what the driver's puts answers
  console_exec("con half");
}

TEST_F(ConsoleTest, PrintExpandsEngineFormats)
{
  driver.out.clear();
  // "%~p2" takes two floats; the test checks only that the first value appears and the format
  // marker does not.
  console_print("%~p2", 1.f, 2.f);
  EXPECT_NE(driver.out.find('1'), std::string::npos);
  EXPECT_EQ(driver.out.find('~'), std::string::npos);
}

TEST(ConsoleParseBool, WordsAndNumbers)
{
  const struct
  {
    const char *word;
    bool value;
  } cases[] = {
    {"yes", true}, {"TRUE", true},  {"on", true},    {"On", true},   {"no", false},  {"False", false},
    {"OFF", false}, {"1", true},    {"0", false},    {"0x10", true}, {"0x0", false}, {"-3", true},
    {"010", true}, {"maybe", false}, {"", false},    {"7up", true},
  };
  // Words match regardless of case. Other text is read as a number that is true when nonzero, with
  // hex accepted and a leading number such as "7up" enough. Non-numeric words like "maybe" and
  // empty text are false.
  for (const auto &c : cases)
    EXPECT_EQ(console_parse_bool(c.word), c.value) << c.word;
  EXPECT_FALSE(console_parse_bool(nullptr));
}
