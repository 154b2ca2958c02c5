// The level flow: level names and paths, the restart request and the level-wide script state.
#include "levelFlow.h"
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_sqVar.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <localization/ost_localization.h>
#include <startup/ost_startup.h>
#include <util/ost_winUtil.h>
#include <workCycle/ost_workCycle.h>
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

// Holds which level runs and the level-wide state its script may change, and turns both into paths
// and names. choose_start_scene picks the first scene path, restart_with_scene records a path and
// script name and raises the restart bits in reinit_request for the main loop, and get_scene_name,
// get_level_script_path and get_level_script_base_name derive names from the two recorded strings.
// Both strings are lower-cased every time they are set. register_level_root_functions exposes the
// game-over state, the restart, the multiply colour and the single-colour background to the level
// script, which reads and writes the globals declared here.
String current_scene_path, level_script_name;
void (*level_restart_clear_lights)() = nullptr;
Color4 scene_mul_color(1.f, 1.f, 1.f, 1.f);
bool single_color_background = false, single_color_background_clear = false;
uint32_t single_color_background_color = 0;
bool should_capture_scene = false, use_scene_z_pass = true;
float game_over_wait_time = 0.f;
bool game_over = false;

// Lower-cases in place, byte by byte; the cast to unsigned char keeps tolower's argument in range
// for bytes above 127.
static void lower(String &s)
{
  for (int i = 0; i < s.length(); i++)
    s.data_ptr()[i] = char(tolower((unsigned char)s.data_ptr()[i]));
}

String start_scene_switch;

void choose_start_scene(const DataBlock *settings, String &out)
{
  const DataBlock *start = settings ? settings->getBlockByName("game_start") : nullptr;
  const char *name = start ? start->getStr("scene", nullptr) : nullptr;
  // A name from the command line wins even when the settings name a scene.
  if (start_scene_switch.length() > 0)
    name = start_scene_switch.str();
  // The existence checks see the name before lower-casing, e.g. "Forest" tries the file "Forest",
  // then "levels/Forest.bin", and gives "levels/forest.bin".
  if (!name)
    out = "levels/mainmenu.bin";
  else if (file_exists(name))
    out = name;
  else
  {
    String path(0, "levels/%s.bin", name);
    if (!file_exists(path.str()))
      OST_FATAL("Invalid scene name '%s'", name);
    out = path;
  }
  lower(out);
}

void set_game_window_title() { win_set_title(get_localized_text(get_localized_text_id("window_title"))); }

void restart_with_scene(const char *scene_path, const char *script_name)
{
  // A null or empty path keeps the current one, which is how restart_game reloads the same level.
  if (scene_path && *scene_path)
    current_scene_path = scene_path;
  level_script_name = script_name ? script_name : "";
  lower(current_scene_path);
  lower(level_script_name);
  // The message is skipped only when both the pending bit and the restarter group bit are already
  // set, so a second request before the main loop acts prints nothing.
  if (!(reinit_request & REINIT_PENDING) || !(reinit_request & LEVEL_RESTART_GROUP))
    printf("\nrestarting to load scene: %s", current_scene_path.str());
  if (level_restart_clear_lights)
    level_restart_clear_lights();
  reset_work_time();
  reinit_request |= REINIT_PENDING | LEVEL_RESTART_GROUP;
}

void restart_game()
{
  // Copies, so that the arguments do not point into the two globals that restart_with_scene
  // assigns.
  String path(current_scene_path), script(level_script_name);
  restart_with_scene(path.str(), script.str());
}

String get_scene_name()
{
  if (!level_script_name.empty())
    return level_script_name;
  const char *p = current_scene_path.str();
  // The separator found last in the path wins, e.g. "c:/data/levels/forest.v2.bin" leaves
  // "forest.v2.bin", and the first dot then cuts it to "forest".
  for (char sep : {':', '/', '\\'})
    if (const char *s = strrchr(p, sep))
      p = s + 1;
  const char *dot = strchr(p, '.');
  return dot ? String(p, int(dot - p)) : String(p);
}

// The file name without folders and without its last four characters (".bin").
static String base_name(const char *scene_path)
{
  const char *base = scene_path;
  for (const char *c = scene_path; *c; c++)
    if (*c == '/' || *c == '\\')
      base = c + 1;
  // Unlike get_scene_name this cuts exactly four characters, so "levels/a.b.bin" gives "a.b"; a
  // name of four characters or fewer gives an empty string.
  int len = int(strlen(base)) - 4;
  return String(base, len > 0 ? len : 0);
}

void get_level_script_path(const char *scene_path, String &out)
{
  String folder("scripts/levels/");
  // For an absolute path the folder runs up to the last '/' or ':' (a backslash does not count),
  // e.g. "d:/maps/x.bin" gives "d:/maps/x.nut" when no script name is set.
  if (strchr(scene_path, ':') || scene_path[0] == '/')
  {
    int end = 0;
    for (int i = 0; scene_path[i]; i++)
      if (scene_path[i] == '/' || scene_path[i] == ':')
        end = i + 1;
    folder = String(scene_path, end);
  }
  out = folder;
  out += level_script_name.empty() ? base_name(scene_path) : level_script_name;
  out += ".nut";
}

String get_level_script_base_name()
{
  return level_script_name.empty() ? base_name(current_scene_path.str()) : level_script_name;
}

static uint32_t pack_channel(float v)
{
  // The comparison is false for NaN and for anything at or below zero, so both give 0.
  if (!(v > 0.f)) // NaN too
    return 0;
  if (v >= 1.f)
    return 255;
  // Scales by 256 and floors, e.g. 0.5 gives 128; unpacking gives back 128/255, about 0.502.
  return uint32_t(floorf(256.f * v));
}

uint32_t pack_background_color(const Color4 &c)
{
  // Alpha in the top byte, then red, green and blue.
  return (pack_channel(c.a) << 24) | (pack_channel(c.r) << 16) | (pack_channel(c.g) << 8) | pack_channel(c.b);
}

Color4 unpack_background_color(uint32_t c)
{
  return Color4(((c >> 16) & 255) / 255.f, ((c >> 8) & 255) / 255.f, (c & 255) / 255.f, (c >> 24) / 255.f);
}

void level_flow_reset_for_load()
{
  scene_mul_color = Color4(1.f, 1.f, 1.f, 1.f);
  use_scene_z_pass = true;
}

static void script_set_wait_time_on_game_over(float sec) { game_over_wait_time = sec; }
static bool script_is_game_over() { return game_over; }
static void script_restart_game() { restart_game(); }
static void script_set_scene_mul_color(const Color4 &c) { scene_mul_color = c; }
static Color4 script_get_scene_mul_color() { return scene_mul_color; }
static void script_set_single_color_background(bool enabled, bool clear)
{
  single_color_background = enabled;
  single_color_background_clear = clear;
}
static void script_set_single_color_background_color(const Color4 &c)
{
  single_color_background_color = pack_background_color(c);
}
static Color4 script_get_single_color_background_color()
{
  return unpack_background_color(single_color_background_color);
}

// Each native is bound under the name the script calls; the two flags are registered by address.
void register_level_root_functions()
{
  bind_root_native(script_set_wait_time_on_game_over, "setWaitTimeOnGameOver");
  bind_root_native(script_is_game_over, "is_game_over");
  bind_root_native(script_restart_game, "restart_game");
  bind_root_native(script_set_scene_mul_color, "set_scene_mul_color");
  bind_root_native(script_get_scene_mul_color, "get_scene_mul_color");
  bind_root_native(script_set_single_color_background, "set_single_color_background");
  bind_root_native(script_set_single_color_background_color, "set_single_color_background_color");
  bind_root_native(script_get_single_color_background_color, "get_single_color_background_color");
  SquirrelRef root = SquirrelVM::getRootTable();
  sq_register_global_bool(root, "should_capture_scene", &should_capture_scene);
  sq_register_global_bool(root, "use_scene_z_pass", &use_scene_z_pass);
}
