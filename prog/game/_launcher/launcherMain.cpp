// The launcher program: start-up, the message loop that runs the GUI tasks, shutdown, and the
// restart or the post-exit program.
#include "appWnd.h"
#include "configValues.h"
#include "docInterface.h"
#include "gameExplorer.h"
#include "gameSettingsFile.h"
#include "guiTask.h"
#include "launcherLog.h"
#include "launcherScript.h"
#include "launcherSettings.h"
#include "launcherStart.h"
#include "updater.h"
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_thread.h>
#include <util/ost_string.h>
#include <string.h>
#include <unistd.h>
#include <xmmintrin.h>

// The program path's folder becomes the current folder; a path without a separator changes
// nothing.
static void chdir_to_launcher_folder()
{
  int argc = 0;
  const char *const *argv = win32_get_argv(&argc);
  if (argc < 1 || !argv[0])
    return;
  char path[261];
  snprintf(path, sizeof(path), "%s", argv[0]);
  char *cut = strrchr(path, '/');
  if (char *back = strrchr(path, '\\'); back && (!cut || back > cut))
    cut = back;
  if (!cut)
    return;
  cut[1] = 0;
  if (chdir(path) != 0)
    return;
}

// The messages of start-up and shutdown: the leveled log at debug level (which writes nowhere
// unless a destination is set) and the debugger output, where a user or a test sees them.
static void startup_log(const char *text)
{
  log_debug("%s", text);
  launcher_log("%s", text);
}

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR args, int show_cmd)
{
  _mm_setcsr(_mm_getcsr() | 0x8000);
  blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
  chdir_to_launcher_folder();
  prepare_launcher_process();
  install_launcher_log_hooks();
  sdlwin_install_message_box();
  set_ui_thread();

  if (strstr(args, "-ge_install"))
  {
    ge_install();
    return 0;
  }
  if (strstr(args, "-ge_uninstall"))
  {
    ge_uninstall();
    return 0;
  }
  if (strstr(args, "-ge_remove_saves"))
  {
    FileManager pack;
    launcher_settings.dataPack = &pack;
    if (!load_launcher_settings(&pack, launcher_settings))
    {
      startup_log("initApplication failed");
      return 1;
    }
    ge_remove_saves();
    shutdown_script();
    return 0;
  }
  // A normal start (the whole command line names the launcher) needs the parental check.
  if (strstr(GetCommandLineA(), "launcher"))
  {
    if (!check_parental_controls())
      return 0;
    store_saves_path();
  }

  FileManager *pack = new FileManager;
  WavPlayer sounds;
  launcher_settings.dataPack = pack;
  wav_data_pack = pack;
  if (!load_launcher_settings(pack, launcher_settings))
  {
    startup_log("initApplication failed");
    delete pack;
    return 1;
  }
  const char *caption = launcher_settings.caption ? launcher_settings.caption : "";
  if (!strstr(args, "-nocheck"))
  {
    startup_log("checking for copy");
    if (find_running_launcher(caption))
    {
      shutdown_script();
      delete pack;
      return 0;
    }
  }
  remove_stale_staging();
  remove_dead_temp_folders();
  remove_killed_game_saves();

  AppWindow *window = new AppWindow(pack, &sounds, launcher_settings.localized);
  MemGeneralLoadCB *mask = pack->getFile("bitmask.bmp");
  if (!window->create(instance, launcher_settings.icon ? launcher_settings.icon : "", caption,
        launcher_settings.width, launcher_settings.height, mask))
  {
    shutdown_script();
    delete window;
    delete pack;
    return 1;
  }
  window->show(show_cmd);
  run_gui_tasks();
  invoke_script_function("onInitComplete", nullptr, false);
  window->refresh();

  // A restart the script asks for ends the loop after the message being dispatched.
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0)
  {
    run_gui_tasks();
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    if (AppWindow::current)
      AppWindow::current->refresh();
    if (launcher_settings.restartRequested)
      break;
  }

  end_ui_loop();
  sounds.closeAll();
  shutdown_script();
  delete window;
  delete pack;
  if (launcher_settings.restartRequested)
  {
    String cmd;
    cmd.printf(1024, "%s -nocheck", GetCommandLineA());
    STARTUPINFOA si;
    memset(&si, 0, sizeof(si));
    si.cb = 68;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, cmd.data_ptr(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    {
      String text;
      text.printf(1024, "CreateProcess failed (%d)\nCmd=%s", (int)GetLastError(), cmd.str());
      startup_log(text.str());
      return 1;
    }
    return 0;
  }
  run_program();
  return 0;
}

int main(int argc, char **argv)
{
  win32_set_command_line(argc, argv);
  // The argument text: the command line without the program path.
  String args;
  for (int i = 1; i < argc; i++)
    args.aprintf(64, i > 1 ? " %s" : "%s", argv[i]);
  int code = WinMain(nullptr, nullptr, args.data_ptr() ? args.data_ptr() : (char *)"", SW_SHOWNORMAL);
  fflush(stdout);
  fflush(stderr);
  return code;
}
