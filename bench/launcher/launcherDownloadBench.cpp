// The launcher's own update download of 100 MB with its demo page live, against a plain libcurl
// transfer of the same file, in alternated rounds, both from the tests' loopback server. The
// launcher runs in a child process set up as the program sets itself up (pinned to one processor,
// its settings, window, page and script from the demo pack); each round there is one runUpdate
// (the signed sums, the download, its check), with the message loop running the page's progress
// text, clock and timer. Limit 1.15 on the wall-clock time.
#include "plainCurl.h"
#include <alternated.h>
#include <launcherUpdater/ftpTestServer.h>
#include <appWnd.h>
#include <configValues.h>
#include <guiTask.h>
#include <launcherScript.h>
#include <launcherSettings.h>
#include <launcherStart.h>
#include <updateSigner.h>
#include <updater.h>
#include <wavPlayer.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <ioSys/ost_dataBlock.h>
#include <win32/ost_win32_process.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>

namespace
{
constexpr size_t FILE_SIZE = 100u << 20;

bool run_script(const std::string &text)
{
  try
  {
    SquirrelVM::runScript(SquirrelVM::compileBuffer(text.c_str(), "bench"));
  }
  catch (const SquirrelError &)
  {
    return false;
  }
  return true;
}

bool script_flag(const char *name)
{
  SquirrelRef r = SquirrelVM::getRootTable().getValue(name);
  return r.getType() == OT_BOOL && r.toBool();
}

// The launcher's message loop until the flag is set (or the window went).
void loop_until(const char *flag)
{
  MSG msg;
  while (!script_flag(flag) && GetMessageA(&msg, nullptr, 0, 0) > 0)
  {
    run_gui_tasks();
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    if (AppWindow::current)
      AppWindow::current->refresh();
  }
}

// The launcher child: sets itself up in work, finds the update, then downloads it once per byte
// read from in, answering one byte ('1' when stored to run) on out.
int launcher_child(const std::string &work, const std::string &address, const std::string &public_key, int in, int out)
{
  if (chdir(work.c_str()) != 0)
    return 1;
  const char *args[] = {"launcher"};
  win32_set_command_line(1, args);
  blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
  prepare_launcher_process();
  set_ui_thread();
  FileManager *pack = new FileManager;
  WavPlayer sounds;
  launcher_settings.dataPack = pack;
  wav_data_pack = pack;
  if (!load_launcher_settings(pack, launcher_settings))
    return 1;
  set_settings_text(launcher_settings.updatePublicKey, public_key.c_str());
  AppWindow *window = new AppWindow(pack, &sounds, launcher_settings.localized);
  if (!window->create(nullptr, "", "Launcher download bench", launcher_settings.width, launcher_settings.height,
        pack->getFile("bitmask.bmp")))
    return 1;
  window->show(SW_SHOWNORMAL);
  run_gui_tasks();
  invoke_script_function("onInitComplete", nullptr, false);
  window->refresh();
  // The demo script's server is the bench's; its program has no version, so the fallback
  // description names the update.
  if (!run_script("registerFtpCallbacks(path(\"" + address + "\"), path(\"\"), path(\"\"));\n"
                  "benchDone <- false;\n"
                  "checkUpdates(function() { ::benchDone = true; }, function() { ::benchDone = true; }, showProgress);"))
    return 1;
  loop_until("benchDone");
  char c;
  while (read(in, &c, 1) == 1)
  {
    set_post_exit_command(nullptr);
    if (!run_script("benchDone <- false;\n"
                    "runUpdate(showProgress, function() { ::benchDone = true; });"))
      return 1;
    loop_until("benchDone");
    wait_for_updater_workers();
    char answer = post_exit_command ? '1' : '0';
    if (post_exit_command)
      unlink(post_exit_command);
    if (write(out, &answer, 1) != 1)
      break;
  }
  set_post_exit_command(nullptr);
  end_ui_loop();
  shutdown_script();
  delete window;
  delete pack;
  return 0;
}

void copy_file(const std::string &from, const std::string &to)
{
  launcher_write_file(to, launcher_read_file(from));
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  LauncherTempDir served, local, work;
  mkdir((served / "updates").c_str(), 0755);
  mkdir((served / "fallback").c_str(), 0755);
  write_pattern_file(served / "updates/setup.bin", FILE_SIZE >> 20);
  launcher_write_file(served / "fallback/1.0.0.5.txt", "setup.bin\r\nThe bench's update");
  uint8_t seed[32] = {5, 4, 3};
  UpdateSigningKey key = update_key_from_seed(seed);
  if (!sign_update_folder(served / "updates", key))
    return 1;
  copy_file(LAUNCHER_DEMO_PACK, work / "launcher.dat");
  // The launcher's registry, data and downloads stay in the bench's folders.
  setenv("XDG_DATA_HOME", (work / "user").c_str(), 1);
  setenv("TMPDIR", work.path.c_str(), 1);
  setenv("OSTREL_MACHINE_REGISTRY", (work / "machine").c_str(), 1);
  setenv("OSTREL_COMMON_APPDATA", (work / "common").c_str(), 1);
  FtpTestServer server(served.path);
  std::string url = "ftp://" + server.address() + "/updates/setup.bin", reference_path = local / "b.bin";
  curl_global_init(CURL_GLOBAL_DEFAULT);

  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0)
    return 1;
  fflush(stdout);
  pid_t child = fork();
  if (child == 0)
  {
    close(to_child[1]);
    close(from_child[0]);
    _exit(launcher_child(work.path, server.address(), update_hex(key.publicKey, 32), to_child[0], from_child[1]));
  }
  close(to_child[0]);
  close(from_child[1]);
  bool failed = false;
  auto subject = [&] {
    char c = 'g';
    failed |= write(to_child[1], &c, 1) != 1 || read(from_child[0], &c, 1) != 1 || c != '1';
  };
  auto reference = [&] { failed |= !plain_curl(url, reference_path); };
  bool ok = report_alternated("launcher update with the page live / plain libcurl, 100 MB, wall clock", 3, 5, 1.15,
    subject, reference, true);
  close(to_child[1]);
  int status = 0;
  waitpid(child, &status, 0);
  failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  if (failed)
    printf("a transfer failed\n");
  benchmark::Shutdown();
  return ok && !failed ? 0 : 1;
}
