/*
 * Provides the console's built-in commands through one processor of priority 1000. con sets the
 * console's size, conspeed reads or sets its show and hide speed, help passes a topic on to
 * console_help, savecon and cls go to the current driver, and cmdlist prints the sorted names that
 * every registered processor lists. The processor is a function-local static, built on the first
 * call to console_builtin_processor.
 */
#include "conInternal.h"
#include <generic/ost_sort.h>
#include <util/ost_string.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace
{
const char *const builtin_commands[] = {"cls", "conspeed", "con", "help", "savecon", "cmdlist"};

// The sort passes pointers to the elements, so each argument is a pointer to a char pointer.
int cmp_names(const void *a, const void *b) { return strcmp(*(const char *const *)a, *(const char *const *)b); }

// A size whose float exponent field is 62 or less (below about 5.4e-20, zero included)
// is not applied.
bool size_is_negligible(float v)
{
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return ((bits >> 23) & 0xFF) <= 62;
}

void set_console_size(const char *arg)
{
  float size;
  // Example: "con 25" gives 0.25 and "con 150" clamps to 1. "con 0", a negative percent or a word
  // atof cannot read gives 0, which is negligible, so the size stays as it was.
  if (strcasecmp(arg, "full") == 0 || strcasecmp(arg, "f") == 0)
    size = 1.f;
  else if (strcasecmp(arg, "half") == 0 || strcasecmp(arg, "h") == 0)
    size = 0.5f;
  else if (strcasecmp(arg, "min") == 0 || strcasecmp(arg, "m") == 0)
    size = 0.1f;
  else
  {
    size = float(atof(arg)) * 0.01f;
    size = size < 0.f ? 0.f : (size > 1.f ? 1.f : size);
  }
  if (size_is_negligible(size))
    return;
  // The size is kept even with no driver, and set_console_driver applies it to the next driver.
  console_size = size;
  if (ConsoleDriver *drv = get_console_driver())
    drv->setSize(size);
}

void list_commands(const char *prefix)
{
  console_puts("\ncmdlist:");
  Tab<char *> names(container_allocator);
  Tab<ConsoleProcessor *> &procs = console_processors();
  // Each processor adds copies it allocates from string_allocator, and they are freed below after
  // printing, so fillCommandList must allocate from that allocator.
  for (int i = 0; i < procs.size(); i++)
    procs[i]->fillCommandList(names);
  sort_tab(names, cmp_names);

  // A null or empty prefix shows every name, and otherwise the match ignores letter case: "cmdlist
  // CO" shows con and conspeed. The total counts only the names shown.
  int prefix_len = prefix ? (int)strlen(prefix) : 0;
  int shown = 0;
  for (char *name : names)
    if (!prefix_len || strncasecmp(name, prefix, prefix_len) == 0)
    {
      console_print("\n  %s", name);
      shown++;
    }
  console_print("\ntotal %d command(s)\n", shown);
  for (char *name : names)
    string_allocator->free(name);
}

class BuiltinConProc final : public ConsoleProcessor
{
public:
  BuiltinConProc() : ConsoleProcessor(1000) {}

  void fillCommandList(Tab<char *> &list) override
  {
    for (const char *name : builtin_commands)
      list.push_back(dup_string(string_allocator, name));
  }

  bool printHelp(const char *argv[], int argc) override
  {
    static const char *const help[][2] = {
      {"con", "\ncon {full|half|min|<percent>}"},
      {"help", "\nhelp <command>"},
      {"savecon", "\nsavecon <filename>"},
      {"cls", "\ncls - clear console"},
      {"conspeed", "\nconspeed - define console show/hide speed (pixels/sec)"},
      {"cmdlist", "\ncmdlist [<part_of_the_command>]"},
    };
    // Only the first word selects the help text.
    if (argc < 1)
      return false;
    for (const auto &h : help)
      if (strcasecmp(argv[0], h[0]) == 0)
      {
        console_puts(h[1]);
        return true;
      }
    return false;
  }

  bool processCommand(const char *argv[], int argc) override
  {
    if (argc < 1)
      return false;
    const char *cmd = argv[0];
    // Each recognized command answers true even when its argument is missing, so processors later
    // in the list are not asked.
    if (strcasecmp(cmd, "con") == 0)
    {
      if (argc > 1)
        set_console_size(argv[1]);
      return true;
    }
    if (strcasecmp(cmd, "help") == 0)
    {
      if (argc < 2)
        console_help("help");
      else
      {
        // The words after help are joined by single spaces and split again by console_help. For
        // example, "help con full" asks for "con full", which printHelp answers by its first word.
        String topic;
        for (int i = 1; i < argc; i++)
        {
          if (i > 1)
            topic += " ";
          topic += argv[i];
        }
        console_help(topic.str());
      }
      return true;
    }
    if (strcasecmp(cmd, "savecon") == 0)
    {
      if (argc < 2)
        console_puts("\nno filename specified");
      else if (ConsoleDriver *drv = get_console_driver())
        drv->save(argv[1]);
      return true;
    }
    if (strcasecmp(cmd, "conspeed") == 0)
    {
      if (argc < 2)
        console_print("\nconspeed = %.4f pixels/sec", console_speed);
      else
        console_speed = float(atof(argv[1]));
      return true;
    }
    if (strcasecmp(cmd, "cmdlist") == 0)
    {
      list_commands(argc > 1 ? argv[1] : nullptr);
      return true;
    }
    if (strcasecmp(cmd, "cls") == 0)
    {
      if (ConsoleDriver *drv = get_console_driver())
        drv->clear();
      return true;
    }
    return false;
  }
};
} // namespace

ConsoleProcessor &console_builtin_processor()
{
  static BuiltinConProc proc;
  return proc;
}
