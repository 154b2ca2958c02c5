// The level console: its command list and commands, and the "d3d" and "act" switch tables.
#include "gameConsole.h"
#include "consoleScript.h"
#include <coreModule.h>
#include <dynLights.h>
#include <gameHooks.h>
#include <gameSettings.h>
#include <levelFlow.h>
#include <mainScene.h>
#include <paragraphWalker.h>
#include <physDebugView.h>
#include <worldRenderer.h>
#include <3d/ost_texMgr.h>
#include <fmod/fmod.h>
#include <fmod/fmod_event.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <gui/ost_cameraController.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <memory/ost_mem.h>
#include <phys/ost_physMat.h>
#include <scene/ost_portalVis.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <sound/ost_sound.h>
#include <startup/ost_startup.h>
#include <workCycle/ost_workCycle.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>
#include <math.h>
#include <strings.h>
#include <string>

LevelConsoleProcessor level_console_processor;

namespace
{
// This is only the completion list; "light", "shaderVar", "pos", "transport" and other commands
// below still run when typed.
const char *const LEVEL_COMMANDS[] = {"debugwalkers", "drawskins", "load", "adrenalin", "slomo", "runscript", "call",
  "scenedebug", "drawfps", "bloom_mul", "ph", "d3d", "mute", "volume", "portalvis"};

using game_console_words::arg_bool;
using game_console_words::is;
using game_console_words::on_off;

// A bool argument: "on", else the console's bool reading; without one the switch toggles.
void set_or_toggle(bool &sw, const char *argv[], int argc)
{
  // For example "debugwalkers off" fails the "on" test and is then read by console_parse_bool.
  if (argc > 1)
    sw = arg_bool(argv[1]);
  else
    sw = !sw;
}

void lower_case(String &s)
{
  for (int i = 0; i < s.length(); i++)
    s.data_ptr()[i] = char(tolower((unsigned char)s.data_ptr()[i]));
}

const char *true_false(bool b) { return b ? "true" : "false"; }

void load_command(const char *argv[], int argc)
{
  if (argc < 2)
  {
    console_print("\nusage: load <scene.cfg>");
    return;
  }
  current_scene_path = argv[1];
  // The optional second argument is the level script; without it the name is cleared, so a script
  // from an earlier load does not carry over.
  level_script_name = argc > 2 ? argv[2] : "";
  lower_case(current_scene_path);
  lower_case(level_script_name);
  console_print("\nrestarting to load scene: %s", current_scene_path.str());
  reset_work_time();
  // Nothing loads here: the pending restart flags are added to reinit_request, and the reload
  // happens when that request is served.
  reinit_request |= REINIT_PENDING | LEVEL_RESTART_GROUP;
}

void light_command(const char *argv[], int argc)
{
  // The priority defaults to 1 and is passed on unchecked.
  int priority = argc > 1 ? atoi(argv[1]) : 1;
  // Each channel is 1 plus global_rnd() / 32768, drawn in blue, green, red order; a draw of 16384
  // gives 1.5.
  float b = 1.f + float(global_rnd()) / 32768.f;
  float g = 1.f + float(global_rnd()) / 32768.f;
  float r = 1.f + float(global_rnd()) / 32768.f;
  int id = dyn_lights_add(Color3(r, g, b), main_camera_pos, priority);
  console_print("\nid=%d", id);
}

void shader_var_command(const char *argv[], int argc)
{
  if (argc < 3)
  {
    console_print("\nusage: shaderVar <var_name> <var_value>");
    return;
  }
  int id = find_shader_var_id(argv[1]);
  if (id < 0)
  {
    console_print("\n shaderVar <%s> is undefined", argv[1]);
    return;
  }
  // With six or more arguments, argv[2] to argv[5] set a four-component colour and any further
  // arguments are ignored; with four or five only argv[2] is read.
  if (argc >= 6)
  {
    set_global_shader_color4(id, float(atof(argv[2])), float(atof(argv[3])), float(atof(argv[4])), float(atof(argv[5])));
    return;
  }
  int i = atoi(argv[2]);
  float f = float(atof(argv[2]));
  // The value is an integer only if atoi and atof agree and there is no '.': "3" sets int 3, "3.0"
  // sets real 3, "1e2" gives atoi 1 against atof 100 and sets real 100, and "abc" sets int 0.
  if (float(i) == f && !strchr(argv[2], '.'))
    set_global_shader_int(id, i);
  else
    set_global_shader_real(id, f);
}

// Game time up to a hundred times as fast as real time; 0 stops it. A speed or blend time that
// is no number, or a speed outside that range, would leave game time corrupt until the next level.
constexpr float SLOMO_MAX_SPEED = 100.f;

void slomo_command(const char *argv[], int argc)
{
  float speed = argc > 1 ? float(atof(argv[1])) : 1.f, blend = argc > 2 ? float(atof(argv[2])) : 0.2f;
  // Written as a negated range test so a NaN speed, for which both comparisons are false, is
  // rejected too; "slomo 150" prints the usage, while the blend time only has to be finite.
  if (!(speed >= 0.f && speed <= SLOMO_MAX_SPEED) || !isfinite(blend))
  {
    console_print("\nusage: slomo [speed 0..100 [blend seconds]]");
    return;
  }
  set_time_speed(speed, blend);
}

void pos_command(const char *argv[], int argc)
{
  // With no arguments the camera position is only printed.
  if (argc == 1)
  {
    console_print("\n%.2f, %.2f, %.2f\n", main_camera_pos.x, main_camera_pos.y, main_camera_pos.z);
    return;
  }
  if (argc != 3 && argc != 4)
  {
    console_print("\nInvalid arguments\n");
    return;
  }
  // Two numbers are x and z with y at 0; three numbers are x, y and z.
  Point3 p(float(atof(argv[1])), 0.f, float(atof(argv[2])));
  if (argc == 4)
    p = Point3(float(atof(argv[1])), float(atof(argv[2])), float(atof(argv[3])));
  ICameraController *c = currentCameraController;
  if (!c)
    return;
  TMatrix tm;
  tm.identity();
  c->getCameraTm(tm);
  // Only the translation row is replaced, so the controller's rotation is kept.
  tm.m[3][0] = p.x, tm.m[3][1] = p.y, tm.m[3][2] = p.z;
  c->setCameraTm(tm);
}

void transport_command()
{
  Walker *hero = get_hero_walker();
  if (!hero)
    return;
  // The hero is moved one unit below the camera position and faces along the camera matrix's third
  // column, both in its state and its look direction.
  hero->motionFacet.teleportTo(tmops::sub(main_camera_pos, Point3(0, 1, 0)));
  Point3 forward = main_camera_tm.getcol(2);
  hero->charState.dir = forward;
  hero->motionFacet.setLookDir(forward);
}

void call_command(const char *argv[], int argc)
{
  std::string text;
  // The arguments are joined with one space each, so the original spacing is lost; with no
  // argument an empty text is compiled and run.
  for (int i = 1; i < argc; i++)
  {
    if (i > 1)
      text += ' ';
    text += argv[i];
  }
  String err;
  if (!run_console_squirrel(text.c_str(), "console_buffer", err))
    console_print("%s\n", err.str());
}

// "d3d": the render switches in their printed order.
struct NamedSwitch
{
  const char *name;
  bool *sw;
};
void d3d_switch_table(NamedSwitch (&t)[11])
{
  RenderSwitches &d = d3d_switches;
  // The array order is the printed order; "shadows" and "blood" point outside d3d_switches.
  NamedSwitch table[11] = {{"world", &d.world}, {"phys", &d.phys}, {"envi", &d.envi}, {"fx", &d.fx},
    {"cache", &d.cache}, {"shadows", &game_graphics.shadows}, {"blood", &bloodEnabled}, {"decals", &d.decals},
    {"flares", &d.flares}, {"lights", &d.lights}, {"water", &d.water}};
  for (int i = 0; i < 11; i++)
    t[i] = table[i];
}

// No argument: "\n" and a line "name 0|1" per switch.
template <int N>
void print_switches(const NamedSwitch (&t)[N])
{
  console_print("\n");
  for (const NamedSwitch &s : t)
    console_print("%s %d\n", s.name, *s.sw ? 1 : 0);
}

// "<name> [value]": the value's integer is not 0, or a toggle; the switch set, null for no name.
template <int N>
bool *set_named_switch(const NamedSwitch (&t)[N], const char *argv[], int argc)
{
  for (const NamedSwitch &s : t)
    if (is(argv[1], s.name))
    {
      *s.sw = argc > 2 ? atoi(argv[2]) != 0 : !*s.sw;
      return s.sw;
    }
  // An unknown name changes nothing and prints nothing.
  return nullptr;
}

void d3d_command(const char *argv[], int argc)
{
  NamedSwitch t[11];
  d3d_switch_table(t);
  if (argc < 2)
  {
    print_switches(t);
    return;
  }
  if (is(argv[1], "all"))
  {
    // "all" defaults to on; blood is toggled rather than set, and instancing follows the same
    // value.
    bool v = argc > 2 ? atoi(argv[2]) != 0 : true;
    for (const NamedSwitch &s : t)
      if (s.sw == &bloodEnabled)
        *s.sw = !*s.sw;
      else
        *s.sw = v;
    set_instancing_enabled(v);
    return;
  }
  // Instancing is kept in step only when the switch set was "cache".
  if (set_named_switch(t, argv, argc) == &d3d_switches.cache)
    set_instancing_enabled(d3d_switches.cache);
}

void act_command(const char *argv[], int argc)
{
  ActSwitches &a = act_switches;
  NamedSwitch t[9] = {{"ph", &a.ph}, {"lights", &a.lights}, {"fx", &a.fx}, {"gameAct", &a.gameAct}, {"gameBr", &a.gameBr},
    {"wind", &a.wind}, {"sound", &a.sound}, {"vis", &a.vis}, {"postFx", &a.postFx}};
  if (argc < 2)
  {
    print_switches(t);
    return;
  }
  if (is(argv[1], "all"))
  {
    // ph receives the same value as the loop gives the other switches, which is why the loop skips
    // it.
    a.ph = argc < 3 || atoi(argv[2]) != 0;
    bool v = argc > 2 ? atoi(argv[2]) != 0 : true;
    for (NamedSwitch &s : t)
      if (s.sw != &a.ph)
        *s.sw = v;
    return;
  }
  // "act ph" always toggles and ignores a value argument, unlike the other names in the table.
  if (is(argv[1], "ph"))
  {
    a.ph = !a.ph;
    return;
  }
  set_named_switch(t, argv, argc);
}

// The master category of the event system; prints the failure and answers null.
FMOD::EventCategory *master_category()
{
  if (!fmod_event_system)
  {
    console_print("fmod_eventsys == NULL");
    return nullptr;
  }
  FMOD::EventCategory *cat = nullptr;
  // A failing call and a null category both count as failure.
  if (fmod_event_system->getCategory("master", &cat) != FMOD_OK || !cat)
  {
    console_print("getCategory failed");
    return nullptr;
  }
  return cat;
}

void mute_command()
{
  FMOD::EventCategory *cat = master_category();
  if (!cat)
    return;
  bool muted = true;
  FMOD_RESULT r = cat->getMute(&muted);
  if (r != FMOD_OK)
  {
    console_print("getMute failed\n%s\n", FMOD_ErrorString(r));
    // When the state cannot be read it is taken as muted, so the following setMute unmutes.
    muted = true;
  }
  r = cat->setMute(!muted);
  if (r != FMOD_OK)
    console_print("setMute failed\n%s\n", FMOD_ErrorString(r));
  // The printed value is the requested new state (1 for now muted), printed even when setMute
  // failed.
  console_print("mute %d", muted ? 0 : 1);
}

void volume_command(const char *argv[], int argc)
{
  FMOD::EventCategory *cat = master_category();
  if (!cat)
    return;
  if (argc > 1)
  {
    // The volume is parsed with atof, so a word that is no number sets 0.
    FMOD_RESULT r = cat->setVolume(float(atof(argv[1])));
    if (r != FMOD_OK)
      console_print("setVolume failed\n%s\n", FMOD_ErrorString(r));
    return;
  }
  float v = 0;
  FMOD_RESULT r = cat->getVolume(&v);
  if (r != FMOD_OK)
    console_print("getVolume failed\n%s\n", FMOD_ErrorString(r));
  else
    console_print("Volume = %f\n", v);
}
} // namespace

void LevelConsoleProcessor::fillCommandList(Tab<char *> &list)
{
  for (const char *c : LEVEL_COMMANDS)
    list.push_back(dup_string(string_allocator, c));
}

bool LevelConsoleProcessor::processCommand(const char *argv[], int argc)
{
  // An empty command line or a null first word is reported as not handled.
  if (argc < 1 || !argv[0])
    return false;
  const char *cmd = argv[0];
  if (is(cmd, "load"))
    load_command(argv, argc);
  else if (is(cmd, "light"))
    light_command(argv, argc);
  else if (is(cmd, "loadphmat"))
  {
    if (argc < 2)
      console_print("\nusage: loadphmat <scene.cfg>");
    else
    {
      // The current physics materials are released before argv[1] is loaded.
      release_phys_mats();
      load_phys_mats(argv[1]);
    }
  }
  else if (is(cmd, "shaderVar"))
    shader_var_command(argv, argc);
  else if (is(cmd, "debugwalkers"))
  {
    if (currentGameScene)
      set_or_toggle(currentGameScene->debugWalkers, argv, argc);
  }
  else if (is(cmd, "draw_occluders"))
  {
    set_or_toggle(draw_occluders_enabled, argv, argc);
    console_print("\ndraw_occluders: %s", true_false(draw_occluders_enabled));
  }
  else if (is(cmd, "update_portals"))
  {
    set_or_toggle(portvis_update_enabled, argv, argc);
    console_print("\nUpdate_portals: %s", true_false(portvis_update_enabled));
  }
  else if (is(cmd, "adrenalin"))
  {
    // "adrenalin" needs a loaded scene, while "hyperpower" sets the same cheats structure at any
    // time.
    if (currentGameScene)
    {
      set_or_toggle(character_cheats.adrenalin, argv, argc);
      console_print("\nInvulnerability is %s\n", on_off(character_cheats.adrenalin));
    }
  }
  else if (is(cmd, "hyperpower"))
  {
    set_or_toggle(character_cheats.hyperpower, argv, argc);
    console_print("\nHyper power mode is %s\n", on_off(character_cheats.hyperpower));
  }
  else if (is(cmd, "slomo"))
    slomo_command(argv, argc);
  else if (is(cmd, "runscript"))
  {
    String err;
    // Without a file name nothing runs and nothing is printed.
    if (argc > 1 && !run_console_squirrel_file(argv[1], err))
      console_print("%s\n", err.str());
  }
  else if (is(cmd, "call"))
    call_command(argv, argc);
  else if (is(cmd, "pos"))
    pos_command(argv, argc);
  else if (is(cmd, "transport"))
    transport_command();
  else if (is(cmd, "scenedebug"))
    game_scene_debug = !game_scene_debug;
  else if (is(cmd, "texinfo"))
    dump_managed_textures();
  else if (is(cmd, "reverb_reload"))
  {
    // The reload runs only while game_reverb is set; otherwise the command is still reported as
    // handled.
    if (game_reverb)
      reverb_reload();
  }
  else if (is(cmd, "d3d"))
    d3d_command(argv, argc);
  else if (is(cmd, "act"))
    act_command(argv, argc);
  else if (is(cmd, "ph"))
  {
    // Only "ph p" toggles the physics activity switch; every other form passes the whole argument
    // list to the physics debug view.
    if (argc > 1 && is(argv[1], "p"))
      act_switches.ph = !act_switches.ph;
    else
      phys_debug_console_command(argv, argc);
  }
  else if (is(cmd, "drawfps"))
    set_or_toggle(show_fps, argv, argc);
  else if (is(cmd, "mute"))
    mute_command();
  else if (is(cmd, "volume"))
    volume_command(argv, argc);
  else if (is(cmd, "portalvis") || is(cmd, "pv"))
    portvis_debug_enabled = !portvis_debug_enabled;
  else if (is(cmd, "pv_pause"))
    portal_visibility_paused = !portal_visibility_paused;
  else
    return false;
  return true;
}

void register_level_console() { add_con_proc(&level_console_processor); }
void unregister_level_console() { del_con_proc(&level_console_processor); }
