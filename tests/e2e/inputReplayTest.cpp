// The input-replay reader: good lines into events, every error kind with its line number, the
// file checks and varnok's replay switches.
#include <inputReplay.h>
#include <gtest/gtest.h>
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{
using K = ReplayEventKind;

struct GoodLine
{
  const char *text;
  int frame;
  K kind;
  int code, pad, x, y;
  bool down;
};

TEST(InputReplayFile, GoodLinesBecomeEvents)
{
  const GoodLine cases[] = {
    {"0 key down W", 0, K::KEY, SDL_SCANCODE_W, 0, 0, 0, true},
    {"7 KEY UP w", 7, K::KEY, SDL_SCANCODE_W, 0, 0, 0, false},
    {"3 key down Left Shift", 3, K::KEY, SDL_SCANCODE_LSHIFT, 0, 0, 0, true},
    {"\t3\tkey  down   Return  ", 3, K::KEY, SDL_SCANCODE_RETURN, 0, 0, 0, true},
    {"3 key up Escape\r", 3, K::KEY, SDL_SCANCODE_ESCAPE, 0, 0, 0, false},
    {"4 key down F5", 4, K::KEY, SDL_SCANCODE_F5, 0, 0, 0, true},
    {"5 mouse move -100 25", 5, K::MOUSE_MOVE, 0, 0, -100, 25, false},
    {"5 mouse move +10000 -10000", 5, K::MOUSE_MOVE, 0, 0, 10000, -10000, false},
    {"5 mouse at 320 16383", 5, K::MOUSE_AT, 0, 0, 320, 16383, false},
    {"6 mouse down left", 6, K::MOUSE_BUTTON, 1, 0, 0, 0, true},
    {"6 mouse up Right", 6, K::MOUSE_BUTTON, 3, 0, 0, 0, false},
    {"6 mouse down x2", 6, K::MOUSE_BUTTON, 5, 0, 0, 0, true},
    {"8 mouse wheel -3", 8, K::MOUSE_WHEEL, 0, 0, -3, 0, false},
    {"8 focus lost", 8, K::FOCUS, 0, 0, 0, 0, false},
    {"8 Focus GAINED", 8, K::FOCUS, 0, 0, 0, 0, true},
    {"9 quit", 9, K::QUIT, 0, 0, 0, 0, false},
    {"1000000000 quit", 1000000000, K::QUIT, 0, 0, 0, 0, false},
  };
  for (const GoodLine &c : cases)
  {
    std::vector<ReplayEvent> ev;
    std::string err;
    // The parser takes a pointer and a byte count, not a terminated string, and reports why it
    // refused in err.
    ASSERT_TRUE(parse_input_replay(c.text, strlen(c.text), ev, err)) << c.text << ": " << err;
    ASSERT_EQ(ev.size(), 1u) << c.text;
    EXPECT_EQ(ev[0].frame, c.frame) << c.text;
    EXPECT_EQ(ev[0].line, 1) << c.text;
    EXPECT_EQ(ev[0].kind, c.kind) << c.text;
    EXPECT_EQ(ev[0].code, c.code) << c.text;
    EXPECT_EQ(ev[0].x, c.x) << c.text;
    EXPECT_EQ(ev[0].y, c.y) << c.text;
    EXPECT_EQ(ev[0].down, c.down) << c.text;
  }
}

TEST(InputReplayFile, PadLinesFollowTheirAttach)
{
  const char *text = "# a pad session\n"
                     "\n"
                     "0 pad 2 attach\n"
                     "   # indented comment\n"
                     "4 pad 2 axis lefty -32768\n"
                     "4 pad 2 axis RightTrigger 32767\n"
                     "5 pad 2 button a down\n"
                     "6 pad 2 button dpleft up\n"
                     "9 pad 2 detach\n"
                     "9 pad 2 attach";
  std::vector<ReplayEvent> ev;
  std::string err;
  ASSERT_TRUE(parse_input_replay(text, strlen(text), ev, err)) << err;
  // Ten text lines, three of them comment or blank, give seven events.
  ASSERT_EQ(ev.size(), 7u);
  EXPECT_EQ(ev[0].kind, K::PAD_ATTACH);
  EXPECT_EQ(ev[0].line, 3);
  EXPECT_EQ(ev[0].pad, 2);
  EXPECT_EQ(ev[1].kind, K::PAD_AXIS);
  EXPECT_EQ(ev[1].code, SDL_CONTROLLER_AXIS_LEFTY);
  EXPECT_EQ(ev[1].x, -32768);
  EXPECT_EQ(ev[1].line, 5);
  EXPECT_EQ(ev[2].code, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  EXPECT_EQ(ev[2].x, 32767);
  EXPECT_EQ(ev[3].kind, K::PAD_BUTTON);
  EXPECT_EQ(ev[3].code, SDL_CONTROLLER_BUTTON_A);
  EXPECT_TRUE(ev[3].down);
  EXPECT_EQ(ev[4].code, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  EXPECT_FALSE(ev[4].down);
  EXPECT_EQ(ev[5].kind, K::PAD_DETACH);
  EXPECT_EQ(ev[6].kind, K::PAD_ATTACH);
  EXPECT_EQ(ev[6].line, 10);
}

struct BadFile
{
  const char *text;
  const char *error;
};

// Every message starts with the line number. A frame must be plain digits: a sign, a decimal point
// or more digits than parse (the 20 nines) is "not a number", not "out of range". Frames must not
// go back, and that message names the earlier line. Pad state carries across lines: axis, button
// and detach need an attached pad, detach ends the attachment, and a second attach names the line
// of the first.
TEST(InputReplayFile, EveryErrorNamesItsLine)
{
  const BadFile cases[] = {
    {"x key down W", "1: frame number expected, got 'x'"},
    {"-1 quit", "1: frame number expected, got '-1'"},
    {"+1 quit", "1: frame number expected, got '+1'"},
    {"1.5 quit", "1: frame number expected, got '1.5'"},
    {"1000000001 quit", "1: frame 1000000001 out of range 0..1000000000"},
    {"99999999999999999999 quit", "1: frame number expected, got '99999999999999999999'"},
    {"5 quit\n\n4 quit", "3: frame 4 comes before frame 5 of line 1"},
    {"5 focus", "1: 'lost' or 'gained' expected"},
    {"5 focus away", "1: 'lost' or 'gained' expected, got 'away'"},
    {"5 focus lost now", "1: unexpected 'now' at the end of the line"},
    {"5", "1: command expected after the frame"},
    {"5 jump", "1: unknown command 'jump'"},
    {"5 quit now", "1: unexpected 'now' at the end of the line"},
    {"5 key", "1: 'down' or 'up' expected"},
    {"5 key press W", "1: 'down' or 'up' expected, got 'press'"},
    {"5 key down", "1: key name expected"},
    {"5 key down Wibble", "1: unknown key name 'Wibble'"},
    {"5 mouse", "1: mouse action expected"},
    {"5 mouse drag 1 2", "1: unknown mouse action 'drag'"},
    {"5 mouse move 1", "1: motion expected"},
    {"5 mouse move 1 y", "1: motion expected, got 'y'"},
    {"5 mouse move 10001 0", "1: motion 10001 out of range -10000..10000"},
    {"5 mouse at -1 0", "1: position -1 out of range 0..16383"},
    {"5 mouse down", "1: mouse button expected"},
    {"5 mouse down thumb", "1: unknown mouse button 'thumb'"},
    {"5 mouse wheel 101", "1: wheel notches 101 out of range -100..100"},
    {"5 mouse move 1 2 3", "1: unexpected '3' at the end of the line"},
    {"5 pad", "1: pad number expected"},
    {"5 pad 4 attach", "1: pad number 4 out of range 0..3"},
    {"5 pad 0", "1: pad action expected"},
    {"5 pad 0 shake", "1: unknown pad action 'shake'"},
    {"5 pad 0 axis leftx 1", "1: pad 0 is not attached"},
    {"5 pad 1 detach", "1: pad 1 is not attached"},
    {"1 pad 1 attach\n2 pad 1 detach\n3 pad 1 button a down", "3: pad 1 is not attached"},
    {"1 pad 1 attach\n2 pad 1 attach", "2: pad 1 is already attached (line 1)"},
    {"1 pad 0 attach\n2 pad 0 axis", "2: pad axis expected"},
    {"1 pad 0 attach\n2 pad 0 axis wobble 1", "2: unknown pad axis 'wobble'"},
    {"1 pad 0 attach\n2 pad 0 axis +leftx 1", "2: unknown pad axis '+leftx'"},
    {"1 pad 0 attach\n2 pad 0 axis leftx 32768", "2: axis value 32768 out of range -32768..32767"},
    {"1 pad 0 attach\n2 pad 0 axis leftx", "2: axis value expected"},
    {"1 pad 0 attach\n2 pad 0 button", "2: pad button expected"},
    {"1 pad 0 attach\n2 pad 0 button z down", "2: unknown pad button 'z'"},
    {"1 pad 0 attach\n2 pad 0 button a", "2: 'down' or 'up' expected"},
  };
  for (const BadFile &c : cases)
  {
    std::vector<ReplayEvent> ev;
    std::string err;
    EXPECT_FALSE(parse_input_replay(c.text, strlen(c.text), ev, err)) << c.text;
    EXPECT_EQ(err, c.error) << c.text;
    // A refused file leaves no partial list of events behind.
    EXPECT_TRUE(ev.empty()) << c.text;
  }
}

TEST(InputReplayFile, LongLinesAndZeroBytesAreRefused)
{
  std::string text = "1 quit\n2 key down W" + std::string(REPLAY_MAX_LINE, ' ') + "\n";
  std::vector<ReplayEvent> ev;
  std::string err;
  EXPECT_FALSE(parse_input_replay(text.data(), text.size(), ev, err));
  EXPECT_EQ(err, "2: line longer than 1024 characters");
  std::string zero("1 quit\n\n2 key down W\0x\n", 23);
  EXPECT_FALSE(parse_input_replay(zero.data(), zero.size(), ev, err));
  EXPECT_EQ(err, "3: zero byte in the line");
  EXPECT_TRUE(ev.empty());
}

// Writes text to a new file made by mkstemp and returns its name for the caller to unlink. The
// checks are EXPECTs, so a failure is recorded and the test goes on.
std::string temp_file(const std::string &text)
{
  // mkstemp writes over the XXXXXX in place, so the name must be a writable array.
  char name[] = "/tmp/ostrel_replay_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  return name;
}

// load_input_replay puts the file name and a colon in front of parse errors. A failed load empties
// ev even after an earlier load filled it. The oversized file holds only newlines, which would
// parse, so its refusal comes from the size check alone. A missing file reports the system's error
// text.
TEST(InputReplayFile, FilesAreReadWhole)
{
  std::vector<ReplayEvent> ev;
  std::string err;
  std::string good = temp_file("1 key down W\n2 key up W\n");
  EXPECT_TRUE(load_input_replay(good.c_str(), ev, err)) << err;
  EXPECT_EQ(ev.size(), 2u);
  std::string bad = temp_file("1 key down W\n2 key up Nope\n");
  EXPECT_FALSE(load_input_replay(bad.c_str(), ev, err));
  EXPECT_EQ(err, bad + ":2: unknown key name 'Nope'");
  EXPECT_TRUE(ev.empty());
  std::string big = temp_file(std::string(REPLAY_MAX_FILE_SIZE + 1, '\n'));
  EXPECT_FALSE(load_input_replay(big.c_str(), ev, err));
  EXPECT_EQ(err, big + ": larger than 16777216 bytes");
  unlink(good.c_str());
  unlink(bad.c_str());
  unlink(big.c_str());
  EXPECT_FALSE(load_input_replay("/nonexistent/play.inp", ev, err));
  EXPECT_EQ(err, "/nonexistent/play.inp: No such file or directory");
}

// The sample session is found through OSTREL_TEST_DATA and must end with a quit event.
TEST(InputReplayFile, TheSampleSessionReads)
{
  const char *data = getenv("OSTREL_TEST_DATA");
  ASSERT_TRUE(data);
  std::vector<ReplayEvent> ev;
  std::string err;
  ASSERT_TRUE(load_input_replay((std::string(data) + "/play.inp").c_str(), ev, err)) << err;
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().kind, K::QUIT);
}

// Puts "varnok" in as the program name before the arguments. The list is taken by value, so the
// caller's list stays as it was.
bool switches(std::vector<const char *> args, ReplaySwitches &out, std::string &err)
{
  args.insert(args.begin(), "varnok");
  return parse_replay_switches(int(args.size()), args.data(), out, err);
}

// Switches take '-' or '/' and match their names in any case ("-INPUT"), while values keep their
// case. Switches the replay does not know (-quiet, -fixedstepping) are passed over. Shots stay in
// command-line order, and a directory name may contain a dot.
TEST(ReplaySwitches, AreTakenWithTheirValues)
{
  ReplaySwitches s;
  std::string err;
  ASSERT_TRUE(switches({"-quiet", "-INPUT:play.inp", "/fixedstep", "-shot:60:a.tga", "-shot:1:dir.x/b.JPG",
                         "-report:out.txt", "-frames:100", "-fixedstepping"},
    s, err))
    << err;
  EXPECT_EQ(s.input, "play.inp");
  EXPECT_TRUE(s.fixedStep);
  ASSERT_EQ(s.shots.size(), 2u);
  EXPECT_EQ(s.shots[0].frame, 60);
  EXPECT_EQ(s.shots[0].file, "a.tga");
  EXPECT_EQ(s.shots[1].frame, 1);
  EXPECT_EQ(s.shots[1].file, "dir.x/b.JPG");
  EXPECT_EQ(s.report, "out.txt");
  // Parsing again into the same struct with no replay switches leaves any() false, so values from
  // the first call do not carry over.
  ASSERT_TRUE(switches({"-quiet", "-fixedstepping"}, s, err));
  EXPECT_FALSE(s.any());
}

// Each message quotes the whole switch. A shot frame must be unsigned digits and at least 1. The
// extension is checked on the end of the whole value, so "shots.tga/a" is refused while ".JPG" is
// accepted. A second input or report file is refused even when the two use different prefixes.
TEST(ReplaySwitches, BadValuesAreRefused)
{
  const struct
  {
    const char *arg, *error;
  } cases[] = {
    {"-input:", "bad switch '-input:': no file name"},
    {"-report:", "bad switch '-report:': no file name"},
    {"-shot:a.tga", "bad switch '-shot:a.tga': expected -shot:<frame>:<file>"},
    {"-shot:x:a.tga", "bad switch '-shot:x:a.tga': expected -shot:<frame>:<file>"},
    {"-shot:-5:a.tga", "bad switch '-shot:-5:a.tga': expected -shot:<frame>:<file>"},
    {"-shot:0:a.tga", "bad switch '-shot:0:a.tga': the frame must be 1 or more"},
    {"-shot:5:a.png", "bad switch '-shot:5:a.png': the file must end in .tga, .jpg or .jpeg"},
    {"-shot:5:", "bad switch '-shot:5:': the file must end in .tga, .jpg or .jpeg"},
    {"-shot:5:shots.tga/a", "bad switch '-shot:5:shots.tga/a': the file must end in .tga, .jpg or .jpeg"},
  };
  for (const auto &c : cases)
  {
    ReplaySwitches s;
    std::string err;
    EXPECT_FALSE(switches({"-quiet", c.arg}, s, err)) << c.arg;
    EXPECT_EQ(err, c.error);
  }
  ReplaySwitches s;
  std::string err;
  EXPECT_FALSE(switches({"-input:a", "-input:b"}, s, err));
  EXPECT_EQ(err, "bad switch '-input:b': a second input file");
  EXPECT_FALSE(switches({"-report:a", "/report:b"}, s, err));
  EXPECT_EQ(err, "bad switch '/report:b': a second report file");
}
} // namespace
