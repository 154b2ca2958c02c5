// A child program for the menu tests: "menu_probe CODE [ARGS...]" takes the single-instance lock,
// brings up one start-up module and runs CODE in a GUI Lua state with the table menu. Each start,
// the lock's state and the module's term are appended to the file named by $OSTREL_LAUNCH_RECORD;
// a copy started when the record already holds a start only records itself. The shutdown hook
// records whether the process still holds the lock when it quits.
#include <gameGuiLua.h>
#include <gameStartup.h>
#include <bindLua/ost_scriptSys.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_files.h>
#include <startup/ost_startup.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

static std::string probe_record_text()
{
  std::string text;
  if (FILE *f = fopen(getenv("OSTREL_LAUNCH_RECORD"), "rb"))
  {
    char buf[1024];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), f)) > 0;)
      text.append(buf, n);
    fclose(f);
  }
  return text;
}

static void probe_record(const std::string &line)
{
  if (FILE *f = fopen(getenv("OSTREL_LAUNCH_RECORD"), "ab"))
  {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

// Whether this process holds a flock on the single-instance lock file (from /proc/locks).
static bool probe_holds_lock()
{
  struct stat st;
  std::string file = std::string(getenv("XDG_RUNTIME_DIR")) + "/ostrel-mutexes/VarnokApplication";
  if (stat(file.c_str(), &st) != 0)
    return false;
  FILE *f = fopen("/proc/locks", "r");
  if (!f)
    return false;
  char line[256];
  bool held = false;
  while (!held && fgets(line, sizeof(line), f))
  {
    char kind[16];
    int owner = 0;
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    if (sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", kind, &owner, &maj, &min, &ino) == 5)
      held = strcmp(kind, "FLOCK") == 0 && owner == getpid() && ino == st.st_ino;
  }
  fclose(f);
  return held;
}

static void probe_shutdown_hook() { probe_record(probe_holds_lock() ? "shutdown, lock held" : "shutdown, lock free"); }

class ProbeModule final : public StartupModule
{
public:
  ProbeModule() : StartupModule(100, 1) {}
  const char *getName() override { return "menu probe"; }
  void doInit() override {}
  void doTerm() override { probe_record("term"); }
};

int main(int argc, char **argv)
{
  if (argc < 2 || !getenv("OSTREL_LAUNCH_RECORD") || !getenv("XDG_RUNTIME_DIR"))
  {
    fprintf(stderr, "usage: OSTREL_LAUNCH_RECORD=file XDG_RUNTIME_DIR=folder menu_probe CODE [ARGS...]\n");
    return 2;
  }
  create_main_critical_section();
  bool again = probe_record_text().find("started") != std::string::npos;
  std::string line = "started";
  for (int i = 1; i < argc; i++)
    line += std::string(" [") + argv[i] + "]";
  line += take_single_instance_lock() ? " locked" : " busy";
  probe_record(line);
  if (again)
    return 0;

  fatal_shutdown_hook = probe_shutdown_hook;
  static ProbeModule module;
  register_startup_module(&module);
  init_startup_modules(STARTUP_ALL_GROUPS);
  add_base_path("");
  lua_State *L = lua_script_init();
  if (!L)
    return 4;
  register_gui_menu_lua(L);
  if (luaL_loadstring(L, argv[1]) != 0)
    return 5;
  lua_protected_call(L, 0, 0);
  probe_record("returned");
  return 3;
}
