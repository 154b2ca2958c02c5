// The game-wide root functions of the level's script machine.
#include "gameScriptApi.h"
#include <dynLights.h>
#include <gameFx.h>
#include <gameHooks.h>
#include <gameGuiLua.h>
#include <gameJoystick.h>
#include <gameSettings.h>
#include <levelFlow.h>
#include <mainScene.h>
#include <playerInputCtrl.h>
#include <sampleHero.h>
#include <motionBackground.h>
#include <gameApp/namedBlk.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_sqVar.h>
#include <debug/ost_fatal.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_gameCharController.h>
#include <gameWorld/ost_levelPhysics.h>
#include <gameWorld/ost_walker.h>
#include <gui/ost_cameraController.h>
#include <gui/ost_shortcuts.h>
#include <input/ost_input.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <localization/ost_localization.h>
#include <physics/ost_physWorld.h>
#include <gui/ost_stdGuiRender.h>
#include <shaders/ost_shaderVars.h>
#include <sound/ost_soundSystem.h>
#include <util/ost_nameMap.h>
#include <util/ost_string.h>
#include <videoPlayer/ost_movie.h>
#include <videoPlayer/ost_movieSubtitles.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <ctype.h>
#include <math.h>
#include <string.h>
#include <strings.h>

// Each hook starts as the game's own function. Every caller checks the hook for null before
// calling it, so a hook set to null is skipped rather than called.
JoystickDevice *(*game_joystick_current_device)() = get_game_joystick_device;
GameMoviePlayer game_movie_player = play_movie;
void (*game_movie_flush)() = flush_game_input;

// --- movies ---------------------------------------------------------------------------------------

static String lower_text(const String &s)
{
  // The copy is lowercased byte by byte. The cast to unsigned char keeps bytes above 127 from
  // reaching tolower as negative values.
  String r(s);
  for (int i = 0; i < r.length(); i++)
    r[i] = char(tolower((unsigned char)r[i]));
  return r;
}

void game_movie_speech(const char *movie, const char *voice, String &speech, String &base, String &sub_lang)
{
  // The file part is what follows the last backslash and then the last slash, so a dot in a
  // directory name does not count as an extension.
  const char *file = movie;
  if (const char *s = strrchr(file, '\\'))
    file = s + 1;
  if (const char *s = strrchr(file, '/'))
    file = s + 1;
  const char *dot = strrchr(file, '.');
  // Base is the path without its extension, or cut at the first "_sd.ogg" so an SD variant shares
  // the speech of its full file. An empty name, or a file part without a dot, keeps the whole
  // name.
  if (*movie && dot)
  {
    const char *sd = strstr(movie, "_sd.ogg");
    base = String(movie, int((sd ? sd : dot) - movie));
  }
  else
    base = String(movie);

  // Example: movie "movies/intro_sd.ogg" with voice "German" gives base "movies/intro", speech
  // "movies/intro.german.audio.ogg" and sub_lang "German" as given. The whole path is lowercased,
  // not just the voice.
  speech = lower_text(String(0, "%s.%s.audio.ogg", base.str(), voice));
  sub_lang = String(voice);
  // When the voice's track is missing, English is chosen. Its file is not checked, so the player
  // gets that name either way.
  if (!file_exists(speech.str()))
  {
    speech = lower_text(String(0, "%s.english.audio.ogg", base.str()));
    sub_lang = String("english");
  }
}

// A close asked for while a movie plays ends the movie; the game then closes as it would have.
static bool game_movie_close_requested() { return game_close_requested; }

void game_play_movie(const char *name, bool prefer_sd, bool loop)
{
  // The hook is set on every call, so any movie played here ends when the game is asked to close.
  movie_close_requested = game_movie_close_requested;
  String movie(name);
  // Only a name containing ".ogg" can switch: "m/a.ogg" becomes "m/a_sd.ogg", cut at the first
  // ".ogg", and is used only when that file exists.
  if (prefer_sd)
    if (const char *ogg = strstr(name, ".ogg"))
    {
      String sd(name, int(ogg - name));
      sd += "_sd.ogg";
      if (file_exists(sd.str()))
        movie = sd;
    }
  String speech, base, sub_lang;
  game_movie_speech(movie.str(), voice_language ? voice_language : "English", speech, base, sub_lang);

  // Without a settings getter or block, speech plays at volume 1 with subtitles on. Missing
  // entries read as the same defaults.
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  float volume = 1.f;
  bool subtitles = true;
  if (settings)
  {
    volume = settings->getBlockByNameEx("sound")->getReal("speech_volume", 1.f);
    subtitles = settings->getBool("subtitles", true);
  }
  // the subtitles name their font among the GUI's loaded fonts
  movie_subtitle_font_id = StdGuiRender::get_font_id;
  // The pad's buttons held before the movie are recorded so that they are not treated as presses
  // that stopped it.
  JoystickDevice *pad = joystick_class_driver ? joystick_class_driver->getDefaultJoystick() : nullptr;
  const uint32_t padBefore = pad ? pad->getRawState().buttons : 0;
  if (game_movie_player)
    game_movie_player(movie.str(), speech.str(), base.str(), loop, subtitles, sub_lang.str(), volume);
  if (game_movie_flush)
    game_movie_flush();
  // Keys and buttons held through the movie act as held; a pad's press that stopped it is the
  // movie's, as Escape is.
  shortcut_take_held_input(MOVIE_STOP_PAD_BUTTONS & ~padBefore);
}

// --- projection, texts -------------------------------------------------------------------------

bool game_project_to_screen(Point3 &p)
{
  // The point is a row vector times the matrix: each output is x, y and z weighted by a column,
  // plus row 3. With the identity matrix w is 1 and p stays as it is.
  const float(*m)[4] = main_view_proj_tm.m;
  float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
  float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
  float z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
  float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
  // The negated test also refuses a NaN w. On refusal p is left untouched.
  if (!(w > 0.f))
    return false;
  p = Point3(x / w, y / w, z / w);
  return true;
}

const char *game_utf8_char(int code)
{
  // The result lives in one static buffer, so each call overwrites the previous one; callers must
  // copy it before the next call.
  static char buf[4];
  unsigned char *b = (unsigned char *)buf;
  // codes outside the supported range give "" rather than bytes that are no UTF-8
  if (code < 0 || code > 0xFFFF)
    b[0] = 0;
  else if (code <= 127)
    b[0] = (unsigned char)code, b[1] = 0;
  else if (code <= 2047)
    b[0] = 0xC0 | (code >> 6), b[1] = 0x80 | (code & 0x3F), b[2] = 0;
  else
    b[0] = 0xE0 | (code >> 12), b[1] = 0x80 | ((code >> 6) & 0x3F), b[2] = 0x80 | (code & 0x3F), b[3] = 0;
  return buf;
}

static const char *loc_text_or_null(const char *key)
{
  const char *t = get_localized_text(get_localized_text_id(key));
  // An empty translation counts as none, so callers fall back to the key or the raw button name.
  return t && *t ? t : nullptr;
}

static bool uses_joystick(const ShortcutCombination &c)
{
  // A combination counts as a pad combination when any of its slots has a device kind at or above
  // the first joystick kind.
  for (const ShortcutButton &b : c.b)
    if (b.devId >= SHORTCUT_DEV_JOYSTICK)
      return true;
  return false;
}

// Kinds 3 to 35 are the buttons of joystick kind - 3.
static const char *shortcut_device_button_name(int dev, int btn)
{
  // The result is "?dev" for an unknown device kind or when there is no joystick driver, and "?"
  // when the device or its button has no name.
  const char *name = nullptr;
  if (dev == SHORTCUT_DEV_KEYBOARD || dev == SHORTCUT_DEV_MOUSE)
    name = shortcut_button_name(dev, btn);
  else if (dev >= SHORTCUT_DEV_JOYSTICK && dev <= SHORTCUT_DEV_JOYSTICK + 32)
  {
    if (!joystick_class_driver)
      return "?dev";
    JoystickDevice *d = joystick_class_driver->getDevice(dev - SHORTCUT_DEV_JOYSTICK);
    name = d ? d->getButtonName(btn) : nullptr;
  }
  else
    return "?dev";
  return name ? name : "?";
}

static String combination_text(const ShortcutCombination &c)
{
  String s;
  // At most three buttons are shown, and the list stops at the first empty slot. Each name is
  // looked up as the localization key "keyb/<name>", so Ctrl and S give "Ctrl+S" unless
  // translated.
  for (int i = 0; i < 3 && c.b[i].devId; i++)
  {
    if (i > 0)
      s += "+";
    const char *name = shortcut_device_button_name(c.b[i].devId, c.b[i].btnId);
    const char *loc = loc_text_or_null(String(0, "keyb/%s", name).str());
    s += loc ? loc : name;
  }
  return s;
}

const char *game_shortcut_text(const char *name)
{
  // The text is kept in a static string and reset on every call, so the returned pointer stays
  // valid only until the next call.
  static String result;
  result = String("");
  const char *slash = strchr(name, '/');
  // Only the text before the first slash picks the group. The event's name is then compared,
  // ignoring case, with the whole "group/name".
  String group_name = slash ? String(name, int(slash - name)) : String(name);
  ShortcutGroup *group = get_shortcut_group(group_name.str());
  if (!group)
    return result.str();
  GlobalNameMap &names = event_class_name_map();
  for (int id : group->ids)
  {
    const char *event = id >= 0 ? names.getName(id) : nullptr;
    if (!event || strcasecmp(event, name) != 0)
      continue;
    ShortcutEntry *e = get_shortcut_entry(id);
    // A matching event with no combinations ends the search with "".
    if (!e || e->combs.size() == 0)
      return result.str();
    int n = e->combs.size(), i = 0;
    String text = combination_text(e->combs[0]);
    // A keyboard or mouse combination is preferred. Example: for [pad, key] the key's text is
    // used; for [pad, pad] the first pad's text is kept.
    while (uses_joystick(e->combs[i]) && i + 1 < n)
      if (!uses_joystick(e->combs[++i]))
      {
        text = combination_text(e->combs[i]);
        break;
      }
    result = text;
    // An empty text keeps the search going through the group's later ids.
    if (!result.empty())
      break;
  }
  return result.str();
}

// --- camera and rumble ----------------------------------------------------------------------------


void game_set_rumble(float first, float second, bool forced)
{
  // The player's rumble switch is ignored only when forced. The check on the active application
  // applies in every case.
  if (!forced && !player_controls.rumble)
    return;
  if (app_active)
  {
    if (JoystickDevice *d = game_joystick_current_device ? game_joystick_current_device() : nullptr)
      d->setRumble(first, second);
    return;
  }
  // While the application is inactive, every rumble is stopped instead of starting a new one.
  stop_all_rumble();
}

// --- the script side ------------------------------------------------------------------------------

// A walker argument: an instance of Walker whose entity still lives (null is refused).
struct ScriptWalkerArg
{
  // Arg<ScriptWalkerArg>::test fails for any slot sq_get_walker does not resolve to a walker.
  Walker *w;
};
// A point changed in place, or null. Its signature has a dispatcher of its own that reads the
// instance once (project_to_screen runs many times a frame).
struct ScriptPointInPlace
{
  Point3 *p;
};
static SQInteger dispatch_point_in_place(HSQUIRRELVM v)
{
  // the bound pointer is the last slot; with the point missing, slot 2 is that pointer's user data
  SQUserPointer bound = nullptr;
  // The function pointer comes from the user data bound with it, read from the top of the stack.
  if (SQ_FAILED(sq_getuserdata(v, -1, &bound, nullptr)))
    return SQ_ERROR;
  bool (*fn)(ScriptPointInPlace);
  // The stored bytes are copied out into a real function pointer rather than read through a cast
  // of the user data.
  memcpy(&fn, bound, sizeof(fn));
  SQUserPointer up = nullptr;
  SQObjectType t = sq_gettype(v, 2);
  // A null argument passes a null point, and project_to_screen then answers false. Any other value
  // must be a Point3 instance with non-null data, or the call fails as an incorrect argument.
  if (t != OT_NULL)
  {
    if (t != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(v, 2, &up, SqClassTag<Point3>::tag())) || !up)
      return sqdirect::incorrect_argument(v);
  }
  // The bool result is pushed, and 1 tells the machine that one value is returned.
  return sq_pushbool(v, fn(ScriptPointInPlace{(Point3 *)up})), 1;
}
static void bind_point_in_place(bool (*fn)(ScriptPointInPlace), const char *name)
{
  sqdirect::register_bound(SquirrelVM::getRootTable(), name, &fn, sizeof(fn), SQ_NATIVE(dispatch_point_in_place));
}
namespace sqdirect
{
template <>
struct Arg<ScriptWalkerArg>
{
  static Walker *walker(HSQUIRRELVM v, int idx) { return static_cast<Walker *>(sq_get_walker(v, idx)); }
  static bool test(HSQUIRRELVM v, int idx) { return walker(v, idx) != nullptr; }
  static ScriptWalkerArg get(HSQUIRRELVM v, int idx) { return ScriptWalkerArg{walker(v, idx)}; }
};
} // namespace sqdirect

static int shader_var(const char *name)
{
  // An unknown shader variable is fatal, so a misspelled name in any set_shader_global_* call
  // stops the game rather than being ignored.
  int id = find_shader_var_id(name);
  if (id < 0)
    OST_FATAL("Shader variable '%s' not found.", name);
  return id;
}

namespace gamesq
{
// The script's bool argument is accepted but not used.
static void set_hero_control(ScriptWalkerArg hero, bool) { ::set_hero_control(hero.w); }
// Hero control mode means the current camera controller is the player input controller.
static bool is_hero_control_mode() { return currentCameraController == get_player_input(); }
static void set_fly_mode()
{
  // The player input is detached before the fly controller takes over the camera.
  get_player_input()->detach();
  switch_camera_controller(get_fly_mode_controller());
}
static void start_gui_script(const char *name) { ::start_gui_script(name); }
static void close_gui_script(bool flag) { ::close_gui_script(flag); }
static void play_movie(const char *name) { game_play_movie(name, false, false); }
// Passing unchanged as true plays the name as given; false prefers the "_sd.ogg" variant.
static void play_movie_forced(const char *name, bool unchanged) { game_play_movie(name, !unchanged, false); }
static void play_movie_loop(const char *name) { game_play_movie(name, false, true); }
static void spawn_fx(const char *name, const TMatrix &tm, float value) { ::spawn_fx(name, tm, value); }
static void set_phys_gravity(const Point3 &g) { ::set_phys_gravity(g); }
static bool project_to_screen(ScriptPointInPlace p) { return p.p && game_project_to_screen(*p.p); }
static const char *get_scene_name()
{
  // The name is copied into a static string so the returned pointer stays valid until the next
  // call.
  static String name;
  name = ::get_scene_name();
  return name.str();
}
static const char *getLocText(const char *key)
{
  const char *t = loc_text_or_null(key);
  // A key with no translation returns the key itself, never null.
  return t ? t : key;
}
static bool isDynamicLightEnabled() { return game_graphics.dynamicLighting; }
static void reset_work_time() { ::reset_work_time(); }
static void set_shader_global_int(const char *name, int value) { set_global_shader_int(shader_var(name), value); }
static void set_shader_global_real(const char *name, float value) { set_global_shader_real(shader_var(name), value); }
static void set_shader_global_color4(const char *name, const Color4 &c)
{
  set_global_shader_color4(shader_var(name), c.r, c.g, c.b, c.a);
}
static void set_shader_global_texture(const char *name, const char *texture)
{
  int var = shader_var(name);
  GameResource *res = get_game_resource_by_name(texture);
  // A texture name that does not resolve sets BAD_TEXTUREID on the variable.
  set_global_shader_texture(var, res ? int(texture_id_of_game_res(res)) : int(BAD_TEXTUREID));
}
static int add_dyn_light(int priority, const Point3 &pos, const Color3 &color)
{
  return dyn_lights_add(color, pos, priority);
}
static void update_dyn_light_pos(int handle, const Point3 &pos)
{
  // The position is changed while the light's current colour is kept, read from its slot. A handle
  // with no slot is ignored.
  int i = dyn_lights_slot(handle);
  if (i >= 0)
    dyn_lights_update(dyn_lights.lights[i].color, pos, handle);
}
static void update_dyn_light_color(int handle, const Color3 &color)
{
  // The colour is changed while the stored position is kept. An unknown handle does nothing.
  int i = dyn_lights_slot(handle);
  if (i >= 0)
    dyn_lights_update(color, dyn_lights.lights[i].pos, handle);
}
static void update_dyn_light(int handle, const Point3 &pos, const Color3 &color) { dyn_lights_update(color, pos, handle); }
static void destroy_dyn_light(int handle) { dyn_lights_remove(handle); }
static void set_rumble(float first, float second) { game_set_rumble(first, second, false); }
static void set_rumble_forced(float first, float second) { game_set_rumble(first, second, true); }
static void game_save_settings_profile(SqOrNull<DataBlock> blk) { ::game_save_settings_profile(blk.p); }
static void game_load_settings_profile(SqOrNull<DataBlock> blk) { ::game_load_settings_profile(blk.p); }
static void turn_camera_to_dir(const Point3 &dir) { ::turn_camera_to_dir(dir); }
// The named file is loaded into the named-block cache. The result is false when it cannot be read,
// and it stays false for that name.
static bool precache_blk_file(const char *name) { return named_blk_get(name); }
static const char *getDefaultLang()
{
  static String lang;
  DataBlock blk;
  // The file is read on every call. The answer lives in a static string that the next call
  // replaces.
  blk.load("lang/localization.blk");
  lang = String(get_current_language(blk));
  return lang.str();
}
static const char *getVoiceLang() { return voice_language ? voice_language : ""; }
static const char *get_selected_language()
{
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const char *lang = settings ? settings->getStr("language", nullptr) : nullptr;
  // An absent or empty "language" setting falls back to the default language.
  return lang && *lang ? lang : getDefaultLang();
}
static const char *get_utf8_char(int code) { return game_utf8_char(code); }
static const char *get_shortcut_text(const char *name) { return game_shortcut_text(name); }
static void set_phys_time_step(float step) { ::set_phys_time_step(step); }
} // namespace gamesq

void bind_game_root_functions()
{
  bind_root_native(gamesq::set_hero_control, "set_hero_control");
  bind_root_native(gamesq::is_hero_control_mode, "is_hero_control_mode");
  bind_root_native(gamesq::set_fly_mode, "set_fly_mode");
  bind_root_native(gamesq::start_gui_script, "start_gui_script");
  bind_root_native(gamesq::close_gui_script, "close_gui_script");
  bind_root_native(gamesq::play_movie, "play_movie");
  bind_root_native(gamesq::play_movie_forced, "play_movie_forced");
  bind_root_native(gamesq::play_movie_loop, "play_movie_loop");
  bind_root_native(gamesq::spawn_fx, "spawn_fx");
  bind_root_native(gamesq::set_phys_gravity, "set_phys_gravity");
  bind_point_in_place(gamesq::project_to_screen, "project_to_screen");
  bind_root_native(gamesq::get_scene_name, "get_scene_name");
  bind_root_native(gamesq::getLocText, "getLocText");
  bind_root_native(gamesq::isDynamicLightEnabled, "isDynamicLightEnabled");
  bind_root_native(gamesq::reset_work_time, "reset_work_time");
  bind_root_native(gamesq::set_shader_global_int, "set_shader_global_int");
  bind_root_native(gamesq::set_shader_global_real, "set_shader_global_real");
  bind_root_native(gamesq::set_shader_global_color4, "set_shader_global_color4");
  bind_root_native(gamesq::set_shader_global_texture, "set_shader_global_texture");
  bind_root_native(gamesq::add_dyn_light, "add_dyn_light");
  bind_root_native(gamesq::update_dyn_light_pos, "update_dyn_light_pos");
  bind_root_native(gamesq::update_dyn_light_color, "update_dyn_light_color");
  bind_root_native(gamesq::update_dyn_light, "update_dyn_light");
  bind_root_native(gamesq::destroy_dyn_light, "destroy_dyn_light");
  bind_root_native(gamesq::set_rumble, "set_rumble");
  bind_root_native(gamesq::set_rumble_forced, "set_rumble_forced");
  bind_root_native(gamesq::game_save_settings_profile, "game_save_settings_profile");
  bind_root_native(gamesq::game_load_settings_profile, "game_load_settings_profile");
  bind_root_native(gamesq::turn_camera_to_dir, "turn_camera_to_dir");
  bind_root_native(gamesq::precache_blk_file, "precache_blk_file");
  bind_root_native(gamesq::getDefaultLang, "getDefaultLang");
  bind_root_native(gamesq::getVoiceLang, "getVoiceLang");
  bind_root_native(gamesq::get_selected_language, "get_selected_language");
  bind_root_native(gamesq::get_utf8_char, "get_utf8_char");
  bind_root_native(gamesq::get_shortcut_text, "get_shortcut_text");
  bind_root_native(gamesq::set_phys_time_step, "set_phys_time_step");
  // The same function is bound a second time under another name.
  bind_root_native(gamesq::set_phys_time_step, "ostrel_set_game_act_rate");
  // The variable is registered by address, so scripts and C++ share one integer.
  sq_register_global_int(SquirrelVM::getRootTable(), "game_pause_phase", &game_pause_phase);
  bind_call_gui_lua();
}

// --- GameWalkerController ---------------------------------------------------------------------

static SQInteger release_walker_controller(SQUserPointer p, SQInteger)
{
  // The script machine's release hook drops the reference the constructor took.
  if (p)
    ((GameWalkerController *)p)->delRef();
  return 1;
}

static SQInteger construct_walker_controller(HSQUIRRELVM v)
{
  // The script instance holds one reference from creation, balanced by release_walker_controller
  // when the instance is freed.
  GameWalkerController *c = new GameWalkerController;
  c->addRef();
  return sq_post_construct(v, SqClassTag<GameWalkerController>::tag(), release_walker_controller, c);
}

void bind_game_walker_controller()
{
  // Only the class's name, tag and constructor are given here.
  ScriptClassDefBase cls("GameWalkerController", nullptr, SqClassTag<GameWalkerController>::tag(),
    SQ_NATIVE(construct_walker_controller));
}
