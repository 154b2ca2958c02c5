#pragma once
#include <stdint.h>

// The main loop: each run_work_cycle call is one pass that runs the actions other threads
// posted, carries out a requested re-initialisation of start-up modules, pumps window
// messages, acts the current scene one or more times, paces itself, and draws and presents
// at most one frame. Main thread only, except post_main_thread_action.

class EngineScene
{
public:
  virtual void act() = 0;
  virtual void draw() = 0;
  // real_usec: real time since the previous frame; game_sec: game time acted since then.
  virtual void beforeDraw(int real_usec, float game_sec) = 0;
  virtual void selected(EngineScene *prev) = 0;
  virtual void deselected(EngineScene *next) = 0;

protected:
  ~EngineScene() = default;
};

class WorkCycleHooks
{
public:
  virtual void act() = 0;
  // Once per frame before the frame begins, with the driver lock released.
  virtual void update(int frame_usec) = 0;
  // Once per frame after the scene is drawn, inside the frame.
  virtual void draw(int frame_usec) = 0;
  virtual void beforeRender(bool &draw_scene, bool &clear_screen) = 0;
  virtual bool canCloseWindow() = 0;
  virtual bool canActScene() = 0;
  virtual void reserved(int) = 0; // not called by the loop
  virtual void drawFps(float fps_min, float fps_max, float fps_avg) = 0;

protected:
  ~WorkCycleHooks() = default;
};

class SceneRenderer
{
public:
  virtual void render(EngineScene *scene) = 0;

protected:
  ~SceneRenderer() = default;
};

// Deferred work for the start of the next pass: made with new_obj, run once on the main
// thread, then destroyed with del_obj.
class MainThreadAction
{
public:
  virtual ~MainThreadAction() = default;
  virtual void run() = 0;
};

// Timing settings, read by game code.
extern int act_period_usec;   // 10000; in variable-step mode rewritten before every act
extern int act_rate;          // 100; in variable-step mode (int)(1 / act_dt)
extern float act_dt;          // 0.01 s
extern float time_speed;      // 1.0
extern int frame_period_usec; // 0 = fixed step; otherwise variable step with this pacing period
extern bool sleep_when_early;
extern bool pause_when_inactive;

// Loop state.
extern int64_t act_clock, frame_clock; // performance-counter values
extern float frame_game_time;
extern int last_frame_usec;
extern bool frame_presented;
extern bool app_active; // the window is the active application window
extern bool windowed;
extern EngineScene *current_scene;
extern WorkCycleHooks *work_cycle_hooks;
extern SceneRenderer *scene_renderer; // never null: the default renderer calls the scene's draw
extern SceneRenderer *const default_scene_renderer;
extern int (*before_messages_hook)();
// Called once at the start of every pass when set (the shortcut history's per-cycle step).
extern void (*work_cycle_callback)();
extern void (*present_hook_pre)();
extern void (*present_hook_post)();
extern bool show_fps, wireframe, show_safe_area;

// Frame statistics kept by on_frame_presented.
extern float fps_min, fps_max, fps_avg;

void run_work_cycle();
void work_cycle_act();
void work_cycle_draw(int frame_usec);
bool present_pending_frame(bool wait);
void on_frame_presented();
void reset_work_time();
// Any thread; null is ignored.
void post_main_thread_action(MainThreadAction *action);
// Also moves the actions queued for the outermost pass into the queue when no pass (or only
// one) is running.
void run_main_thread_actions();
// Queues the action for the next pass that is not nested in another (a pass that a script
// runs to wait, e.g. a modal loop, is nested). Main thread.
void post_outer_main_thread_action(MainThreadAction *action);
// run_work_cycle calls in progress (nested passes count more than 1).
extern int work_cycle_depth;
// The scene protocol: the old scene's deselected, current_scene null, the new scene's
// selected, then current_scene set.
void switch_current_scene(EngineScene *scene);

// Clocks the loop reads; tests install their own. Null members keep the defaults: the
// performance counter (QueryPerformanceCounter), the processor tick counter and SleepEx.
struct WorkCycleTimeSource
{
  int64_t (*counter)();
  int64_t (*counterFrequency)();
  int64_t (*cpuTicks)();
  int64_t (*cpuUsecSince)(int64_t ticks);
  void (*sleep)(int msec, bool alertable);
};
void set_work_cycle_time_source(const WorkCycleTimeSource *source);
