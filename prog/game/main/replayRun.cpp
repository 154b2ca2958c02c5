// varnok's replay switches at run time: input events fed to SDL once their frame comes, the
// fixed step through the work cycle's clock, shots of the back buffer and the exit report.
#include "replayRun.h"
#include "inputReplay.h"
#include "replayBodies.h"
#include <levelFlow.h>
#include <levelRestarter.h>
#include <mainScene.h>
#include <3d/ost_renderTarget.h>
#include <3d/ost_screenCapture.h>
#include <3d/ost_screenshotFiles.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <sdlwin/ost_sdlwin.h>
#include <util/ost_wndProc.h>
#include <win32/ost_win32.h>
#include <startup/ost_startup.h>
#include <workCycle/ost_workCycle.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <perfMon/ost_perfTimer.h>
#include <musicPlayer.h>
#include <gameGuiLua.h>
#include <gameHooks.h>
#include <util/ost_string.h>
#include <gameFx.h>
#include <fx/ost_bloodPs.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <fmod/fmod_test.h>
#include <sound/ost_sound.h>
#include <videoPlayer/ost_movie.h>
#include <videoPlayer/ost_oggVideo.h>
#include <SDL.h>
#include <limits.h>
#include <math.h>
#include <algorithm>
#include <mutex>
#include <set>
#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace
{
ReplaySwitches switches;
std::vector<ReplayEvent> events;
size_t next_event = 0;
std::vector<bool> shot_taken;
bool running = false, reported = false;
std::string window_size; // "<client w>x<client h> <back buffer w>x<back buffer h>" once the first level runs
int (*chained_before_messages)() = nullptr;

SDL_Joystick *pads[REPLAY_MAX_PADS] = {};
int pointer_x = -1, pointer_y = -1;

// The work cycle's clock under -fixedstep: 10 ms more at every pass, so each pass acts once.
int64_t fixed_step_usec = 0;
int64_t fixed_step_counter() { return fixed_step_usec; }
int64_t fixed_step_frequency() { return 1000000; }
const WorkCycleTimeSource fixed_step_clock = {fixed_step_counter, fixed_step_frequency, nullptr, nullptr, nullptr};
// The same clock for what the game animates and times by itself (flares, scripts, the menu's
// monster, voice cool-downs, input time stamps).
int fixed_step_msec() { return int(fixed_step_usec / 1000); }

// One act of 0.01 s per pass; a level load sets its own frame period, so this comes back after it.
void use_fixed_step()
{
  frame_period_usec = 0;
  act_period_usec = 10000;
  act_dt = 0.01f;
  act_rate = 100;
}
// Movies play on the same clock: 10 ms more at every movie frame, so a movie takes its frames.
int64_t fixed_step_usec_since(int64_t count) { return fixed_step_usec - count; }
const OggVideoClock fixed_step_movie_clock = {fixed_step_counter, fixed_step_usec_since};

// Frames drawn, movie frames included (the input goes on while a movie plays).
int movie_frames = 0;
int current_frame() { return game_main_scene.framesDrawn + movie_frames; }

// What the run went through, for the report: levels, music tracks and the tone the sound
// output carried, each as "<frame>:<value>" at its changes.
std::string level_log, music_log, tap_log, last_level, last_music, last_tap, hero_track;
std::string combat_log, note_log, last_combat, last_note, blood_log, last_blood, shot_feet, hero_screen;
// The GUI screen's scripts ("closed" while it has no Lua state) and each virtual pad's rumble.
std::string gui_log, last_gui, rumble_log, last_rumble[REPLAY_MAX_PADS];
// The heroine's life at its changes, her eyes' height every 50 frames, the game-over flag, and
// every start of a level (a restart of the same level included).
std::string hero_life_log, last_hero_life, hero_eye_track, game_over_log, last_game_over, level_starts;
std::string camera_track; // where the last drawn view stood, every 50 frames
bool was_running = false;
// The first start of each sound event ("<frame>:<project/group/event>"); events may start on the
// loading thread too.
std::string sound_log;
std::set<std::string> sounds_heard;
std::mutex sound_log_lock;
std::string route_log, last_route; // the level script's replay_route
int passes = 0;

void log_change(std::string &log, std::string &last, const std::string &now)
{
  replay_log_change(log, last, current_frame(), now);
}

void note_sound_started(const char *path)
{
  std::lock_guard<std::mutex> hold(sound_log_lock);
  if (!sounds_heard.insert(path).second)
    return;
  if (!sound_log.empty())
    sound_log += ' ';
  sound_log += std::to_string(current_frame());
  sound_log += ':';
  sound_log += path;
}

std::string music_now()
{
  // the track heard, or about to be: the old one through a fade to another mode, the new one while
  // its stream opens
  return music_player.streamName.empty() ? "none" : music_player.streamName.str();
}

// The strongest of the demo's tones (Hz) in the last 0.1 s of the sound output, "0" when silent.
std::string tap_tone()
{
  FMOD::System *sys = soundSystemHandles.system;
  const int channels = fmod_test_output_channels(sys);
  if (!sys || channels < 1)
    return "none";
  static std::vector<float> buf;
  const int want = 4800;
  buf.resize(size_t(want) * channels);
  const int n = fmod_test_read_tap(sys, buf.data(), want);
  if (n < want)
    return "0";
  double energy = 0;
  for (int i = 0; i < n; i++)
    energy += double(buf[size_t(i) * channels]) * buf[size_t(i) * channels];
  if (sqrt(energy / n) < 0.005)
    return "0";
  const int tones[] = {220, 330, 440, 550, 660};
  int best = 0;
  double bestPower = 0;
  for (int hz : tones)
  {
    // Goertzel on the first channel
    const double k = 2 * cos(2 * M_PI * hz / 48000.0);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; i++)
    {
      const double s0 = buf[size_t(i) * channels] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    if (power > bestPower)
      bestPower = power, best = hz;
  }
  return std::to_string(best);
}

// A world point through the last drawn frame's view and projection: x, y in fractions of the
// screen from the top left; false behind the camera.
bool project_to_screen(const Point3 &p, float &sx, float &sy)
{
  const float(*m)[4] = main_view_proj_tm.m;
  const float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
  const float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
  const float cw = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
  if (!(cw > 0.f))
    return false;
  sx = (x / cw + 1.f) * 0.5f;
  sy = (1.f - y / cw) * 0.5f;
  return true;
}

// Her middle (0.9 m above her feet) on the screen and her height there (feet to 1.8 m, in
// fractions of the screen's height) as "x,y,h"; "behind" when either end is behind the camera.
std::string hero_on_screen(const Point3 &feet)
{
  float x, y, fx, fy, hx, hy;
  if (!project_to_screen(Point3(feet.x, feet.y + 0.9f, feet.z), x, y) || !project_to_screen(feet, fx, fy) ||
    !project_to_screen(Point3(feet.x, feet.y + 1.8f, feet.z), hx, hy))
    return "behind";
  char b[64];
  snprintf(b, sizeof(b), "%.4f,%.4f,%.4f", x, y, fy - hy);
  return b;
}

// The view's place, how far it stands outside her clip capsule (negative: inside it; nan without
// the capsule's nodes), its pitch in degrees (negative: down) and the middle of her head (0.1 m over
// the eyes' node, which is at its base) on the screen, from the top left (nan behind the view), as
// "x,y,z,gap,pitch,hx,hy".
std::string camera_against(Walker *hero)
{
  const Point3 c = main_camera_pos;
  float gap = NAN;
  if (hero->nodes && hero->nodes->clipcap0 && hero->nodes->clipcap1)
  {
    const WalkerCapsule &cap = hero->getClipCapsule();
    const Point3 ab = tmops::sub(cap.b, cap.a), ac = tmops::sub(c, cap.a);
    const float len2 = tmops::dot(ab, ab);
    float t = len2 > 0.f ? tmops::dot(ac, ab) / len2 : 0.f;
    t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
    gap = tmops::length(tmops::sub(ac, tmops::mul(ab, t))) - cap.radius;
  }
  const Point3 look = main_camera_tm.getcol(2);
  const float l = tmops::length(look);
  const float pitch = l > 0.f ? asinf(fmaxf(-1.f, fminf(1.f, look.y / l))) * 57.29578f : NAN;
  float hx = NAN, hy = NAN;
  if (!project_to_screen(tmops::add(hero->getEyePos(), Point3(0, 0.1f, 0)), hx, hy))
    hx = hy = NAN;
  char b[160];
  snprintf(b, sizeof(b), "%.3f,%.3f,%.3f,%.3f,%.1f,%.4f,%.4f", c.x, c.y, c.z, gap, pitch, hx, hy);
  return b;
}

// The heroine's place and look (x, z), where the view shows her and her eyes' height (the death
// clip lays her down, her origin stays), at a frame of the 50-frame tracks.
void track_hero(Walker *hero, int frame)
{
  char b[128];
  const Point3 p = hero->charState.origin, d = hero->charState.lookDir;
  snprintf(b, sizeof(b), "%s%d:%.3f,%.3f,%.3f,%.3f,%.3f", hero_track.empty() ? "" : " ", frame, p.x, p.y, p.z, d.x, d.z);
  hero_track += b;
  hero_screen += std::string(hero_screen.empty() ? "" : " ") + std::to_string(frame) + ":" + hero_on_screen(p);
  camera_track += std::string(camera_track.empty() ? "" : " ") + std::to_string(frame) + ":" + camera_against(hero);
  snprintf(b, sizeof(b), "%s%d:%.3f", hero_eye_track.empty() ? "" : " ", frame, hero->getEyePos().y);
  hero_eye_track += b;
}

// The heroine's life at its changes and, every 50 frames (once per frame number), her tracks and
// the other bodies'.
void watch_hero()
{
  Walker *hero = currentGameScene ? current_hero() : nullptr;
  if (!hero)
    return;
  char life[32];
  snprintf(life, sizeof(life), "%.0f", hero->life);
  log_change(hero_life_log, last_hero_life, life);
  static int last = -1;
  const int frame = current_frame();
  const bool track = frame % 50 == 0 && frame != last;
  if (track)
  {
    last = frame;
    track_hero(hero, frame);
  }
  replay_watch_bodies(frame, track);
}

bool combat_mode_now();
std::string note_now(const char *slot = "replay_note");

// The blood effect's drops in flight and splashes lying, "none" without the effect.
std::string blood_now()
{
  const BloodPsEffectBase *b = dynamic_cast<const BloodPsEffectBase *>(bloodFx);
  if (!b)
    return "none";
  int n = 0;
  for (const BloodDrop &d : b->drops)
    n += d.impactTime > 0;
  for (const BloodSplashInstance &sp : b->splashes)
    n += sp.life > 0;
  return std::to_string(n);
}

// The level is the current scene (not the loading screen, whose job owns the script machine).
bool level_running() { return current_scene == &game_main_scene; }

std::string gui_now()
{
  String s = game_gui_state_text();
  return s.str() ? s.str() : "";
}

void watch()
{
  const bool was = was_running;
  was_running = level_running();
  // Not while a level loads: the loading job opens and closes the GUI's scripts on its thread.
  if (!level_running())
    return;
  log_change(gui_log, last_gui, gui_now());
  if (!was)
  {
    if (!level_starts.empty())
      level_starts += ' ';
    level_starts += std::to_string(current_frame());
    level_starts += ':';
    level_starts += get_scene_name().str();
  }
  watch_hero();
  log_change(game_over_log, last_game_over, game_over ? "over" : "playing");
  log_change(combat_log, last_combat, combat_mode_now() ? "true" : "false");
  log_change(note_log, last_note, note_now());
  log_change(route_log, last_route, note_now("replay_route"));
  log_change(level_log, last_level, get_scene_name().str());
  log_change(music_log, last_music, music_now());
  if (passes++ % 10 == 0)
  {
    log_change(tap_log, last_tap, tap_tone());
    log_change(blood_log, last_blood, blood_now());
  }
}

bool combat_mode_now()
{
  if (!level_running() || !SquirrelVM::getVMPtr())
    return false;
  SquirrelRef v = SquirrelVM::getRootTable().getValue("combat_mode");
  return !v.isNull() && v.toBool();
}

// What the level script wants known: its root slot `replay_note` (blanks become commas).
std::string note_now(const char *slot)
{
  SquirrelRef note = level_running() && SquirrelVM::getVMPtr() ? SquirrelVM::getRootTable().getValue(slot) : SquirrelRef();
  std::string s = note.getType() == OT_STRING ? note.toString() : "";
  std::replace(s.begin(), s.end(), ' ', ',');
  return s;
}

void warn(const ReplayEvent &ev, const char *what)
{
  fprintf(stderr, "varnok: %s:%d: %s\n", switches.input.c_str(), ev.line, what);
}

void client_size(int &w, int &h)
{
  RECT r = {0, 0, 0, 0};
  if (main_hwnd)
    GetClientRect(main_hwnd, &r);
  w = r.right > r.left ? r.right - r.left : 1;
  h = r.bottom > r.top ? r.bottom - r.top : 1;
}

void move_pointer(int x, int y, int dx, int dy)
{
  int w, h;
  client_size(w, h);
  pointer_x = x < 0 ? 0 : x >= w ? w - 1 : x;
  pointer_y = y < 0 ? 0 : y >= h ? h - 1 : y;
  sdlwin_fake_mouse_motion(main_hwnd, pointer_x, pointer_y, dx, dy);
}

// A virtual pad's motors (the pad's number is the user data): logged as "<pad>,<low>,<high>".
int SDLCALL pad_rumble(void *userdata, Uint16 low, Uint16 high)
{
  const int pad = int(reinterpret_cast<intptr_t>(userdata));
  log_change(rumble_log, last_rumble[pad], std::to_string(pad) + "," + std::to_string(low) + "," + std::to_string(high));
  return 0;
}

void attach_pad(const ReplayEvent &ev)
{
  SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  char name[32];
  snprintf(name, sizeof(name), "replay pad %d", ev.pad);
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX; // the controller's axes and buttons in SDL's order
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.name = name;
  d.userdata = reinterpret_cast<void *>(intptr_t(ev.pad));
  d.Rumble = pad_rumble;
  int index = SDL_JoystickAttachVirtualEx(&d);
  pads[ev.pad] = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  if (!pads[ev.pad])
  {
    char msg[256];
    snprintf(msg, sizeof(msg), "cannot attach pad %d (%s)", ev.pad, SDL_GetError());
    warn(ev, msg);
    return;
  }
  sdlwin_fake_joystick_added(true);
}

void detach_pad(int pad)
{
  SDL_Joystick *j = pads[pad];
  if (!j)
    return;
  SDL_JoystickID id = SDL_JoystickInstanceID(j);
  SDL_JoystickClose(j);
  pads[pad] = nullptr;
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == id)
    {
      SDL_JoystickDetachVirtual(i);
      break;
    }
}

void send(const ReplayEvent &ev)
{
  switch (ev.kind)
  {
    case ReplayEventKind::KEY: sdlwin_fake_key(ev.code, ev.down, false); break;
    case ReplayEventKind::MOUSE_MOVE: move_pointer(pointer_x + ev.x, pointer_y + ev.y, ev.x, ev.y); break;
    case ReplayEventKind::MOUSE_AT: move_pointer(ev.x, ev.y, ev.x - pointer_x, ev.y - pointer_y); break;
    case ReplayEventKind::MOUSE_BUTTON: sdlwin_fake_mouse_button(main_hwnd, ev.code, ev.down); break;
    case ReplayEventKind::MOUSE_WHEEL: sdlwin_fake_mouse_wheel(main_hwnd, ev.x); break;
    case ReplayEventKind::PAD_ATTACH: attach_pad(ev); break;
    case ReplayEventKind::PAD_DETACH:
      if (pads[ev.pad])
      {
        detach_pad(ev.pad);
        sdlwin_fake_joystick_added(false);
      }
      break;
    case ReplayEventKind::PAD_AXIS:
      if (pads[ev.pad])
        SDL_JoystickSetVirtualAxis(pads[ev.pad], ev.code, Sint16(ev.x));
      break;
    case ReplayEventKind::PAD_BUTTON:
      if (pads[ev.pad])
        SDL_JoystickSetVirtualButton(pads[ev.pad], ev.code, ev.down ? 1 : 0);
      break;
    case ReplayEventKind::FOCUS: sdlwin_fake_focus(main_hwnd, ev.down); break;
    case ReplayEventKind::QUIT:
      if (main_hwnd)
        PostMessageW(main_hwnd, WM_CLOSE, 0, 0);
      break;
  }
}

bool ends_with(const std::string &s, const char *ext)
{
  size_t n = strlen(ext);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, ext) == 0;
}

// Where the walkers stand on the screen (fractions of its width and height, from the top left),
// the heroine first, as "x,y;x,y;..." for the frame's view; what a shot of the frame shows.
std::string walker_feet_on_screen()
{
  if (!level_running() || !currentGameScene)
    return "";
  std::vector<Walker *> walkers;
  Walker *hero = current_hero();
  if (hero)
    walkers.push_back(hero);
  for (GameEntity *e : currentGameScene->entities)
    if (Walker *w = walker_or_null(e))
      if (w != hero)
        walkers.push_back(w);
  std::string out;
  for (Walker *w : walkers)
  {
    float x, y;
    if (!project_to_screen(w->charState.origin, x, y))
      continue;
    char b[64];
    snprintf(b, sizeof(b), "%s%.4f,%.4f", out.empty() ? "" : ";", x, y);
    out += b;
  }
  return out;
}

void take_shot(const ReplayShot &shot, int frame)
{
  const std::string feet = walker_feet_on_screen();
  if (!feet.empty())
  {
    if (!shot_feet.empty())
      shot_feet += ' ';
    shot_feet += std::to_string(frame);
    shot_feet += ':';
    shot_feet += feet;
  }
  present_pending_frame(true); // the frame just drawn, on the screen
  ScreenshotImage img;
  if (!make_screenshot(img))
  {
    fprintf(stderr, "varnok: shot of frame %d: %s\n", frame, last_screenshot_message.str());
    return;
  }
  bool ok = ends_with(shot.file, ".tga") ? save_tga32(shot.file.c_str(), img.pixels, img.width, img.height, img.stride)
                                         : save_jpeg32(img.pixels, img.width, img.height, img.stride, shot.file.c_str());
  release_screen_capture(img.fast);
  if (ok)
    printf("varnok: shot of frame %d saved as %s (%dx%d)\n", frame, shot.file.c_str(), img.width, img.height);
  else
    fprintf(stderr, "varnok: shot of frame %d: cannot write %s\n", frame, shot.file.c_str());
  fflush(stdout);
}

void take_due_shots(int frame)
{
  for (size_t i = 0; i < switches.shots.size(); i++)
    if (!shot_taken[i] && switches.shots[i].frame <= frame)
    {
      shot_taken[i] = true;
      take_shot(switches.shots[i], frame);
    }
}

// At the start of every pass, before the window messages are read: the frames drawn so far
// decide which shots are due and which events go out; the events reach the game in this pass.
int replay_pass()
{
  if (switches.fixedStep)
  {
    fixed_step_usec += 10000;
    if (frame_period_usec != 0)
      use_fixed_step();
  }
  const int frame = current_frame();
  take_due_shots(frame);
  if (pointer_x < 0 && main_hwnd)
  {
    int w, h;
    client_size(w, h);
    pointer_x = w / 2;
    pointer_y = h / 2;
  }
  while (next_event < events.size() && events[next_event].frame <= frame)
    send(events[next_event++]);
  watch();
  return chained_before_messages ? chained_before_messages() : 0;
}
// A movie's frame (it plays in its own loop): one more frame for the events.
void replay_movie_frame()
{
  movie_frames++;
  if (switches.fixedStep)
    fixed_step_usec += 10000;
  take_due_shots(current_frame()); // shots fall on movie frames too: the one just presented
  while (next_event < events.size() && events[next_event].frame <= current_frame())
    send(events[next_event++]);
}
// A quit through the start-up modules (the GUI's quit) takes the level down before the process
// ends: this module, the last in the list, is terminated first and writes the report while the level
// is still there. No level restart asks for its group.
class ReplayReportModule final : public StartupModule
{
public:
  static constexpr uint32_t GROUP = 0x40000000;
  ReplayReportModule() : StartupModule(INT_MIN, GROUP) {}
  const char *getName() override { return "replay-report"; }
  void doInit() override {}
  void doTerm() override { replay_shutdown(); }
};
ReplayReportModule replay_report_module;
} // namespace

// The window's client size and the back buffer's, as the first level sees them.
static void measure_window()
{
  RECT client = {};
  int bbW = 0, bbH = 0;
  if (main_hwnd)
    GetClientRect(main_hwnd, &client);
  get_screen_size(bbW, bbH);
  window_size = std::to_string(client.right - client.left) + "x" + std::to_string(client.bottom - client.top) + " " +
                std::to_string(bbW) + "x" + std::to_string(bbH);
}

bool replay_prepare(int argc, char **argv)
{
  std::string error;
  if (!parse_replay_switches(argc, argv, switches, error) ||
      (!switches.input.empty() && !load_input_replay(switches.input.c_str(), events, error)))
  {
    fprintf(stderr, "varnok: %s\n", error.c_str());
    return false;
  }
  shot_taken.assign(switches.shots.size(), false);
  return true;
}

void replay_level_started()
{
  if (!switches.any() || running)
    return;
  running = true;
  measure_window();
  if (switches.fixedStep)
  {
    // Fixed step: the loop's own mode with a clock that moves 10 ms per pass; the game's own
    // clocks follow it, the random generator (seeded from the processor's clock) starts alike,
    // and a level load ends at the frame it started.
    use_fixed_step();
    set_work_cycle_time_source(&fixed_step_clock);
    reset_work_time();
    set_game_time_msec_clock(fixed_step_msec);
    global_rnd_state = 1;
    level_restarter.loadWaits = true;
    set_ogg_video_clock(&fixed_step_movie_clock);
  }
  fmod_test_event_started = note_sound_started;
  register_startup_module(&replay_report_module);
  replay_report_module.init(ReplayReportModule::GROUP);
  chained_before_messages = before_messages_hook;
  before_messages_hook = replay_pass;
  movie_frame_hook = replay_movie_frame;
}

void replay_shutdown()
{
  if (running)
    for (int i = 0; i < REPLAY_MAX_PADS; i++)
      detach_pad(i);
  movie_frame_hook = nullptr;
  fmod_test_event_started = nullptr;
  set_ogg_video_clock(nullptr);
  running = false;
  if (reported)
    return;
  reported = true;
  for (size_t i = 0; i < switches.shots.size(); i++)
    if (!shot_taken[i])
      fprintf(stderr, "varnok: shot of frame %d not taken: the game ended at frame %d\n", switches.shots[i].frame,
        current_frame());
  if (switches.report.empty())
    return;
  FILE *f = fopen(switches.report.c_str(), "w");
  if (!f)
  {
    fprintf(stderr, "varnok: cannot write the report %s\n", switches.report.c_str());
    return;
  }
  fprintf(f, "level=%s\n", get_scene_name().str());
  fprintf(f, "scene=%s\n", current_scene_path.str());
  fprintf(f, "frame=%d\n", current_frame());
  if (window_size.empty()) // the game ends before any level: the mode it came up in
    measure_window();
  fprintf(f, "window=%s\n", window_size.c_str());
  Walker *hero = currentGameScene ? current_hero() : nullptr;
  fprintf(f, "hero=%s\n", hero ? "yes" : "no");
  if (hero)
  {
    Point3 p = hero->charState.origin;
    fprintf(f, "hero_pos=%.3f %.3f %.3f\n", p.x, p.y, p.z);
    Point3 d = hero->charState.lookDir;
    fprintf(f, "hero_look=%.3f %.3f %.3f\n", d.x, d.y, d.z);
    fprintf(f, "hero_hp=%.2f\n", hero->life);
    fprintf(f, "hero_max_hp=%.2f\n", hero->maxLife);
  }
  fprintf(f, "combat_mode=%s\n", combat_mode_now() ? "true" : "false");
  fprintf(f, "music=%s\n", music_now().c_str());
  fprintf(f, "movie_frames=%d\n", movie_frames);
  fprintf(f, "level_log=%s\n", level_log.c_str());
  fprintf(f, "music_log=%s\n", music_log.c_str());
  fprintf(f, "tap_log=%s\n", tap_log.c_str());
  fprintf(f, "hero_track=%s\n", hero_track.c_str());
  fprintf(f, "combat_log=%s\n", combat_log.c_str());
  fprintf(f, "note_log=%s\n", note_log.c_str());
  fprintf(f, "gui_log=%s\n", gui_log.c_str());
  fprintf(f, "rumble_log=%s\n", rumble_log.c_str());
  fprintf(f, "blood_log=%s\n", blood_log.c_str());
  fprintf(f, "shot_feet=%s\n", shot_feet.c_str());
  fprintf(f, "hero_life_log=%s\n", hero_life_log.c_str());
  fprintf(f, "hero_eye_track=%s\n", hero_eye_track.c_str());
  fprintf(f, "game_over_log=%s\n", game_over_log.c_str());
  fprintf(f, "level_starts=%s\n", level_starts.c_str());
  fprintf(f, "hero_screen=%s\n", hero_screen.c_str());
  fprintf(f, "camera_track=%s\n", camera_track.c_str());
  replay_report_bodies(f);
  fprintf(f, "route_log=%s\n", route_log.c_str());
  {
    std::lock_guard<std::mutex> hold(sound_log_lock);
    fprintf(f, "sound_log=%s\n", sound_log.c_str());
  }
  // who answered the window's close request: the GUI's scripts, or nobody (the window closed)
  fprintf(f, "window_close=%s\n", !game_window_closed ? "none" : game_close_heard ? "gui" : "unheard");
  if (fclose(f) != 0)
    fprintf(stderr, "varnok: cannot write the report %s\n", switches.report.c_str());
}
