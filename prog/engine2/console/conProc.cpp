/*
 * Keeps the registered processors in descending priority, along with the current driver.
 * console_exec and console_help split a line into words and offer them to each processor in list
 * order until one answers true. console_puts and console_print write through the driver and show
 * nothing while none is set.
 */
#include "conInternal.h"
#include <util/ost_string.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

float console_size = 0.5f;
float console_speed = 1400.f;

static ConsoleDriver *con_driver = nullptr;

Tab<ConsoleProcessor *> &console_processors()
{
  static Tab<ConsoleProcessor *> list(container_allocator);
  return list;
}

// Words are cut in place: separators in the copy become nulls and argv points into text, so text
// must not grow while argv is in use. For example, " a  b\n" gives argc 2 and argv "a", "b", null.
ConsoleWords::ConsoleWords(const char *line) : text(container_allocator), argv(container_allocator)
{
  int len = line ? (int)strlen(line) : 0;
  text.append(len + 1, nullptr, 64);
  if (len)
    memcpy(text.data, line, len);
  text[len] = 0;
  for (char *p = text.data; *p;)
  {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
      *p++ = 0;
    if (!*p)
      break;
    argv.push_back(p);
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
      p++;
  }
  argc = argv.size();
  argv.push_back(nullptr);
}

void add_con_proc(ConsoleProcessor *cp)
{
  if (!cp)
    return;
  Tab<ConsoleProcessor *> &list = console_processors();
  // Removing the processor first makes a second add move it instead of listing it twice.
  del_con_proc(cp);
  int at = 0;
  // The new processor goes after every processor of equal or higher priority, so processors of
  // equal priority keep the order in which they were added.
  while (at < list.size() && list[at]->priority >= cp->priority)
    at++;
  list.insert(at, 1, &cp, 8);
}

bool del_con_proc(ConsoleProcessor *cp)
{
  Tab<ConsoleProcessor *> &list = console_processors();
  for (int i = 0; i < list.size(); i++)
    if (list[i] == cp)
    {
      list.erase(i);
      return true;
    }
  return false;
}

bool console_exec(const char *cmd)
{
  if (!cmd || !*cmd)
    return false;
  ConsoleWords w(cmd);
  if (!w.argc)
    return false;
  // the live list: a processor may register or remove others while it runs
  Tab<ConsoleProcessor *> &list = console_processors();
  for (int i = 0; i < list.size(); i++)
    if (list[i]->processCommand(w.argv.data, w.argc))
      return true;
  console_print("\nunknown command: '%s'", cmd);
  return false;
}

bool console_help(const char *cmd)
{
  if (!cmd || !*cmd)
    return false;
  ConsoleWords w(cmd);
  Tab<ConsoleProcessor *> &list = console_processors();
  // A line of blanks only reaches no processor and prints the no-help message.
  if (w.argc)
    for (int i = 0; i < list.size(); i++)
      if (list[i]->printHelp(w.argv.data, w.argc))
        return true;
  console_print("\nNo help for command '%s'", cmd);
  return false;
}

void console_puts(const char *text)
{
  if (con_driver)
    con_driver->puts(text);
}

const char *console_print(const char *fmt, ...)
{
  static String text;
  va_list args;
  va_start(args, fmt);
  text.vprintf(256, fmt, args);
  va_end(args);
  // The formatted text lives in a static string that the next call overwrites.
  return con_driver ? con_driver->puts(text.str()) : text.str();
}

bool console_parse_bool(const char *word)
{
  if (!word)
    return false;
  if (strcasecmp(word, "yes") == 0 || strcasecmp(word, "true") == 0 || strcasecmp(word, "on") == 0)
    return true;
  if (strcasecmp(word, "off") == 0 || strcasecmp(word, "no") == 0 || strcasecmp(word, "false") == 0)
    return false;
  // Any other word goes to strtol with base 0: "0x10" and "2" are true, and a word with no number
  // is false.
  return strtol(word, nullptr, 0) != 0;
}

void set_console_driver(ConsoleDriver *driver, const char *gui_desc)
{
  // The old driver is deactivated before it is replaced. A new driver is set up and given the size
  // chosen so far.
  if (con_driver)
    con_driver->deactivate();
  con_driver = driver;
  if (con_driver)
  {
    con_driver->init(gui_desc);
    con_driver->setSize(console_size);
  }
}

ConsoleDriver *get_console_driver() { return con_driver; }
float console_get_size() { return console_size; }
float console_get_speed() { return console_speed; }
