#pragma once
#include <console/ost_console.h>

// Console state shared by the module's files.
extern float console_size;
extern float console_speed;

// The processors in list order (descending priority).
Tab<ConsoleProcessor *> &console_processors();

// Words of a line split at spaces, tabs and line ends; argv ends with a null entry.
struct ConsoleWords
{
  Tab<char> text;
  Tab<const char *> argv;
  int argc = 0;

  explicit ConsoleWords(const char *line);
};

// The built-in processor (cls, conspeed, con, help, savecon, cmdlist), priority 1000.
ConsoleProcessor &console_builtin_processor();
