#include <debug/ost_fatal.h>
#include <startup/ost_startup.h>
#include <win32/ost_win32.h>
#include <dbghelp/ost_dbghelp.h>
#include <stdio.h>
#include <strings.h>

// "quiet" after "-" or "/", case ignored, silences the fatal message box.
static bool has_quiet_switch(int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    if ((argv[i][0] == '-' || argv[i][0] == '/') && strcasecmp(argv[i] + 1, "quiet") == 0)
      return true;
  return false;
}

static void game_shutdown() {}

int main(int argc, char **argv)
{
  win32_set_command_line(argc, argv);
  fatal_quiet = has_quiet_switch(argc, argv);
  fatal_message_hook = default_fatal_message_hook;
  if (SymInitialize(GetCurrentProcess(), ".;", FALSE))
    SymSetOptions(SYMOPT_DEFERRED_LOADS);
  create_main_critical_section();
  fatal_shutdown_hook = game_shutdown;

  init_startup_modules(STARTUP_ALL_GROUPS);
  int modules = get_startup_module_count();
  term_startup_modules(STARTUP_ALL_GROUPS);

  printf("varnok: fatal hooks installed%s, %d start-up module(s) run; no window, rendering or game yet\n",
    fatal_quiet ? " (quiet)" : "", modules);
  fflush(stdout);
  quit_application(0, false);
}
