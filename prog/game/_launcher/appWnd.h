#pragma once
#include "fileManager.h"
#include "wavPlayer.h"
#include <htmlayout/ost_htmlayout.h>
#include <stdint.h>
#include <vector>

// The launcher's one top-level window: class "GameLauncherWnd", its whole client area the
// HTML page "main.html" of the data pack, optionally shaped by the one-bit mask picture
// "bitmask.bmp", with the three-second script tick "on3SecTick" (timer 100), window drag,
// sounds paused while minimised, and the page's event handling taken down when it goes.

class AppWindow
{
public:
  AppWindow(FileManager *fm, WavPlayer *sounds, bool localized);
  ~AppWindow();

  // Registers the class, creates, shapes, loads the page and starts the timer; true when a window
  // exists (at once when it already did). caption is UTF-8; mask may be null.
  bool create(HINSTANCE instance, const char *icon, const char *caption, int width, int height,
    MemGeneralLoadCB *mask);
  void show(int show_cmd);
  // Posts the removal of the page's event handling from the whole document and drains at once.
  void detachEventHandling();
  // Paints the page into the window when it changed since the last time (or when forced).
  void refresh(bool force = false);

  static LRESULT CALLBACK htmlLayoutNotify(UINT msg, WPARAM wparam, LPARAM lparam, LPVOID param);
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  FileManager *fileManager;
  WavPlayer *sounds;
  bool localized;

  static AppWindow *current;

private:
  void loadPage();
  unsigned paintedChanges = ~0u;
  std::vector<uint32_t> pixels, shown; // the frame being painted, the one in the window
};

// The window handle (null until created) and the registered class's atom.
extern HWND app_window_handle;

enum
{
  APP_TIMER_ID = 100,
  APP_TIMER_PERIOD = 3000,
};

// One rectangle of the mask, in picture coordinates (right and bottom excluded).
struct MaskRect
{
  int left, top, right, bottom;
};
// Reads a one-bit Windows bitmap: its set pixels as rectangles, one row high each. False, with
// nothing read past the data, for a picture that leaves the window rectangular: a header shorter
// than its fields, a bit depth other than 1, a width or height that is not positive (top-down),
// or pixel data that does not fit the file.
bool read_window_mask(const uint8_t *data, size_t size, std::vector<MaskRect> &rects);

// Looks for a top-level launcher window with the caption (UTF-8); restores it, brings it to the
// front and answers true when there is one.
bool find_running_launcher(const char *caption);

// Script function: asks the window to close, which ends the message loop.
void exit_launcher();
