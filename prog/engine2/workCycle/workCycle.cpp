/*
 * Drives the main loop: each run_work_cycle call runs queued main-thread actions, handles reinit
 * requests, pumps messages, acts and then draws and presents. With frame_period_usec 0 acting is
 * fixed-step, one act_period_usec at a time with catch-up after stalls; otherwise act_dt comes
 * from the real elapsed time. Time comes from clock_src, whose functions
 * set_work_cycle_time_source can replace one by one. on_frame_presented runs as the driver's
 * present callback, measuring frame times and keeping the fps figures.
 */
#include <workCycle/ost_workCycle.h>
#include <workCycle/ost_driverHooks.h>
#include <workCycle/ost_mainWindow.h>
#include <input/ost_input.h>
#include <startup/ost_startup.h>
#include <perfMon/ost_perfTimer.h>
#include <osApiWrappers/ost_critSec.h>
#include <generic/ost_tab.h>
#include <win32/ost_win32_time.h>
#include "workCycleInternal.h"
#include <limits.h>

// Fixed-step defaults: 10000 us per act, 100 acts per second, a 0.01 s step; the variable-step
// path rewrites all three.
int act_period_usec = 10000;
int act_rate = 100;
float act_dt = 0.01f;
float time_speed = 1.0f;
int frame_period_usec = 0;
bool sleep_when_early = false;
bool pause_when_inactive = false;

// Counter ticks of the last act and the last draw; last_frame_usec -1 marks timing that was just
// reset.
int64_t act_clock = 0, frame_clock = 0;
float frame_game_time = 0;
int last_frame_usec = -1;
bool frame_presented = true;
bool app_active = true;
bool windowed = false;
EngineScene *current_scene = nullptr;
WorkCycleHooks *work_cycle_hooks = nullptr;
int (*before_messages_hook)() = nullptr;
void (*work_cycle_callback)() = nullptr;
void (*present_hook_pre)() = nullptr;
void (*present_hook_post)() = nullptr;
bool show_fps = false, wireframe = false, show_safe_area = false;
float fps_min = 0, fps_max = 0, fps_avg = 0;

namespace
{
class DefaultSceneRenderer final : public SceneRenderer
{
public:
  void render(EngineScene *scene) override
  {
    if (scene)
      scene->draw();
  }
};
DefaultSceneRenderer default_renderer;

int64_t default_counter() { return qpc_ticks(); }
int64_t default_frequency()
{
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  // Never 0, so dividing by the frequency stays defined.
  return f.QuadPart > 0 ? f.QuadPart : 1;
}
int64_t default_cpu_ticks() { return cpu_ticks(); }
int64_t default_cpu_usec_since(int64_t t) { return cpu_ticks_usec_since(t); }
void default_sleep(int msec, bool alertable) { SleepEx((DWORD)msec, alertable ? TRUE : FALSE); }

WorkCycleTimeSource clock_src = {default_counter, default_frequency, default_cpu_ticks, default_cpu_usec_since,
  default_sleep};

int64_t now() { return clock_src.counter(); }

// Clamped rather than truncated: a stall longer than 35 minutes must not read as negative
// time (which would stop fixed-step acting for as long again).
int usec_since(int64_t t)
{
  int64_t f = clock_src.counterFrequency();
  // E.g. a 10 MHz frequency and 15,000,000 ticks give 1,500,000 us.
  int64_t us = (now() - t) * 1000000 / (f > 0 ? f : 1);
  return us > INT_MAX ? INT_MAX : us < INT_MIN ? INT_MIN : (int)us;
}

// The inverse of usec_since; e.g. 10000 us at 10 MHz is 100,000 ticks.
int64_t usec_to_ticks(int usec) { return (int64_t)usec * clock_src.counterFrequency() / 1000000; }

// Frame statistics.
int64_t last_present_ticks = 0;
uint64_t stat_accum_usec = 0;
int stat_frames = 0;
// shortest_frame starts far above any real frame, so the first measured one sets it.
uint32_t shortest_frame = 100000000, longest_frame = 0;

// Main-thread action queue.
struct ActionQueue
{
  CriticalSection lock;
  Tab<MainThreadAction *> list{default_allocator};
  // Actions that wait for a pass not nested inside another.
  Tab<MainThreadAction *> outer{default_allocator};
  ActionQueue() { create_critical_section(&lock); }
};
ActionQueue &queue()
{
  // Created on first use and never freed.
  static ActionQueue *q = new ActionQueue; // other threads may post during exit
  return *q;
}

bool driver_locked()
{
  // The driver lock is used only when the driver reports multithreaded access and a device exists;
  // a missing hook counts as no.
  return driver_hooks.multithreadedAccess && driver_hooks.multithreadedAccess() && driver_hooks.deviceExists &&
         driver_hooks.deviceExists();
}
} // namespace

SceneRenderer *const default_scene_renderer = &default_renderer;
SceneRenderer *scene_renderer = &default_renderer;

void work_cycle_sleep(int msec) { clock_src.sleep(msec, true); }

void set_work_cycle_time_source(const WorkCycleTimeSource *s)
{
  // A null source or a missing function falls back to the default, so each clock_src entry is
  // callable.
  clock_src.counter = s && s->counter ? s->counter : default_counter;
  clock_src.counterFrequency = s && s->counterFrequency ? s->counterFrequency : default_frequency;
  clock_src.cpuTicks = s && s->cpuTicks ? s->cpuTicks : default_cpu_ticks;
  clock_src.cpuUsecSince = s && s->cpuUsecSince ? s->cpuUsecSince : default_cpu_usec_since;
  clock_src.sleep = s && s->sleep ? s->sleep : default_sleep;
}

void reset_work_time()
{
  // Both clocks restart now, and game time gathered since the last draw is dropped.
  act_clock = frame_clock = now();
  frame_game_time = 0;
  last_frame_usec = -1;
}

void post_main_thread_action(MainThreadAction *action)
{
  if (!action)
    return;
  ActionQueue &q = queue();
  WinAutoLock lock(&q.lock);
  // Posting only locks and appends; the action runs later on the main thread in
  // run_main_thread_actions, which then deletes it.
  q.list.push_back(action, 100);
}

void post_outer_main_thread_action(MainThreadAction *action)
{
  if (!action)
    return;
  ActionQueue &q = queue();
  WinAutoLock lock(&q.lock);
  q.outer.push_back(action, 8);
}

void run_main_thread_actions()
{
  ActionQueue &q = queue();
  // Outer actions join the main list only at depth 1 or less, so never from a work cycle nested in
  // another.
  if (work_cycle_depth <= 1)
  {
    WinAutoLock lock(&q.lock);
    for (MainThreadAction *a : q.outer)
      q.list.push_back(a, 100);
    q.outer.clear();
  }
  // Takes one action at a time and runs it with the lock released, so an action may post more,
  // which this same loop then runs; each action is deleted after it runs.
  for (;;)
  {
    enter_critical_section(&q.lock);
    if (!q.list.size())
    {
      leave_critical_section(&q.lock);
      return;
    }
    MainThreadAction *a = q.list[0];
    q.list.erase(0);
    leave_critical_section(&q.lock);
    a->run();
    del_obj(a);
  }
}

void switch_current_scene(EngineScene *scene)
{
  // The old scene hears first and the new one second, with current_scene null while selected runs.
  EngineScene *old = current_scene;
  if (old)
    old->deselected(scene);
  current_scene = nullptr;
  if (scene)
    scene->selected(old);
  current_scene = scene;
}

void work_cycle_act()
{
  if (joystick_class_driver)
    joystick_class_driver->updateDevices();
  if (work_cycle_hooks)
    work_cycle_hooks->act();
  // The hooks act first; the scene acts only when there are no hooks or they allow it.
  if (current_scene && (!work_cycle_hooks || work_cycle_hooks->canActScene()))
    current_scene->act();
}

// False when the device can't be reset; true without presenting when the frame is already out.
// Otherwise it presents under the driver lock if one is needed, and a failed present leaves
// frame_presented false so a later call tries again.
bool present_pending_frame(bool wait)
{
  if (!driver_hooks.resetDevice())
    return false;
  if (frame_presented)
    return true;
  bool locked = driver_locked();
  if (locked)
    driver_hooks.lock();
  frame_presented = driver_hooks.presentFrame(wait);
  if (locked)
    driver_hooks.unlock();
  return frame_presented;
}

static void draw_safe_area_rect(float c, Z3DCOLOR color)
{
  Point3 p[4] = {Point3(-c, -c, 0), Point3(c, -c, 0), Point3(c, c, 0), Point3(-c, c, 0)};
  for (int i = 0; i < 4; i++)
    driver_hooks.drawDebugLine(p[i], p[(i + 1) % 4], color);
}

// frame_usec is the time since the last draw. The hooks prepare and update, then the scene or a
// clear to 0, the hooks' overlay, the fps text and the safe-area outlines are drawn between
// beginScene and endScene.
void work_cycle_draw(int frame_usec)
{
  float game_sec = frame_game_time;
  bool draw_scene = current_scene != nullptr;
  bool clear_screen = !draw_scene;
  bool locked = driver_locked();
  if (locked)
    driver_hooks.lock();
  if (work_cycle_hooks)
    work_cycle_hooks->beforeRender(draw_scene, clear_screen);
  if (draw_scene && current_scene)
    current_scene->beforeDraw(frame_usec, game_sec);
  if (work_cycle_hooks)
  {
    // The lock is released around update, then taken again after asking driver_locked anew.
    if (locked)
      driver_hooks.unlock();
    work_cycle_hooks->update(frame_usec);
    locked = driver_locked();
    if (locked)
      driver_hooks.lock();
  }
  if (driver_hooks.beginScene())
  {
    if (draw_scene)
    {
      if (wireframe)
        driver_hooks.setWireframe(true);
      if (current_scene)
        scene_renderer->render(current_scene);
      if (wireframe)
        driver_hooks.setWireframe(false);
    }
    else if (clear_screen)
    {
      int w = 0, h = 0;
      driver_hooks.screenSize(&w, &h);
      driver_hooks.setView(0, 0, w, h, 0, 1);
      driver_hooks.clearView(CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, Z3DCOLOR(0u), 1.0f, 0);
    }
    if (work_cycle_hooks)
    {
      work_cycle_hooks->draw(frame_usec);
      if (show_fps)
        work_cycle_hooks->drawFps(fps_min, fps_max, fps_avg);
    }
    if (show_safe_area)
    {
      // Two outlines at 0.925 and 0.9 of the clip-space half-size, drawn with identity transforms.
      driver_hooks.setIdentityTransforms();
      draw_safe_area_rect(0.925f, Z3DCOLOR(0xFFFF0000u));
      draw_safe_area_rect(0.9f, Z3DCOLOR(0xFF00FF00u));
    }
    driver_hooks.endScene();
  }
  if (locked)
    driver_hooks.unlock();
}

void on_frame_presented()
{
  // b is CPU time in microseconds since the previous present. The first present after a reset with
  // a gap of 1000 s or more only sets last_frame_usec to 0 and skips the statistics.
  uint32_t b = (uint32_t)clock_src.cpuUsecSince(last_present_ticks);
  last_present_ticks = clock_src.cpuTicks();
  if (last_frame_usec < 0 && b >= 1000000000u)
    last_frame_usec = 0;
  else
  {
    if (present_hook_pre)
      present_hook_pre();
    // E.g. a 16,000 us frame gives a rate of 62.5.
    float rate = 1000000.0f / (b ? b : 1);
    stat_accum_usec += b;
    if (stat_accum_usec > 1000000)
    {
      // After more than one second has gathered, e.g. 60 frames in 1,002,000 us give an fps_avg of
      // about 59.9, and min and max restart from this frame.
      fps_avg = (float)(stat_frames * 1000000.0 / stat_accum_usec);
      stat_frames = 0;
      stat_accum_usec = 0;
      shortest_frame = longest_frame = b;
      fps_min = fps_max = rate;
    }
    else if (b < shortest_frame)
    {
      shortest_frame = b;
      fps_max = rate;
    }
    else if (b > longest_frame)
    {
      longest_frame = b;
      fps_min = rate;
    }
    stat_frames++;
    last_frame_usec = b > (uint32_t)INT_MAX ? INT_MAX : (int)b;
  }
  if (present_hook_post)
    present_hook_post();
}

// Nesting depth of run_work_cycle; WorkCycleDepth keeps it, so every return path lowers it again.
int work_cycle_depth = 0;

namespace
{
struct WorkCycleDepth
{
  WorkCycleDepth() { work_cycle_depth++; }
  ~WorkCycleDepth() { work_cycle_depth--; }
};
} // namespace

void run_work_cycle()
{
  WorkCycleDepth depth;
  if (work_cycle_callback)
    work_cycle_callback();
  run_main_thread_actions();

  if (reinit_request & REINIT_PENDING)
  {
    // A pending reinit terminates and re-initialises the requested startup groups, then restarts
    // timing so that the pause is not acted out.
    uint32_t mask = reinit_request & STARTUP_ALL_GROUPS;
    term_startup_modules(mask);
    init_startup_modules(mask);
    reset_work_time();
  }

  if (before_messages_hook)
    before_messages_hook();
  pump_window_messages();

  // An inactive fullscreen app with pausing on sleeps 200 ms and restarts timing, skipping acting
  // and drawing.
  if (!app_active && !windowed && pause_when_inactive)
  {
    clock_src.sleep(200, true);
    reset_work_time();
    return;
  }

  const int period = act_period_usec;
  int pacing = period;
  if (frame_period_usec == 0)
  {
    // Acts once per whole period elapsed, e.g. period 10000 and 35,000 us give 3 acts with 5,000
    // us carried over. A lag over 250 ms is cut to 250 ms and timing restarts after the catch-up.
    // The loop repeats while a pending frame fails to present.
    int e = usec_since(act_clock);
    while (e >= period && period > 0)
    {
      bool clamped = false;
      if (e > 250000)
      {
        e = 250000;
        clamped = true;
      }
      while (e >= period)
      {
        act_clock += usec_to_ticks(period);
        frame_game_time += time_speed * act_dt;
        work_cycle_act();
        e -= period;
      }
      if (clamped)
      {
        act_clock = frame_clock = now();
        frame_game_time = 0;
        last_frame_usec = -1;
      }
      if (present_pending_frame(false))
        break;
      e = usec_since(act_clock);
    }
  }
  else if (last_frame_usec > 0 || usec_since(act_clock) > 200000)
  {
    // Runs when a frame was measured or 200 ms have passed. dt is the real time since the last act
    // plus 2 us, at most 0.1 s; e.g. 16,000 us gives an act_dt of 0.016002 and an act_rate of 62.
    int64_t t = now();
    int64_t f = clock_src.counterFrequency();
    int64_t s = (t - act_clock) * 1000000 / (f > 0 ? f : 1) + 2;
    act_clock = t;
    if (s > 100000)
      s = 100000;
    act_dt = (float)s * 0.000001f;
    act_period_usec = (int)s;
    frame_game_time += time_speed * act_dt;
    last_frame_usec = 0;
    act_rate = act_dt > 0 ? (int)(1.0f / act_dt) : INT_MAX;
    work_cycle_act();
    // Pacing then follows the frame period instead of the act period.
    pacing = frame_period_usec;
  }

  int f = usec_since(frame_clock);
  // With limitfps on, a call that arrives before half the pacing period has passed only yields
  // with a zero sleep.
  if (sleep_when_early && f < pacing / 2)
  {
    clock_src.sleep(0, true);
    return;
  }
  if (!app_active && !windowed)
  {
    // An inactive fullscreen app without pausing skips drawing; the value 1 keeps the
    // variable-step path acting on each call.
    last_frame_usec = 1;
    return;
  }
  // Draws only once the previous frame is out; the new frame is then marked as not presented and
  // presented without waiting, and if that fails the next cycle tries again.
  if (present_pending_frame(true))
  {
    int d = usec_since(frame_clock);
    frame_clock = now();
    work_cycle_draw(d);
    frame_game_time = 0;
    frame_presented = false;
    present_pending_frame(false);
  }
}
