// The settings blocks, floating-point traps, render-target preallocation, loading pictures, the
// graphics switches and the video-mode test.
#include "gameSettings.h"
#include "gameStartup.h"
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>
#include <gameWorld/ost_walker.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <perfMon/ost_perfTimer.h>
#include <shaders/ost_shaderVars.h>
#include <util/ost_videoMode.h>
#include <workCycle/ost_mainWindow.h>
#include <3d/ost_renderTarget.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_drvCaps.h>
#include <shaders/ost_shaderDump.h>
#include <fenv.h>
#include <math.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <xmmintrin.h>

// Settings blocks.

DataBlock *get_settings_block()
{
  // Allocated on first use and never deleted, so the block outlives static destruction.
  static DataBlock *blk = new DataBlock;
  return blk;
}

DataBlock *get_game_params_block()
{
  static DataBlock *blk = new DataBlock;
  return blk;
}

void install_settings_getters()
{
  settings_block_getter = []() -> const DataBlock * { return get_settings_block(); };
  game_params_block_getter = []() -> const DataBlock * { return get_game_params_block(); };
}

// A user's file that does not load is kept aside as "settings.blk.bad" and the shipped settings
// (or, failing those, the defaults) are read instead; a broken settings file never stops the game.
void load_settings_blk()
{
  DataBlock *blk = get_settings_block();
  load_player_blk(*blk, "settings.blk", "settings file", "the game starts with the default settings");
  // Every device call is guarded by the driver's lock, whatever the file says.
  blk->addBlock("directx")->setBool("threadSafe", true);
}

void load_game_params_blk() { get_game_params_block()->load("config/GameParams.blk"); }

// Floating-point traps.

bool float_exceptions_on = false;
// Underflow and inexact results stay masked even when traps are on.
static const int TRAPPED_EXCEPTIONS = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

static const char *fpe_code_text(int code)
{
  switch (code)
  {
    case FPE_INTDIV: return "integer divide by zero";
    case FPE_INTOVF: return "integer overflow";
    case FPE_FLTDIV: return "float divide by zero";
    case FPE_FLTOVF: return "float overflow";
    case FPE_FLTUND: return "float underflow";
    case FPE_FLTRES: return "float inexact result";
    case FPE_FLTINV: return "float invalid operation";
    default: return "floating-point exception";
  }
}

static void on_sigfpe(int, siginfo_t *info, void *)
{
  // Traps are disabled and flags cleared before reporting, so float work inside fatal cannot raise
  // the signal again. A null info reports code 0, which falls to the generic text.
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  fatal("%s at %p", fpe_code_text(info ? info->si_code : 0), info ? info->si_addr : nullptr);
}

void init_float_exceptions()
{
  // Reads debug/floatExceptions from the game params, so load_game_params_blk must run first. Only
  // the handler is installed here; traps are unmasked per FloatTrapsScope.
  float_exceptions_on = false;
  const DataBlock *debug = get_game_params_block()->getBlockByName("debug");
  if (!debug || !debug->getBool("floatExceptions", false))
    return;
  float_exceptions_on = true;
  feclearexcept(FE_ALL_EXCEPT);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = on_sigfpe;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
}

// The flag is captured at construction. Pending flags are cleared first so an exception raised
// before the scope does not trap once it is unmasked. When off, every exception stays masked.
FloatTrapsScope::FloatTrapsScope() : on(float_exceptions_on)
{
  feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT & ~(on ? TRAPPED_EXCEPTIONS : 0));
  if (on)
    feenableexcept(TRAPPED_EXCEPTIONS);
}

FloatTrapsScope::~FloatTrapsScope()
{
  // A scope made while traps were off leaves the environment as it found it.
  if (on)
  {
    fedisableexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
  }
}

// Sets MXCSR bit 15 (flush-to-zero) for SSE results; denormal inputs are not changed.
void set_flush_to_zero() { _mm_setcsr(_mm_getcsr() | 0x8000); }

// Render targets.

IPoint2 scene_rt_size(int screen_w, int screen_h, float scale)
{
  if (scale >= 1.0f)
    return IPoint2(screen_w, screen_h);
  // The negated test also catches NaN, which is clamped to 0.3 like any smaller scale.
  if (!(scale >= 0.3f))
    scale = 0.3f;
  auto side = [scale](int s) {
    int v = int(s * scale);
    // Rounds up to a multiple of 32: 1920x1080 at 0.5 gives 960 and 540, the latter rounded to
    // 544.
    return (v + 31) / 32 * 32;
  };
  return IPoint2(side(screen_w), side(screen_h));
}

void append_prealloc_rt_blocks(DataBlock &blk, IPoint2 scene_size, uint32_t ps_models, int shader_level,
  uint32_t caps_flags, int (*format_caps)(int flags))
{
  // Two scene-sized targets always go in: the first multisampled and tiled, the second tiled only.
  DataBlock *rt = blk.addNewBlock("rt");
  rt->setIPoint2("size", scene_size);
  rt->setInt("count", 1);
  rt->setBool("msaa", true);
  rt->setBool("tile", true);
  rt = blk.addNewBlock("rt");
  rt->setIPoint2("size", scene_size);
  rt->setInt("count", 1);
  rt->setBool("tile", true);
  if (ps_models < 0x40 || shader_level < 7)
    return;
  rt = blk.addNewBlock("rt");
  rt->setInt("count", 1);
  // Formats are tried in order NVD24, D16, R16F, R32F; with no caps function or no match the third
  // block gets no fmt.
  bool nvd24 = format_caps && (format_caps(TEXFMT_D24S8) & 2);
  const char *fmt = nullptr;
  if (nvd24)
    fmt = "NVD24";
  else if (format_caps && (format_caps(TEXFMT_DEPTH16) & 2))
    fmt = "D16";
  else if (format_caps && (format_caps(TEXFMT_R16F | TEXCF_RTARGET) & 4))
    fmt = "R16F";
  else if (format_caps && (format_caps(TEXFMT_R32F | TEXCF_RTARGET) & 4))
    fmt = "R32F";
  if (fmt)
    rt->setStr("fmt", fmt);
  // The third target is 2048x1024 when NVD24 was chosen or the caps flag is set, else 1024x512.
  int s = (nvd24 || (caps_flags & 0x4000)) ? 1024 : 512;
  rt->setIPoint2("size", IPoint2(2 * s, s));
}

bool prealloc_game_render_targets()
{
  DataBlock blk;
  // Without the config file nothing is preallocated. The screen size and driver caps are read
  // here, so the settings and the driver must be ready.
  if (!blk.load("config/prealloc_rt.blk"))
    return false;
  const DataBlock *graphics = get_settings_block()->getBlockByName("graphics");
  int w = 0, h = 0;
  get_screen_size(w, h);
  IPoint2 size = scene_rt_size(w, h, graphics ? graphics->getReal("sceneRtSizeScale", 1.0f) : 1.0f);
  const DriverCaps &caps = get_driver_caps();
  append_prealloc_rt_blocks(blk, size, caps.psModels, shader_model_index, caps.capsFlags, get_texture_format_caps);
  prealloc_render_targets(blk);
  return true;
}

// The action an `event` block of a bindings file names; null for other blocks and unnamed events.
static const char *bound_action(const DataBlock *b)
{
  const char *block_name = b->getBlockName();
  if (!block_name || strcmp(block_name, "event") != 0)
    return nullptr;
  const char *name = b->getStr("name", nullptr);
  return name && *name ? name : nullptr;
}

static bool names_action(const DataBlock &blk, int block_count, const char *action)
{
  // Only the first block_count blocks are searched.
  for (int i = 0; i < block_count; i++)
    if (const char *name = bound_action(blk.getBlock(i)))
      if (strcmp(name, action) == 0)
        return true;
  return false;
}

static void load_shipped_hotkeys(DataBlock &blk)
{
  // A shipped file that fails to load or is invalid leaves an empty block, so the game runs with
  // no default bindings.
  BlkReportsOff quiet(BlkReportsOff::MISSING | BlkReportsOff::BAD | BlkReportsOff::SYNTAX);
  if (!blk.load("config/hotkey.default.blk") || !blk.isValid())
    blk.reset();
}

// A player's bindings file that does not load is kept aside as the settings file is. One that
// loads binds the actions it names as it says, keys or none; every other action keeps its shipped
// binding, so a file cut short (or emptied) loses only the actions it no longer holds.
bool load_player_hotkeys(DataBlock &blk)
{
  const char *instead = "the game starts with the default bindings";
  String from;
  if (!load_player_blk(blk, "config/hotkey.blk", "bindings file", instead, &from))
    return false;
  DataBlock shipped;
  load_shipped_hotkeys(shipped);
  // Counted before shipped events are appended, so names_action and the any test look only at the
  // player's own blocks.
  int named = blk.blockCount();
  bool any = false;
  for (int i = 0; i < named; i++)
    any = any || bound_action(blk.getBlock(i));
  for (int i = 0; i < shipped.blockCount(); i++)
  {
    const DataBlock *ev = shipped.getBlock(i);
    const char *action = bound_action(ev);
    // Example: a player file holding only an event for "fire" keeps that binding and gets every
    // other shipped event appended.
    if (action && !names_action(blk, named, action))
      blk.addNewBlock(ev, "event");
  }
  // An empty or action-less file still loads, gets all shipped events, and only prints a notice.
  if (!any)
  {
    printf("varnok: the bindings file \"%s\" names no action; %s\n", from.str(), instead);
    fflush(stdout);
  }
  return true;
}

void load_hotkey_block(DataBlock &blk)
{
  // When the player's file does not load, the block holds the shipped bindings alone.
  if (!load_player_hotkeys(blk))
    load_shipped_hotkeys(blk);
}

// Loading pictures.

const char *get_loading_picture_name(int w, int h)
{
  static const struct
  {
    int w, h;
    const char *name;
  } exact[] = {{1024, 768, "ui/loading-1024x768.ddsx"}, {1280, 720, "ui/loading-1280x720.ddsx"},
    {1280, 1024, "ui/loading-1280x1024.ddsx"}, {1600, 1200, "ui/loading-1600x1200.ddsx"},
    {1680, 1050, "ui/loading-1680x1050.ddsx"}, {1920, 1080, "ui/loading-1920x1080.ddsx"},
    {1920, 1200, "ui/loading-1920x1200.ddsx"}, {2560, 1600, "ui/loading-2560x1600.ddsx"}};
  for (const auto &e : exact)
    if (e.w == w && e.h == h)
      return e.name;
  // A zero or negative height would divide by zero in the ratio below.
  if (h <= 0)
    return "ui/loading-1024x768.ddsx";
  // The aspect ratio in hundredths, widened to 64 bits against overflow. 1366x768 gives 177 (the
  // 1920x1080 picture); 1440x900 gives 160 (1680x1050); 1024x600 gives 170, which falls through to
  // the default.
  int64_t r = int64_t(w) * 100 / h;
  if (r >= 121 && r <= 129)
    return "ui/loading-1280x1024.ddsx";
  if (r >= 159 && r <= 169)
    return "ui/loading-1680x1050.ddsx";
  if (r >= 176 && r <= 179)
    return "ui/loading-1920x1080.ddsx";
  return "ui/loading-1024x768.ddsx"; // 131 to 135 and every other ratio
}

const char *get_loading_picture_name()
{
  int w = 0, h = 0;
  get_screen_size(w, h);
  return get_loading_picture_name(w, h);
}

// Graphics switches.

GameGraphicsSwitches game_graphics;

static const DataBlock *graphics_block()
{
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *g = settings ? settings->getBlockByName("graphics") : nullptr;
  // A missing getter, settings block or graphics block yields this empty block, so every read
  // below gets its default.
  static DataBlock empty;
  return g ? g : &empty;
}

void apply_graphics_settings()
{
  const DataBlock *g = graphics_block();
  int var = find_shader_var_id("global_parallax");
  if (var < 0)
    OST_FATAL("Shader variable '%s' not found.", "global_parallax");
  set_global_shader_int(var, g->getBool("parallax", true) ? 1 : 0);
  // Chained assignment keeps the switch and the engine global equal.
  game_graphics.bump = use_static_bump = g->getBool("bump", true);
  game_graphics.safeArea = show_safe_area = g->getBool("safeArea", false);
  game_graphics.eyeAdaptationOff = !g->getBool("useAdaptation", true);
}

void apply_level_graphics_settings(const char *level_script_name)
{
  const DataBlock *g = graphics_block();
  game_graphics.shadows = g->getBool("shadows", false);
  bloodEnabled = g->getBool("blood", true);
  game_graphics.lightGrid = g->getBool("useLtGrid", true);
  game_graphics.dynamicLighting = g->getBool("useDynamicLighting", false);
  game_graphics.hdrMode = g->getStr("useHdr", "none");
  // Skipped when no script machine is open; a root isIsl that is not a function is ignored.
  if (SquirrelVM::getVMPtr())
  {
    SquirrelRef fn = SquirrelVM::getRootTable().getValue("isIsl");
    if (fn.getType() == OT_CLOSURE || fn.getType() == OT_NATIVECLOSURE)
    {
      SquirrelFunction<bool> is_isl(SquirrelVM::getRootTable(), fn);
      // A null script name is passed as an empty string.
      if (is_isl(level_script_name ? level_script_name : ""))
        game_graphics.dynamicLighting = false;
    }
  }
  // Runs last, so the shared switches are read here as well.
  apply_graphics_settings();
}

// The video-mode test.

int (*startup_clock_msec)() = get_time_msec;

static bool confirm_dialog_open = false;
void close_video_confirm_dialog() { confirm_dialog_open = false; }
bool video_confirm_dialog_open() { return confirm_dialog_open; }

void run_video_confirm_passes(const char *)
{
  confirm_dialog_open = true;
  // Blocks until some pass calls close_video_confirm_dialog; this runner does not use the GUI file
  // name.
  while (confirm_dialog_open)
    video_confirm_pass();
}
void (*video_confirm_runner)(const char *gui_file) = run_video_confirm_passes;
void (*video_confirm_pass)() = run_work_cycle;

static void save_settings() { save_player_blk("settings.blk", *get_settings_block()); }

void apply_video_test_mode()
{
  DataBlock *video = get_settings_block()->addBlock("video");
  int idx = video->findParam("testResolution");
  // Only a string testResolution means a test is pending.
  if (idx < 0 || video->getParamType(idx) != DataBlock::TYPE_STRING)
    return;
  // Copied so the tested mode stays valid after its param is removed from the block.
  std::string tested = video->getStr(idx) ? video->getStr(idx) : "";
  // When testWindowed is absent, the stored windowed flag stands in.
  bool tested_windowed = video->getBool("testWindowed", video->getBool("windowed", false));
  video->removeParam("testResolution");
  video->removeParam("testWindowed");
  if (tested_windowed)
  {
    video->setStr("resolution", tested.c_str());
    video->setBool("windowed", true);
  }
  // Saved before any dialog, so a quit during the test finds no pending test on the next start.
  save_settings();
  if (same_video_resolution(video->getStr("resolution", ""), tested.c_str()) &&
      video->getBool("windowed", false) == tested_windowed)
    return;

  // A full-screen mode other than the stored one runs: the user confirms it or the watchdog
  // starts the launcher.
  SquirrelVM::init();
  register_array_find();
  register_sq_math();
  register_sq_datablock();
  register_ostrel_table_misc();
  run_script_file("scripts/common/textprocess.nut");
  run_script_file("scripts/common/soundSystem.nut");
  // The watchdog measures the confirmation time from here; -1 afterwards means no dialog is open.
  resolution_watchdog.confirmStart = startup_clock_msec();
  video_confirm_runner(VIDEO_CONFIRM_GUI);
  shutdown_script_system();
  resolution_watchdog.confirmStart = -1;

  // Looked up again after the dialog instead of reusing the earlier pointer.
  video = get_settings_block()->addBlock("video");
  video->setStr("resolution", tested.c_str());
  video->setBool("windowed", false);
  save_settings();
}
