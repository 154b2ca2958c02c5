#pragma once
#include <generic/ost_tab.h>

// A command processor of the developer console. Processors are asked in descending
// priority until one accepts a line; command names compare without regard to letter case.
// The words are zero-terminated strings followed by a null entry; argc excludes the null
// entry and word 0 is the command name.
class ConsoleProcessor
{
public:
  explicit ConsoleProcessor(int prio = 0) : priority(prio) {}
  virtual ~ConsoleProcessor() {}

  // A per-frame hook for processors that want one; empty unless overridden, never called
  // by the console itself.
  virtual void update() {}
  // Appends a string_allocator copy of each command name the processor knows.
  virtual void fillCommandList(Tab<char *> &list) = 0;
  // Prints help for the command argv[0]; false when it is not the processor's own.
  virtual bool printHelp(const char *argv[], int argc) = 0;
  // Carries the command out; false when it is not the processor's own.
  virtual bool processCommand(const char *argv[], int argc) = 0;

  int priority;
};

// The installed output object that shows the console and its text (the GUI provides it).
class ConsoleDriver
{
public:
  virtual ~ConsoleDriver() {}

  // gui_desc: the console's GUI description (the game passes "GUI/console.gui").
  virtual void init(const char *gui_desc) = 0;
  virtual void deactivate() = 0;
  // Shows the text in the console output; answers the text shown.
  virtual const char *puts(const char *text) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool isVisible() = 0;
  // Clears the console output (the "cls" command).
  virtual void clear() = 0;
  // Fraction of the screen the console covers.
  virtual void setSize(float fraction) = 0;
  // Writes the console's contents to the file.
  virtual void save(const char *filename) = 0;
};

// Processor list: equal priorities keep their registration order; registering a listed
// processor again moves it behind the others of its priority. Null is ignored.
void add_con_proc(ConsoleProcessor *cp);
bool del_con_proc(ConsoleProcessor *cp);

// Splits the line at blanks and offers it to the processors; true when one accepted it.
bool console_exec(const char *cmd);
// Asks the processors for help on the line's command.
bool console_help(const char *cmd);

// Output through the driver; dropped without one.
void console_puts(const char *text);
// Formats into a process-wide text; answers what the driver's puts answers, or the text.
const char *console_print(const char *fmt, ...);

// "yes", "true" and "on" give true, "no", "false" and "off" false (any letter case); any
// other word its integer value (base from the prefix) not being 0.
bool console_parse_bool(const char *word);

// Command history, newest first, at most CONSOLE_HISTORY_SIZE entries, kept in
// "console_cmd.blk": read through the search paths, written only into the player's data folder
// (save_player_blk).
enum
{
  CONSOLE_HISTORY_SIZE = 32,
};

// Moves an existing equal line to the front or inserts a copy there; resets the cursor.
void console_add_history(const char *line);
// Registers the built-in processor (on the first call) and reads the history file.
void console_load_history();
// Writes a non-empty history to the file; resets the cursor.
void console_save_history();

int console_history_count();
// The entry's text, "" for an empty line or an index outside the history.
const char *console_history_entry(int i);
// Browsing with the history cursor (-1: none): one entry older, one entry newer.
const char *console_get_prev_command();
const char *console_get_next_command();
int console_get_history_cursor();

// Deactivates the old driver, installs the new one (or none), then initialises it with the
// GUI description and the current console size.
void set_console_driver(ConsoleDriver *driver, const char *gui_desc);
ConsoleDriver *get_console_driver();

float console_get_size();    // fraction of the screen (0.5 at start)
float console_get_speed();   // show and hide speed in pixels per second (1400 at start)
