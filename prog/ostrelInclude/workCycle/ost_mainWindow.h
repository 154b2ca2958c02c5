#pragma once
#include <util/ost_wndProc.h>

class DataBlock;

// The game window's procedure, the message pump, the "video", "mouse@Windows" and
// "keyboard@WindMsg" start-up modules, and the fatal-error message box. Main thread only.

// True until the game has finished its full initialisation of all start-up modules; while
// it is set, activation messages leave app_active and the process priority alone.
extern bool startup_in_progress;
// A close request was accepted: the next WM_DESTROY quits the program with exit code 0.
extern bool close_requested;

LRESULT main_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Dispatches every queued message (a quit message ends the program with its exit code),
// then offers the idle message (null window, message 0) to the handlers; sleeps 100 ms
// when the application is inactive and pause_when_inactive is set.
void pump_window_messages();

// Fills (and on first use creates) the "video" module and registers it.
void register_video_module(int show_cmd, HICON icon);
void register_mouse_module();
void register_keyboard_module();

// The fatal routine's message step: "%s\n%s" of both texts in MessageBoxA, after terminating
// all start-up modules when the display is full-screen; under the "quiet" switch (fatal_quiet)
// the text only goes to stderr.
void show_error_message_box(const char *caption, const char *text1, const char *text2);

// Device-selection callbacks the video module hands to the driver: capability flags as
// the driver's capsFlags word.
class VideoModeCallbacks
{
public:
  int bestDepthBits = 0, bestStencilBits = 0;

  virtual bool isDeviceValid(uint32_t caps_flags);
  // Negative: take a (only a has hardware transform and lighting); positive: take b.
  virtual int compareDevices(uint32_t caps_a, uint32_t caps_b);
  virtual void beginDepthChoice();
  // True when the candidate is better than every format offered since beginDepthChoice.
  virtual bool offerDepthFormat(int depth_bits, int stencil_bits);

protected:
  ~VideoModeCallbacks() = default;
};

// Settings the video module reads, for texture loading and shaders.
extern bool device_has_range_fog;
extern int anisotropy_level;
extern int texture_quality;  // 0 high, 1 medium, 2 low, 3 ultralow
extern int lightmap_quality; // the same scale
extern bool use_static_bump;

// The process-wide settings getters the game installs: "settings.blk" and
// "config/GameParams.blk" (null before it is loaded). Without a getter the settings are empty.
extern const DataBlock *(*settings_block_getter)();
extern const DataBlock *(*game_params_block_getter)();
