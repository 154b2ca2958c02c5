// The settings view and the settings apply step, the display gamma, the hotkey files, the settings
// profiles of the game script interface and the Lua functions of the option and hotkey menus.
#include "gameSettingsLua.h"
#include "gameGuiLua.h"
#include <dynLights.h>
#include <gameHooks.h>
#include <gameSettings.h>
#include <gameStartup.h>
#include <mirokPostFx.h>
#include <musicPlayer.h>
#include <ioSys/ost_playerFiles.h>
#include <playerInputCtrl.h>
#include <postfx.h>
#include <sampleHero.h>
#include <worldRenderer.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_renderTarget.h>
#include <bindLua/ost_luaClasses.h>
#include <bindLua/ost_scriptSys.h>
#include <debug/ost_debug3d.h>
#include <debug/ost_fatal.h>
#include <gameWorld/ost_walker.h>
#include <gui/ost_shortcuts.h>
#include <guiLua/ost_guiStartup.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <localization/ost_localization.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <sound/ost_sound.h>
#include <sound/ost_soundSystem.h>
#include <util/ost_videoMode.h>
#include <workCycle/ost_workCycle.h>
#include <string.h>
#include <stdio.h>
#include <unistd.h>

namespace
{
enum KeyKind
{
  KEY_REAL,
  KEY_BOOL,
  KEY_TEXT,
  KEY_ALWAYS_TRUE,
  KEY_LANGUAGE, // a root text whose default is the current language
};

struct ViewKey
{
  const char *name;
  KeyKind kind;
  const char *block; // null: the root
  bool fullOnly;
  float readReal, writeReal;
  bool flag;
  const char *text;
};

// In the order in which the keys are read and written.
const ViewKey VIEW_KEYS[] = {
  {"music_volume", KEY_REAL, "sound", false, 0.8f, 0.8f, false, nullptr},
  {"sound_volume", KEY_REAL, "sound", false, 1.f, 1.f, false, nullptr},
  {"speech_volume", KEY_REAL, "sound", false, 1.f, 0.8f, false, nullptr},
  {"gamma", KEY_REAL, "graphics", false, 1.f, 1.f, false, nullptr},
  {"blood", KEY_BOOL, "graphics", false, 0.f, 0.f, true, nullptr},
  {"useHdr", KEY_TEXT, "graphics", true, 0.f, 0.f, false, "fake"},
  {"texquality", KEY_TEXT, "graphics", true, 0.f, 0.f, false, "high"},
  {"parallax", KEY_BOOL, "graphics", false, 0.f, 0.f, true, nullptr},
  {"dynlight", KEY_BOOL, "graphics", false, 0.f, 0.f, true, nullptr},
  {"hd_video", KEY_ALWAYS_TRUE, "graphics", false, 0.f, 0.f, true, nullptr},
  // The settings page's depth shadows; profiles keep to the keys they always had.
  {"shadows", KEY_BOOL, "graphics", true, 0.f, 0.f, false, nullptr},
  {"mouseSensitivity", KEY_REAL, "controls", false, 1.f, 1.f, false, nullptr},
  {"invertX", KEY_BOOL, "controls", false, 0.f, 0.f, false, nullptr},
  {"rumble", KEY_BOOL, "controls", false, 0.f, 0.f, true, nullptr},
  {"invertY", KEY_BOOL, "controls", false, 0.f, 0.f, false, nullptr},
  {"always_run", KEY_BOOL, "controls", false, 0.f, 0.f, true, nullptr},
  {"voice", KEY_LANGUAGE, nullptr, false, 0.f, 0.f, false, nullptr},
  {"language", KEY_LANGUAGE, nullptr, false, 0.f, 0.f, false, nullptr},
  {"subtitles", KEY_BOOL, nullptr, false, 0.f, 0.f, true, nullptr},
};

const char *const SETTINGS_FILE = "settings.blk";
const char *const LOCALIZATION_FILE = "lang/localization.blk";

// "lang/localization.blk", loaded anew each time (empty when missing).
void load_localization_block(DataBlock &blk)
{
  if (file_exists(LOCALIZATION_FILE))
    blk.load(LOCALIZATION_FILE);
}

String current_language()
{
  DataBlock blk;
  load_localization_block(blk);
  return String(get_current_language(blk));
}

const DataBlock &settings_sub_block(const char *name)
{
  static const DataBlock empty;
  const DataBlock *b = get_settings_block()->getBlockByName(name);
  return b ? *b : empty;
}
} // namespace

void read_game_settings_view(DataBlock &flat, GameSettingsView view)
{
  const DataBlock *settings = get_settings_block();
  String lang = current_language();
  for (const ViewKey &k : VIEW_KEYS)
  {
    if (k.fullOnly && view != SETTINGS_VIEW_FULL)
      continue;
    const DataBlock *src = k.block ? settings->getBlockByName(k.block) : settings;
    switch (k.kind)
    {
      case KEY_REAL: flat.setReal(k.name, src ? src->getReal(k.name, k.readReal) : k.readReal); break;
      case KEY_BOOL: flat.setBool(k.name, src ? src->getBool(k.name, k.flag) : k.flag); break;
      case KEY_TEXT: flat.setStr(k.name, src ? src->getStr(k.name, k.text) : k.text); break;
      case KEY_ALWAYS_TRUE: flat.setBool(k.name, true); break;
      case KEY_LANGUAGE: flat.setStr(k.name, src->getStr(k.name, lang.str())); break;
    }
  }
}

void write_game_settings_view(const DataBlock &flat, GameSettingsView view)
{
  DataBlock *settings = get_settings_block();
  String lang = current_language();
  for (const ViewKey &k : VIEW_KEYS)
  {
    if (k.fullOnly && view != SETTINGS_VIEW_FULL)
      continue;
    DataBlock *dst = k.block ? settings->addBlock(k.block) : settings;
    if (!dst)
      continue;
    switch (k.kind)
    {
      case KEY_REAL: dst->setReal(k.name, flat.getReal(k.name, k.writeReal)); break;
      case KEY_BOOL: dst->setBool(k.name, flat.getBool(k.name, k.flag)); break;
      case KEY_TEXT: dst->setStr(k.name, flat.getStr(k.name, k.text)); break;
      case KEY_ALWAYS_TRUE: dst->setBool(k.name, true); break;
      case KEY_LANGUAGE: dst->setStr(k.name, flat.getStr(k.name, lang.str())); break;
    }
  }
  if (view == SETTINGS_VIEW_FULL)
    settings->setStr("graphicsQuality", "custom");
}

// Display gamma.

// Without a device the ramp is still kept for when one comes. The variable belongs to the loaded
// shaders: once they are released (the driver's shutdown, whose window teardown deactivates the
// window) there is none to set.
void set_display_gamma(float gamma)
{
  bool device = is_driver_created();
  if (device)
    driver_lock();
  set_gamma(gamma);
  if (windowed && shader_dump.data)
  {
    int var = find_shader_var_id("gamma");
    if (var < 0)
      OST_FATAL("Shader variable '%s' not found.", "gamma");
    set_global_shader_real(var, gamma);
  }
  if (device)
    driver_unlock();
}

void install_game_settings_hooks()
{
  game_hook_services.setDisplayGamma = set_display_gamma;
  video_confirm_runner = run_video_confirm_gui;
}

// Applying the settings.

static void apply_controls_and_view()
{
  const DataBlock &controls = settings_sub_block("controls");
  player_controls.mouseTurnSensX = player_controls.mouseTurnSensY = controls.getReal("mouseSensitivity", 1.f);
  // As the player input's activation reads it: the menus' settings keep an inverted mouse.
  player_controls.mouseVertSign = controls.getBool("invertMouse", false) ? 1.f : -1.f;
  player_controls.alwaysRun = controls.getBool("always_run", true);

  apply_graphics_settings();
  const DataBlock &graphics = settings_sub_block("graphics");
  postfx_mode.hdrMode = graphics.getStr("useHdr", "none");
  game_graphics.hdrMode = postfx_mode.hdrMode;
  mirok_user_adaptation = !game_graphics.eyeAdaptationOff;
  postfx_mode.motionBlur = graphics.getBool("motionBlur", true);
  if (world_renderer)
    world_renderer->reinitPostfx(postfx_mode);
  player_input_reread_pad_settings();

  DataBlock localization;
  load_localization_block(localization);
  const char *current = get_current_language(localization);
  const DataBlock *settings = get_settings_block();
  game_language = settings->getStr("language", current);
  load_localization(localization, game_language.str());
  // voice_language points into a name of its own; the previous one stays valid until the next
  // apply, for a thread that has just read the pointer.
  static String voices[2];
  static int last = 0;
  String &voice = voices[last ^= 1];
  voice = settings->getStr("voice", current);
  game_voice_language = voice;
  voice_language = voice.str();
}

void apply_game_settings(int part)
{
  if (part < 0 || part > 2)
    return;
  if (part == 0)
  {
    const DataBlock &graphics = settings_sub_block("graphics");
    dyn_lights.enabled = graphics.getBool("dynlight", dyn_lights.enabled);
    bloodEnabled = graphics.getBool("blood", bloodEnabled);
  }
  if (part == 0 || part == 1)
  {
    // The main scene draws the depth shadows from the next frame as the switch says.
    game_graphics.shadows = settings_sub_block("graphics").getBool("shadows", game_graphics.shadows);
    set_display_gamma(settings_sub_block("graphics").getReal("gamma", 1.f));
  }
  if (part == 0 || part == 2)
  {
    set_sound_volumes();
    music_player.readMusicVolume();
  }
  if (part == 0)
    apply_controls_and_view();
}

// Hotkeys.

void reset_hotkeys()
{
  DataBlock blk;
  if (load_player_hotkeys(blk))
    load_shortcuts(blk);
}
void default_hotkeys() { load_shortcuts_file(DEFAULT_HOTKEY_FILE); }

bool save_hotkeys()
{
  DataBlock blk;
  save_shortcuts(blk);
  return save_player_blk(USER_HOTKEY_FILE, blk);
}

// Settings profiles.

void game_save_settings_profile(DataBlock *blk)
{
  if (!blk)
    return;
  blk->clearData();
  if (DataBlock *general = blk->addBlock("general"))
    read_game_settings_view(*general, SETTINGS_VIEW_PROFILE);
  if (DataBlock *hotkeys = blk->addBlock("hotkeys"))
    save_shortcuts(*hotkeys);
}

void game_load_settings_profile(DataBlock *blk)
{
  if (!blk)
    return;
  if (const DataBlock *general = blk->getBlockByName("general"))
    write_game_settings_view(*general, SETTINGS_VIEW_PROFILE);
  if (const DataBlock *hotkeys = blk->getBlockByName("hotkeys"))
    load_shortcuts(*hotkeys);
  apply_game_settings(0);
}

// Lua functions.

static int reset_hotkeys_lua(lua_State *)
{
  reset_hotkeys();
  return 0;
}

static int save_hotkeys_lua(lua_State *L)
{
  lua_pushboolean(L, save_hotkeys());
  return 1;
}

static int default_hotkeys_lua(lua_State *)
{
  default_hotkeys();
  return 0;
}

// The event name of an "event" block of a hotkey file; null for other blocks and unnamed events.
static const char *hotkey_event_name(const DataBlock *b)
{
  const char *name = b && b->getBlockName() && strcmp(b->getBlockName(), "event") == 0 ? b->getStr("name", nullptr) : nullptr;
  return name && *name ? name : nullptr;
}

// The events the default hotkey file binds, in its order, each once: the actions the game gives
// the player (the hot-key dialog lists them, bound now or not).
static int default_hotkey_names_lua(lua_State *L)
{
  DataBlock blk;
  lua_newtable(L);
  if (!file_exists(DEFAULT_HOTKEY_FILE) || !blk.load(DEFAULT_HOTKEY_FILE))
    return 1;
  int n = 0;
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const char *name = hotkey_event_name(blk.getBlock(i));
    bool seen = !name;
    for (int j = 0; j < i && !seen; j++)
    {
      const char *before = hotkey_event_name(blk.getBlock(j));
      seen = before && strcmp(before, name) == 0;
    }
    if (seen)
      continue;
    lua_pushstring(L, name);
    lua_rawseti(L, -2, ++n);
  }
  return 1;
}

// The hot-key dialog opens from the action queue: the menu asks from inside its own Lua call.
static int open_hotkey_dialog_lua(lua_State *)
{
  post_main_thread_action(new_obj<OpenShortcutDlgAction>());
  return 0;
}

static int is_hotkey_dialog_open_lua(lua_State *L)
{
  lua_pushboolean(L, is_shortcut_dlg_open());
  return 1;
}

static int game_get_settings_lua(lua_State *L)
{
  DataBlock flat;
  read_game_settings_view(flat, SETTINGS_VIEW_FULL);
  lua_push_datablock_table(L, flat);
  return 1;
}

// (settings table, part): a part that is neither a number nor a numeric string counts as 0.
static int game_set_settings_lua(lua_State *L)
{
  // Anything but a table would reset every setting to its write default and save that.
  if (!lua_istable(L, 1))
    lua_raise_type_error(L, 1, "table");
  DataBlock flat;
  create_datablock_from_lua_table(flat, L, 1);
  write_game_settings_view(flat, SETTINGS_VIEW_FULL);
  bool saved = save_player_blk(SETTINGS_FILE, *get_settings_block());
  apply_game_settings(float_trunc_to_int(lua_arg_float(L, 2)));
  lua_pushboolean(L, saved);
  return 1;
}

// The video mode of the settings as the next start takes it: the mode waiting for its test, else
// the stored one; "" when none is stored.
static int game_get_resolution_lua(lua_State *L)
{
  const DataBlock *video = get_settings_block()->getBlockByName("video");
  lua_pushstring(L, video ? video->getStr("testResolution", video->getStr("resolution", "")) : "");
  return 1;
}

// (mode text): its width and height as the start-up and the launcher read them ("640x360" and
// "640 x 360" alike); nothing for a text that names no mode.
static int game_parse_resolution_lua(lua_State *L)
{
  int w = 0, h = 0;
  if (!parse_video_resolution(lua_arg_text(L, 1), w, h))
    return 0;
  lua_pushnumber(L, w);
  lua_pushnumber(L, h);
  return 2;
}

// The mode the game runs in: the back buffer's width and height, which are the window's client
// area (the display's mode full screen); nothing before the device exists.
static int game_get_window_resolution_lua(lua_State *L)
{
  int w = 0, h = 0;
  get_screen_size(w, h);
  if (w <= 0 || h <= 0)
    return 0;
  lua_pushnumber(L, w);
  lua_pushnumber(L, h);
  return 2;
}

// (mode text): the mode is tried at the next start in the current window mode (the video test
// asks to confirm a new full-screen mode); "settings.blk" is saved.
static int game_set_resolution_lua(lua_State *L)
{
  const char *mode = lua_arg_text(L, 1);
  DataBlock *video = get_settings_block()->addBlock("video");
  if (!mode || !video)
    return 0;
  video->setStr("testResolution", mode);
  video->setBool("testWindowed", video->getBool("windowed", false));
  lua_pushboolean(L, save_player_blk(SETTINGS_FILE, *get_settings_block()));
  return 1;
}

// The confirmation dialog of a new video mode keeps the mode.
static int confirm_video_mode_lua(lua_State *)
{
  close_video_confirm_dialog();
  return 0;
}

void run_video_confirm_gui(const char *gui_file)
{
  start_gui_script(gui_file);
  run_video_confirm_passes(gui_file);
  close_gui_script(true);
}

static int are_subtitles_enabled_lua(lua_State *L)
{
  lua_pushboolean(L, get_settings_block()->getBool("subtitles", true));
  return 1;
}

void register_hotkey_lua(lua_State *L)
{
  lua_register_global_function("resetHotkeys", L, reset_hotkeys_lua);
  lua_register_global_function("saveHotkeys", L, save_hotkeys_lua);
  lua_register_global_function("defaultHotkeys", L, default_hotkeys_lua);
  lua_register_global_function("defaultHotkeyNames", L, default_hotkey_names_lua);
}

void register_game_settings_lua(lua_State *L)
{
  register_hotkey_lua(L);
  lua_register_global_function("open_hotkey_dialog", L, open_hotkey_dialog_lua);
  lua_register_global_function("is_hotkey_dialog_open", L, is_hotkey_dialog_open_lua);
  lua_register_global_function("game_get_settings", L, game_get_settings_lua);
  lua_register_global_function("game_set_settings", L, game_set_settings_lua);
  lua_register_global_function("are_subtitles_enabled", L, are_subtitles_enabled_lua);
  lua_register_global_function("game_get_resolution", L, game_get_resolution_lua);
  lua_register_global_function("game_set_resolution", L, game_set_resolution_lua);
  lua_register_global_function("game_parse_resolution", L, game_parse_resolution_lua);
  lua_register_global_function("game_get_window_resolution", L, game_get_window_resolution_lua);
  lua_register_global_function("confirm_video_mode", L, confirm_video_mode_lua);
}
