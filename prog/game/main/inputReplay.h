#pragma once
// Input replay for tests and bug reports: the reader of varnok's "-input:<file>" and the
// switches that go with it.
//
// The input file is text, one event per line; blank lines and lines whose first non-blank
// character is "#" are skipped.
// Every event line starts with the frame it belongs to: a decimal number, never smaller than
// the previous line's. Frame F means "after F frames of the running level were drawn" (the
// count "-frames:N" uses), so the events of frame 0 reach the level before its first act; the
// frame count stands still while a level loads. Words are separated by spaces or tabs; the
// words of the commands are matched without regard to case.
//
//   <frame> key down <name>          a key pressed; <name> is SDL's key name ("W", "Left Shift",
//   <frame> key up <name>            "Space", "Return", "Escape", "F5"...), the rest of the line
//   <frame> mouse move <dx> <dy>     relative motion (-10000..10000); the pointer follows it,
//                                    kept inside the window
//   <frame> mouse at <x> <y>         the pointer to a client point (0..16383), motion reported
//   <frame> mouse down <button>      left, middle, right, x1 or x2
//   <frame> mouse up <button>
//   <frame> mouse wheel <notches>    -100..100, positive away from the user
//   <frame> pad <n> attach           plugs in virtual pad n (0..3), a game controller
//   <frame> pad <n> detach
//   <frame> pad <n> axis <axis> <v>  SDL controller axis name (leftx, lefty, rightx, righty,
//                                    lefttrigger, righttrigger), value -32768..32767
//   <frame> pad <n> button <b> down  SDL controller button name (a, b, x, y, back, guide, start,
//   <frame> pad <n> button <b> up    leftstick, rightstick, leftshoulder, rightshoulder, dpup,
//                                    dpdown, dpleft, dpright)
//   <frame> focus lost               the window loses the keyboard focus (keys held stay
//   <frame> focus gained             down as far as the system knows), or gets it back
//   <frame> quit                     asks the window to close
//
// Parsing is strict: the first bad line ends it with "<line>: <what is wrong>" and nothing is
// kept. A pad must be attached before its axes, buttons or detach, and not attached twice.
#include <stdint.h>
#include <stddef.h>
#include <string>
#include <vector>

enum class ReplayEventKind : uint8_t
{
  KEY,
  MOUSE_MOVE,
  MOUSE_AT,
  MOUSE_BUTTON,
  MOUSE_WHEEL,
  PAD_ATTACH,
  PAD_DETACH,
  PAD_AXIS,
  PAD_BUTTON,
  FOCUS,
  QUIT,
};

struct ReplayEvent
{
  int frame = 0;
  int line = 0;
  ReplayEventKind kind = ReplayEventKind::QUIT;
  int code = 0; // SDL scancode, SDL mouse button (1..5), controller axis or button
  int pad = 0;
  int x = 0, y = 0; // motion, position, wheel notches (x) or axis value (x)
  bool down = false; // key, button, or focus gained
};

constexpr int REPLAY_MAX_PADS = 4;
constexpr int REPLAY_MAX_LINE = 1024;
constexpr size_t REPLAY_MAX_FILE_SIZE = 16u << 20;

// Parses the text of an input file into events in file order. False with the error as
// "<line>: <message>" (line 1 is the first) and no events.
bool parse_input_replay(const char *text, size_t len, std::vector<ReplayEvent> &events, std::string &error);
// Reads and parses a file; errors read "<file>:<line>: <message>", or "<file>: <why>" when the
// file cannot be read or is larger than REPLAY_MAX_FILE_SIZE.
bool load_input_replay(const char *file_name, std::vector<ReplayEvent> &events, std::string &error);

struct ReplayShot
{
  int frame = 0; // after that many frames of the level were drawn; at least 1
  std::string file; // ".tga", ".jpg" or ".jpeg"
};

// varnok's replay switches, written after "-" or "/" like the others:
//   -input:<file>          replays the input file
//   -fixedstep             once the first level runs, one act of 0.01 s per frame, whatever
//                          the real time
//   -shot:<frame>:<file>   saves the back buffer once that frame is drawn (may repeat)
//   -report:<file>         writes the level, frame, hero position and hp at exit, and logs of
//                          what changed on the way (levels, music, the GUI's scripts, rumble)
struct ReplaySwitches
{
  std::string input;
  bool fixedStep = false;
  std::vector<ReplayShot> shots;
  std::string report;

  bool any() const { return !input.empty() || fixedStep || !shots.empty() || !report.empty(); }
};

// Picks the replay switches out of the command line (others are left alone). False with the
// error naming the bad argument: a switch without its value, a bad frame, an image name
// without a known extension, a second -input or -report.
bool parse_replay_switches(int argc, const char *const *argv, ReplaySwitches &out, std::string &error);
