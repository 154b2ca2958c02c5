/*
 * Keeps the console's command history in memory, newest line first, with a browse cursor. The
 * lines are loaded and saved as the string params named cmd of a player data block file.
 * console_get_prev_command and console_get_next_command move the cursor, and adding, loading or
 * saving resets it to -1. Loading also registers the built-in processor on its first call.
 */
#include "conInternal.h"
#include <ioSys/ost_dataBlock.h>
#include <string.h>

static const char *const HISTORY_FILE = "console_cmd.blk";

namespace
{
// Owned copies (string_allocator), newest first; null stands for an empty line.
struct History
{
  Tab<char *> lines{container_allocator};
  // -1 means no line is selected, and 0 is the newest line.
  int cursor = -1;

  ~History() { clear(); }
  void clear()
  {
    for (char *s : lines)
      string_allocator->free(s);
    lines.clear();
  }
  void removeAt(int i)
  {
    string_allocator->free(lines[i]);
    lines.erase(i);
  }
};

History &history()
{
  static History h;
  return h;
}

char *copy_line(const char *s) { return (s && *s) ? dup_string(string_allocator, s) : nullptr; }
} // namespace

void console_add_history(const char *line)
{
  if (!line || !*line)
    return;
  History &h = history();
  // Scanning from the end lets removeAt erase without skipping entries still to check. Every older
  // copy goes, so the line appears once, at the front.
  for (int i = h.lines.size() - 1; i >= 0; i--)
    if (h.lines[i] && strcmp(h.lines[i], line) == 0)
      h.removeAt(i);
  char *copy = copy_line(line);
  h.lines.insert(0, 1, &copy);
  while (h.lines.size() > CONSOLE_HISTORY_SIZE)
    h.removeAt(h.lines.size() - 1);
  h.cursor = -1;
}

void console_load_history()
{
  static bool registered = false;
  if (!registered)
  {
    add_con_proc(&console_builtin_processor());
    registered = true;
  }

  History &h = history();
  h.clear();
  h.cursor = -1;
  // A history that does not load is kept aside; it never stops the program.
  DataBlock blk;
  if (!load_player_blk(blk, HISTORY_FILE, "console history", "the history starts empty"))
    return;
  int cmd_id = blk.getNameId("cmd");
  // A file with no cmd name gives cmd_id -1 and loads nothing. Lines keep the file's order, which
  // is the saved newest-first order, and an empty string becomes null.
  for (int i = 0; i < blk.paramCount() && h.lines.size() < CONSOLE_HISTORY_SIZE; i++)
    if (cmd_id >= 0 && blk.getParamNameId(i) == cmd_id && blk.getParamType(i) == DataBlock::TYPE_STRING)
    {
      char *copy = copy_line(blk.getStr(i));
      h.lines.push_back(copy);
    }
}

void console_save_history()
{
  History &h = history();
  // An empty history writes nothing, so a file saved earlier stays as it was.
  if (h.lines.size())
  {
    DataBlock blk;
    for (const char *s : h.lines)
      blk.addStr("cmd", s ? s : "");
    save_player_blk(HISTORY_FILE, blk);
  }
  h.cursor = -1;
}

int console_history_count() { return history().lines.size(); }

const char *console_history_entry(int i)
{
  History &h = history();
  return (i >= 0 && i < h.lines.size() && h.lines[i]) ? h.lines[i] : "";
}

int console_get_history_cursor() { return history().cursor; }

const char *console_get_prev_command()
{
  History &h = history();
  h.cursor++;
  if (h.cursor >= h.lines.size())
  {
    h.cursor = -1;
    return "";
  }
  return console_history_entry(h.cursor);
}

const char *console_get_next_command()
{
  History &h = history();
  h.cursor--;
  if (h.cursor < -1)
    h.cursor = h.lines.size() - 1;
  return h.cursor >= 0 ? console_history_entry(h.cursor) : "";
}
