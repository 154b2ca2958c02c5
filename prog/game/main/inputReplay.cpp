// The input-replay reader: the event lines of an input file and varnok's replay switches.
#include "inputReplay.h"
#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace
{
// Upper bound for frame numbers, both in input lines and in -shot switches.
constexpr int MAX_FRAME = 1000000000;

// A cursor over one line [p, end). Only space and tab separate words, so other control characters
// stay inside words.
struct Words
{
  const char *p, *end;

  bool isBlank(char c) const { return c == ' ' || c == '\t'; }
  void skipBlanks()
  {
    while (p < end && isBlank(*p))
      p++;
  }
  // The next word, or "" at the end of the line.
  std::string next()
  {
    // Repeated calls at the line's end keep returning an empty string, which callers treat as a
    // missing word.
    skipBlanks();
    const char *s = p;
    while (p < end && !isBlank(*p))
      p++;
    return std::string(s, size_t(p - s));
  }
  // The rest of the line without its leading and trailing blanks.
  std::string rest()
  {
    // Consumes the whole remainder, so names with inner blanks, such as SDL's "Left Shift", come
    // through as one word. The caller's end-of-line check then finds nothing.
    skipBlanks();
    const char *e = end;
    while (e > p && isBlank(e[-1]))
      e--;
    std::string r(p, size_t(e - p));
    p = end;
    return r;
  }
};

// Case-insensitive, so "KEY", "Key" and "key" all match.
bool same(const std::string &word, const char *name) { return strcasecmp(word.c_str(), name) == 0; }

// A decimal integer with an optional sign; false for anything else or beyond +-2^31.
bool to_int(const std::string &w, long long &v)
{
  // The check after each digit stops the value at 2^31 before it can overflow. So "2147483648" and
  // "-2147483648" pass, "2147483649" fails, and a lone sign or an empty word fails too. Callers
  // narrow the range further.
  size_t i = 0;
  bool neg = false;
  if (i < w.size() && (w[i] == '-' || w[i] == '+'))
    neg = w[i++] == '-';
  if (i == w.size())
    return false;
  long long r = 0;
  for (; i < w.size(); i++)
  {
    if (w[i] < '0' || w[i] > '9')
      return false;
    r = r * 10 + (w[i] - '0');
    if (r > 0x80000000LL)
      return false;
  }
  v = neg ? -r : r;
  return true;
}

// Holds the state that spans lines: the last error message and, per pad, the line number of its
// open attach. A 0 slot means detached; line numbers start at 1, so an attach is never recorded as
// 0.
class LineParser
{
public:
  std::string error;
  int padAttached[REPLAY_MAX_PADS] = {};

  bool parse(int line_no, const char *s, const char *e, int &prev_frame, int &prev_line,
    std::vector<ReplayEvent> &out)
  {
    Words w{s, e};
    std::string first = w.next();
    if (first.empty() || first[0] == '#')
      return true;
    ReplayEvent ev;
    ev.line = line_no;
    long long frame = 0;
    if (!to_int(first, frame) || first[0] == '-' || first[0] == '+')
      return fail("frame number expected, got '" + first + "'");
    if (frame > MAX_FRAME)
      return fail("frame " + first + " out of range 0.." + std::to_string(MAX_FRAME));
    ev.frame = int(frame);
    if (ev.frame < prev_frame)
      return fail("frame " + std::to_string(ev.frame) + " comes before frame " + std::to_string(prev_frame) +
        " of line " + std::to_string(prev_line));

    std::string cmd = w.next();
    bool ok;
    if (cmd.empty())
      return fail("command expected after the frame");
    if (same(cmd, "key"))
      ok = key(w, ev);
    else if (same(cmd, "mouse"))
      ok = mouse(w, ev);
    else if (same(cmd, "pad"))
      ok = pad(w, ev);
    else if (same(cmd, "focus"))
      ok = focus(w, ev);
    else if (same(cmd, "quit"))
    {
      ev.kind = ReplayEventKind::QUIT;
      ok = true;
    }
    else
      return fail("unknown command '" + cmd + "'");
    if (!ok)
      return false;
    // Anything left after a command's own words is an error. For key this is always empty, since
    // the name already took the rest.
    std::string extra = w.rest();
    if (!extra.empty())
      return fail("unexpected '" + extra + "' at the end of the line");
    // prev_frame, prev_line and the output change only when the whole line succeeds.
    prev_frame = ev.frame;
    prev_line = line_no;
    out.push_back(ev);
    return true;
  }

private:
  bool fail(const std::string &what)
  {
    error = what;
    return false;
  }

  // "down" sets down to true and "up" sets it to false. An empty word gets a message without a
  // quoted empty string.
  bool downOrUp(const std::string &word, bool &down)
  {
    if (same(word, "down") || same(word, "up"))
    {
      down = same(word, "down");
      return true;
    }
    return fail(word.empty() ? std::string("'down' or 'up' expected") : "'down' or 'up' expected, got '" + word + "'");
  }

  // The range is inclusive at both ends and checked after to_int, so the int cast cannot overflow.
  bool number(Words &w, const char *what, int lo, int hi, int &v)
  {
    std::string word = w.next();
    long long n = 0;
    if (word.empty())
      return fail(std::string(what) + " expected");
    if (!to_int(word, n))
      return fail(std::string(what) + " expected, got '" + word + "'");
    if (n < lo || n > hi)
      return fail(std::string(what) + " " + word + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
    v = int(n);
    return true;
  }

  // down carries the focus state: true for gained, false for lost.
  bool focus(Words &w, ReplayEvent &ev)
  {
    ev.kind = ReplayEventKind::FOCUS;
    std::string word = w.next();
    if (same(word, "lost") || same(word, "gained"))
    {
      ev.down = same(word, "gained");
      return true;
    }
    return fail(word.empty() ? std::string("'lost' or 'gained' expected") : "'lost' or 'gained' expected, got '" + word + "'");
  }

  bool key(Words &w, ReplayEvent &ev)
  {
    ev.kind = ReplayEventKind::KEY;
    if (!downOrUp(w.next(), ev.down))
      return false;
    std::string name = w.rest();
    if (name.empty())
      return fail("key name expected");
    // The name goes to SDL's scancode lookup, and the scancode number is stored in code.
    SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
    if (sc == SDL_SCANCODE_UNKNOWN)
      return fail("unknown key name '" + name + "'");
    ev.code = int(sc);
    return true;
  }

  bool mouseButton(const std::string &word, int &button)
  {
    // Index plus one gives the button number: left is 1 and x2 is 5.
    static const char *const names[] = {"left", "middle", "right", "x1", "x2"};
    for (int i = 0; i < 5; i++)
      if (same(word, names[i]))
      {
        button = i + 1; // SDL_BUTTON_LEFT..SDL_BUTTON_X2
        return true;
      }
    return fail(word.empty() ? std::string("mouse button expected") : "unknown mouse button '" + word + "'");
  }

  bool mouse(Words &w, ReplayEvent &ev)
  {
    std::string action = w.next();
    if (same(action, "move"))
    {
      ev.kind = ReplayEventKind::MOUSE_MOVE;
      return number(w, "motion", -10000, 10000, ev.x) && number(w, "motion", -10000, 10000, ev.y);
    }
    if (same(action, "at"))
    {
      ev.kind = ReplayEventKind::MOUSE_AT;
      return number(w, "position", 0, 16383, ev.x) && number(w, "position", 0, 16383, ev.y);
    }
    if (same(action, "down") || same(action, "up"))
    {
      ev.kind = ReplayEventKind::MOUSE_BUTTON;
      ev.down = same(action, "down");
      return mouseButton(w.next(), ev.code);
    }
    if (same(action, "wheel"))
    {
      ev.kind = ReplayEventKind::MOUSE_WHEEL;
      return number(w, "wheel notches", -100, 100, ev.x);
    }
    return fail(action.empty() ? std::string("mouse action expected") : "unknown mouse action '" + action + "'");
  }

  bool pad(Words &w, ReplayEvent &ev)
  {
    // The pad number is range-checked before it indexes padAttached.
    if (!number(w, "pad number", 0, REPLAY_MAX_PADS - 1, ev.pad))
      return false;
    std::string action = w.next();
    const std::string padName = "pad " + std::to_string(ev.pad);
    if (same(action, "attach"))
    {
      // A second attach without a detach fails, and the message names the line of the open attach.
      if (padAttached[ev.pad])
        return fail(padName + " is already attached (line " + std::to_string(padAttached[ev.pad]) + ")");
      ev.kind = ReplayEventKind::PAD_ATTACH;
      padAttached[ev.pad] = ev.line;
      return true;
    }
    if (!same(action, "detach") && !same(action, "axis") && !same(action, "button"))
      return fail(action.empty() ? std::string("pad action expected") : "unknown pad action '" + action + "'");
    // detach, axis and button need an attached pad. A detach clears the slot, so the pad can
    // attach again.
    if (!padAttached[ev.pad])
      return fail(padName + " is not attached");
    if (same(action, "detach"))
    {
      ev.kind = ReplayEventKind::PAD_DETACH;
      padAttached[ev.pad] = 0;
      return true;
    }
    std::string name = w.next();
    // SDL's name lookups also take a leading sign or other prefixes; only plain names count.
    if (same(action, "axis"))
    {
      ev.kind = ReplayEventKind::PAD_AXIS;
      SDL_GameControllerAxis a = SDL_CONTROLLER_AXIS_INVALID;
      if (!name.empty() && name[0] != '+' && name[0] != '-')
        a = SDL_GameControllerGetAxisFromString(name.c_str());
      // The round trip through SDL_GameControllerGetStringForAxis rejects any name that SDL maps
      // to an axis but spells differently, case aside.
      if (a == SDL_CONTROLLER_AXIS_INVALID || !same(name, SDL_GameControllerGetStringForAxis(a)))
        return fail(name.empty() ? std::string("pad axis expected") : "unknown pad axis '" + name + "'");
      ev.code = int(a);
      return number(w, "axis value", -32768, 32767, ev.x);
    }
    ev.kind = ReplayEventKind::PAD_BUTTON;
    // Buttons get the same round-trip check. The down or up word comes after the name, as in "pad
    // 0 button a down".
    SDL_GameControllerButton b = name.empty() ? SDL_CONTROLLER_BUTTON_INVALID : SDL_GameControllerGetButtonFromString(name.c_str());
    if (b == SDL_CONTROLLER_BUTTON_INVALID || !same(name, SDL_GameControllerGetStringForButton(b)))
      return fail(name.empty() ? std::string("pad button expected") : "unknown pad button '" + name + "'");
    ev.code = int(b);
    return downOrUp(w.next(), ev.down);
  }
};
} // namespace

// Splits the text at '\n', drops one '\r' before each break, numbers lines from 1 and parses each
// one. A last line without a newline still counts, and a final newline adds no empty line. The
// first failure clears events and sets error to "<line>: <message>". Empty text succeeds with no
// events.
bool parse_input_replay(const char *text, size_t len, std::vector<ReplayEvent> &events, std::string &error)
{
  events.clear();
  error.clear();
  LineParser parser;
  int prevFrame = 0, prevLine = 0;
  const char *p = text, *end = text + len;
  for (int line = 1; p < end; line++)
  {
    const char *e = (const char *)memchr(p, '\n', size_t(end - p));
    const char *next = e ? e + 1 : end;
    if (!e)
      e = end;
    if (e > p && e[-1] == '\r')
      e--;
    bool ok = true;
    // The length limit applies after the '\r' is dropped. A zero byte is refused before the parser
    // sees the line.
    if (e - p > REPLAY_MAX_LINE)
      ok = (parser.error = "line longer than " + std::to_string(REPLAY_MAX_LINE) + " characters", false);
    else if (memchr(p, 0, size_t(e - p)))
      ok = (parser.error = "zero byte in the line", false);
    else
      ok = parser.parse(line, p, e, prevFrame, prevLine, events);
    if (!ok)
    {
      error = std::to_string(line) + ": " + parser.error;
      events.clear();
      return false;
    }
    p = next;
  }
  return true;
}

bool load_input_replay(const char *file_name, std::vector<ReplayEvent> &events, std::string &error)
{
  events.clear();
  FILE *f = fopen(file_name, "rb");
  if (!f)
  {
    error = std::string(file_name) + ": " + strerror(errno);
    return false;
  }
  std::string text;
  char buf[65536];
  size_t n;
  bool tooBig = false;
  // Reading stops once the text passes REPLAY_MAX_FILE_SIZE, so an oversized file is read at most
  // one 64 KiB chunk past the limit.
  while (!tooBig && (n = fread(buf, 1, sizeof(buf), f)) > 0)
  {
    text.append(buf, n);
    tooBig = text.size() > REPLAY_MAX_FILE_SIZE;
  }
  bool readError = ferror(f) != 0;
  fclose(f);
  if (readError || tooBig)
  {
    error = std::string(file_name) + (tooBig ? ": larger than " + std::to_string(REPLAY_MAX_FILE_SIZE) + " bytes" : ": read error");
    return false;
  }
  if (!parse_input_replay(text.data(), text.size(), events, error))
  {
    error = std::string(file_name) + ":" + error;
    return false;
  }
  return true;
}

namespace
{
// The text after the switch's name when the argument is that switch ("-name" or "/name",
// without regard to case), else null.
const char *switch_value(const char *arg, const char *name)
{
  // This is only a prefix match. "-fixedstepX" matches "fixedstep" with "X" as the value, and
  // "-input:" alone gives an empty value.
  if (arg[0] != '-' && arg[0] != '/')
    return nullptr;
  size_t n = strlen(name);
  return strncasecmp(arg + 1, name, n) == 0 ? arg + 1 + n : nullptr;
}

bool known_image_extension(const std::string &file)
{
  // The dot must come after the last '/', so "dir.v/shot" has no extension. The check ignores
  // case, so ".TGA" passes.
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || file.find('/', dot) != std::string::npos)
    return false;
  const char *ext = file.c_str() + dot;
  return strcasecmp(ext, ".tga") == 0 || strcasecmp(ext, ".jpg") == 0 || strcasecmp(ext, ".jpeg") == 0;
}
} // namespace

bool parse_replay_switches(int argc, const char *const *argv, ReplaySwitches &out, std::string &error)
{
  // argv[0] is skipped, and unknown switches pass without error. input and report may appear once
  // each, and -shot any number of times.
  out = ReplaySwitches();
  error.clear();
  for (int i = 1; i < argc; i++)
  {
    const char *arg = argv[i];
    const char *v;
    auto bad = [&](const char *why) {
      error = std::string("bad switch '") + arg + "': " + why;
      return false;
    };
    if ((v = switch_value(arg, "input:")) != nullptr)
    {
      if (!out.input.empty())
        return bad("a second input file");
      if (!*v)
        return bad("no file name");
      out.input = v;
    }
    else if ((v = switch_value(arg, "report:")) != nullptr)
    {
      if (!out.report.empty())
        return bad("a second report file");
      if (!*v)
        return bad("no file name");
      out.report = v;
    }
    else if ((v = switch_value(arg, "shot:")) != nullptr)
    {
      const char *colon = strchr(v, ':');
      long long frame = 0;
      // The frame is the text before the first colon, and the file is everything after it:
      // "-shot:120:a.tga" gives frame 120 and file "a.tga". Signs are refused even though to_int
      // accepts them.
      if (!colon || !to_int(std::string(v, size_t(colon - v)), frame) || v[0] == '-' || v[0] == '+')
        return bad("expected -shot:<frame>:<file>");
      if (frame < 1 || frame > MAX_FRAME)
        return bad("the frame must be 1 or more");
      ReplayShot shot;
      shot.frame = int(frame);
      shot.file = colon + 1;
      if (!known_image_extension(shot.file))
        return bad("the file must end in .tga, .jpg or .jpeg");
      out.shots.push_back(shot);
    }
    else if ((v = switch_value(arg, "fixedstep")) != nullptr)
    {
      if (*v)
        continue; // another switch that starts alike
      out.fixedStep = true;
    }
  }
  return true;
}
