#pragma once
#include <launcherScript/scriptTestUtil.h>
#include <appWnd.h>
#include <docInterface.h>
#include <guiTask.h>
#include <pageEvents.h>
#include <sdlwin/ost_sdlwin.h>
#include <SDL.h>

// The stand-in clock the window's timer reads, moved by the tests.
struct LauncherFakeClock
{
  static DWORD &now()
  {
    static DWORD t = 1000;
    return t;
  }
  static DWORD read() { return now(); }
};

// A launcher page in a window: the script started on a pack with the page, the window made and
// shown, its queue drained, a fixed screen and frame, the stand-in clock under the test's hand.
class LauncherAppTest : public LauncherScriptTest
{
protected:
  void SetUp() override
  {
    LauncherScriptTest::SetUp();
    set_ui_thread();
      sdlwin_set_clock(LauncherFakeClock::read);
    sdlwin_set_system_metric(SM_CXSCREEN, 1024);
    sdlwin_set_system_metric(SM_CYSCREEN, 768);
    sdlwin_set_system_metric(SM_CXDLGFRAME, 3);
    sdlwin_set_system_metric(SM_CYDLGFRAME, 3);
    sdlwin_set_system_metric(SM_CYCAPTION, 19);
  }
  void TearDown() override
  {
    if (app_window_handle)
      DestroyWindow(app_window_handle);
    pump();
    window.reset();
    page_event_handler.reset();
    reset_ui_loop();
    sdlwin_fake_reset_queue();
    sdlwin_set_clock(nullptr);
    for (int m : {SM_CXSCREEN, SM_CYSCREEN, SM_CXDLGFRAME, SM_CYDLGFRAME, SM_CYCAPTION})
      sdlwin_set_system_metric(m, -1);
    win32_set_message_box_handler(nullptr);
    LauncherScriptTest::TearDown();
  }

  // Starts the script on a pack holding the files and opens the window on it.
  bool open(const std::string &script, std::map<std::string, std::string> files, int width = 320, int height = 200)
  {
    if (!startScript(script, files))
      return false;
    window = std::make_unique<AppWindow>(pack.get(), &sounds, false);
    if (!window->create(nullptr, "", caption.c_str(), width, height, pack->getFile("bitmask.bmp")))
      return false;
    window->show(SW_SHOWNORMAL);
    pump();
    return true;
  }
  bool openPage(const std::string &script, const std::string &html, int width = 320, int height = 200)
  {
    return open(script, {{"main.html", html}}, width, height);
  }

  // Reads and dispatches every waiting message, draining the queue as the launcher's loop does.
  void pump()
  {
    MSG msg;
    run_gui_tasks();
    for (int i = 0; i < 10000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); i++)
    {
      run_gui_tasks();
      if (msg.message == WM_QUIT)
      {
        quitSeen = true;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      if (window)
        window->refresh();
    }
    run_gui_tasks();
  }

  // The pointer to a client point (button events take the position the stand-in knows).
  void moveTo(int x, int y, int dx = 0, int dy = 0)
  {
    sdlwin_fake_mouse_motion(app_window_handle, x, y, dx, dy);
    pump();
  }
  void button(bool down)
  {
    sdlwin_fake_mouse_button(app_window_handle, SDL_BUTTON_LEFT, down);
    pump();
  }
  // A click of the main button at a client point.
  void click(int x, int y)
  {
    moveTo(x, y);
    sdlwin_fake_mouse_button(app_window_handle, SDL_BUTTON_LEFT, true);
    sdlwin_fake_mouse_button(app_window_handle, SDL_BUTTON_LEFT, false);
    pump();
  }

  // The value of a script global as text ("<missing>" without one).
  std::string global(const char *name)
  {
    SquirrelRef r = SquirrelVM::getRootTable().getValue(name);
    switch (r.getType())
    {
      case OT_STRING: return r.toString();
      case OT_INTEGER: return std::to_string(r.toInt());
      case OT_BOOL: return r.toBool() ? "true" : "false";
      case OT_NULL: return "<missing>";
      default: return "<other>";
    }
  }

  // Tests run beside each other, and the window search sees every process's windows: each test
  // program's windows have a caption of their own.
  std::string caption = "Launcher test " + std::to_string(getpid());
  WavPlayer sounds;
  std::unique_ptr<AppWindow> window;
  bool quitSeen = false;
};
