#pragma once
// The game's graphics switches from "settings.blk", the video-mode test and the resolution
// watchdog, the start-up scene. Main thread only.
#include <3d/ost_texMgr.h>
#include <util/ost_string.h>
#include <workCycle/ost_workCycle.h>

class BaseTexture;

// Read by the main scene and the renderers every frame.
struct GameGraphicsSwitches
{
  bool shadows = false; // the depth shadows (graphics/shadows; the console's "d3d shadows" switch too)
  bool lightGrid = true;
  bool dynamicLighting = false;
  String hdrMode = "none";
  bool bump = true;
  bool safeArea = false;
  bool eyeAdaptationOff = false;
};
extern GameGraphicsSwitches game_graphics;

// graphics: parallax (the global shader variable "global_parallax" 1 or 0; fatal "Shader
// variable '%s' not found." without it), bump (use_static_bump), safeArea (show_safe_area),
// useAdaptation (eye adaptation off when false). When the menus apply settings, dynlight and
// useHdr are read by the settings apply step (apply_game_settings), not here.
void apply_graphics_settings();
// graphics: shadows (the main scene's depth shadows from the next frame on), blood (the game
// world's bloodEnabled), useLtGrid, useDynamicLighting, useHdr; dynamic lighting off when the script
// machine's root function isIsl answers true for the level's script name (a failing call is
// fatal); then apply_graphics_settings.
void apply_level_graphics_settings(const char *level_script_name);

// The loading picture for a screen size.
const char *get_loading_picture_name(int screen_w, int screen_h);
// For the back buffer's size.
const char *get_loading_picture_name();

// Milliseconds for the watchdog and the video test (get_time_msec; tests install their own).
extern int (*startup_clock_msec)();

// The confirmation dialog of a video-mode test: the runner opens the GUI file and returns when
// the dialog has closed. Until the game GUI module installs its runner, the default one runs
// main-loop passes (video_confirm_pass, run_work_cycle by default) until close_video_confirm_dialog.
extern void (*video_confirm_runner)(const char *gui_file);
extern void (*video_confirm_pass)();
void run_video_confirm_passes(const char *gui_file);
void close_video_confirm_dialog();
bool video_confirm_dialog_open();
constexpr const char *VIDEO_CONFIRM_GUI = "scripts/gui/confirm_res_change.gui";
constexpr int VIDEO_CONFIRM_TIMEOUT_MSEC = 15000;

// Finishes a pending video-mode test of the block video: testResolution and testWindowed are
// removed and the settings saved; a window test or the mode already stored needs nothing more;
// else the dialog runs (the watchdog quits to the launcher after 15000 ms) and the tested mode
// is stored full-screen.
void apply_video_test_mode();

// The start-up scene: the loading picture, and the launcher when a video test stays
// unconfirmed for 15000 ms.
class ResolutionWatchdogScene final : public EngineScene
{
public:
  TextureId pictureId = BAD_TEXTUREID;
  BaseTexture *picture = nullptr;
  int confirmStart = -1; // while the confirmation dialog is open

  void act() override;
  void draw() override;
  void beforeDraw(int, float) override {}
  void selected(EngineScene *) override {}
  void deselected(EngineScene *) override;
};
extern ResolutionWatchdogScene resolution_watchdog;
