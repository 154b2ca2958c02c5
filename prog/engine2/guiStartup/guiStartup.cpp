// GUI start-up: the "GUI" and "lua_gui" modules and the main loop's hooks.
#include <guiLua/ost_guiStartup.h>
#include <guiLua/ost_guiLib.h>
#include <guiLua/ost_guiIds.h>
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiPictures.h>
#include <guiLua/ost_guiVisuals.h>
#include <guiLua/ost_userInput.h>
#include <gui/ost_shortcuts.h>
#include <gui/ost_stdGuiRender.h>
#include <console/ost_console.h>
#include <debug/ost_fatal.h>
#include <input/ost_input.h>
#include <ioSys/ost_dataBlock.h>
#include <memory/ost_mem.h>
#include <startup/ost_startup.h>
#include <util/ost_screenLog.h>
#include <util/ost_wndProc.h>
#include <workCycle/ost_mainWindow.h>
#include <stdio.h>

// Created once by init_lua_gui and installed as work_cycle_hooks. LuaGuiModule also adds it to the
// main window's handlers.
GuiWorkCycleHooks *gui_work_cycle_hooks = nullptr;
// Flipped by the "gui/togglerender" shortcut; when false, draw renders nothing.
bool gui_render_enabled = true;
GuiNode *main_gui_root = nullptr;
// The cursor GuiModule created and deletes on term; gui_active_cursor may point at another cursor.
GuiCursor *gui_owned_cursor = nullptr;
// This file only sets or flips these flags, from shortcuts in handleEvent.
bool game_use_fog = false, game_fog_rb = false;
bool screenshot_request = false, pscreenshot_request = false;
bool shortcut_dlg_flag = false;

static void quit_game()
{
  // All startup modules are terminated before the application quits.
  term_startup_modules(STARTUP_ALL_GROUPS);
  quit_application(0, false);
}
// The quit shortcut calls through this pointer, so it can be replaced.
void (*gui_quit_application)() = quit_game;

void gui_shortcut_id_set(int &id, const char *name)
{
  // The new id is taken before the old one is released, so setting the same name again never
  // leaves the id without a reference in between.
  int nid = name_id_with_one_ref(event_class_name_map(), name);
  event_class_ids_release(1, &id);
  id = nid;
}

namespace
{
// Only forgets the pointers; nothing is freed here.
void clear_main_gui_pointers()
{
  main_gui_window = nullptr;
  main_gui_root = nullptr;
  gui_active_cursor = nullptr;
}

class GuiModule final : public StartupModule
{
public:
  GuiModule() : StartupModule(100, 0x21) {}
  const char *getName() override { return "GUI"; }
  void doInit() override
  {
    gui_input_dispatcher = new GuiInputDispatcher;
    if (GuiCursor *c = create_std_gui_cursor())
    {
      gui_owned_cursor = gui_active_cursor = c;
      c->setMode(-1);
    }
    init_default_gui_skin();
  }
  void doTerm() override
  {
    // Windows go from last to first, and the index is rechecked since a deletion can shrink
    // gui_os_windows.
    for (int i = gui_os_windows.size() - 1; i >= 0; i--)
      if (i < gui_os_windows.size() && gui_os_windows[i])
        delete gui_os_windows[i];
    gui_named_renderers.clear();
    gui_named_hittesters.clear();
    delete gui_input_dispatcher;
    gui_input_dispatcher = nullptr;
    // The cursor and every pointer to it are cleared before it is deleted, so nothing reaches it
    // during deletion.
    GuiCursor *c = gui_owned_cursor;
    gui_owned_cursor = nullptr;
    clear_main_gui_pointers();
    delete c;
  }
};

class LuaGuiModule final : public StartupModule
{
public:
  LuaGuiModule() : StartupModule(100, 0x21) {}
  const char *getName() override { return "lua_gui"; }
  void doInit() override;
  void doTerm() override
  {
    screen_log_clear();
    // Shortcuts come off before the main window is deleted; pictures and fonts are cleared after.
    if (gui_work_cycle_hooks)
      gui_work_cycle_hooks->termShortcuts();
    if (GuiOsWindow *w = find_gui_os_window(main_hwnd))
      delete w;
    PictureManager::clearAll();
    clear_bitmap_fonts();
    clear_main_gui_pointers();
  }
};

GuiModule *gui_module = nullptr;
LuaGuiModule *lua_gui_module = nullptr;

void LuaGuiModule::doInit()
{
  // The safe area is a margin on each side. With a 1920x1080 logical screen, hor 40 and vert 20,
  // the GUI gets 1840x1040 with its root offset by (40, 20).
  int hor = 0, vert = 0;
  if (const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr)
    if (const DataBlock *sa = settings->getBlockByName("safeArea"))
    {
      hor = sa->getInt("hor", 0);
      vert = sa->getInt("vert", 0);
    }
  GuiOsWindow *w = get_or_create_gui_os_window(main_hwnd);
  main_gui_window = w;
  if (gui_work_cycle_hooks)
    handler_list_add_first(w->otherList, gui_work_cycle_hooks, &EventHandlerNode::handleEvent);
  float sw, sh;
  StdGuiRender::get_logical_size(sw, sh);
  w->setScreenSize(int(sw - 2 * hor), int(sh - 2 * vert));
  GuiNode *root = w->getRoot();
  if (root)
  {
    root->rect.xOffset.pixels = float(hor);
    root->rect.yOffset.pixels = float(vert);
  }
  int fw, fh;
  gui_font_unit(fw, fh);
  w->setFontUnit(fw, fh);
  // The mouse is clipped to the whole logical screen, margins included.
  if (mouse_class_driver)
    if (MouseDevice *m = mouse_class_driver->getDevice(0))
      m->setClipArea(0, 0, int(sw), int(sh));
  main_gui_root = root;
  if (root)
  {
    // Once the sizes and font unit are set, a rect recalculation event goes to the root so layout
    // follows them.
    HeldVisualWalk::reset();
    Event e(root, false, RECALC_GUI_RECT_EVENT);
    root->handleEvent(&e, nullptr);
  }
  // Shortcuts come last since initShortcuts reads the main window's metrics set above.
  if (gui_work_cycle_hooks)
    gui_work_cycle_hooks->initShortcuts();
}
} // namespace

void init_gui()
{
  // The base module, the Lua registrar and the GUI module come first, then the Lua GUI part. Each
  // module object is made once but registered on every call.
  create_gui_base_module();
  install_gui_lua_registrar();
  if (!gui_module)
    gui_module = new (global_allocator->alloc(sizeof(GuiModule))) GuiModule;
  register_startup_module(gui_module);
  init_lua_gui();
}

void init_lua_gui()
{
  reset_shortcut_input();
  // The queue is made and reset here only when it does not exist yet, so queued input survives a
  // second call.
  if (!user_input)
    reset_user_input();
  create_gui_kbd_module();
  create_gui_mouse_module();
  if (!lua_gui_module)
    lua_gui_module = new (global_allocator->alloc(sizeof(LuaGuiModule))) LuaGuiModule;
  register_startup_module(lua_gui_module);
  if (!gui_work_cycle_hooks)
    gui_work_cycle_hooks = new (global_allocator->alloc(sizeof(GuiWorkCycleHooks))) GuiWorkCycleHooks;
  work_cycle_hooks = gui_work_cycle_hooks;
}

// Hooks

GuiWorkCycleHooks::GuiWorkCycleHooks()
{
  // -1 marks an id not yet set, before gui_shortcut_id_set releases the previous value.
  for (int &id : ids)
    id = -1;
}

void GuiWorkCycleHooks::act()
{
  // The mouse deltas are used once per act and then zeroed, so the next act sees only new motion.
  if (currentCameraController)
    currentCameraController->act(mouse_raw_state.deltaX, mouse_raw_state.deltaY);
  mouse_raw_state.deltaX = mouse_raw_state.deltaY = mouse_raw_state.deltaZ = 0.f;
}

void GuiWorkCycleHooks::update(int frame_usec)
{
  if (frame_usec != 0)
  {
    // Microseconds to seconds: 16667 gives about 0.0167.
    float dt = frame_usec * 0.000001f;
    if (gui_input_dispatcher)
    {
      TimeStepEvent step(dt);
      gui_input_dispatcher->handleEvent(&step, nullptr);
    }
    if (gui_active_cursor)
      gui_active_cursor->act(dt);
    screen_log_elapsed += dt;
    // The screen log is updated once at least 0.1 s has built up.
    if (screen_log_elapsed >= 0.1f)
      screen_log_update();
  }
  // The queue is drained after the time step. Each event is deleted right after dispatch, so
  // handlers must not keep it, and the camera's afterInput runs after all input.
  while (Event *e = user_input_read_event())
  {
    if (gui_input_dispatcher)
      gui_input_dispatcher->handleEvent(e, nullptr);
    delete e;
  }
  if (currentCameraController)
    currentCameraController->afterInput();
}

void GuiWorkCycleHooks::draw(int)
{
  if (!gui_render_enabled)
    return;
  StdGuiRender::start_render();
  if (currentCameraController)
    currentCameraController->beforeRender();
  if (main_gui_root)
  {
    HeldVisualWalk::reset();
    Event e(nullptr, false, RENDER_GUI_NODE_EVENT);
    main_gui_root->handleEvent(&e, nullptr);
  }
  // The cursor is drawn only when the pointer is inside the window and either no controller is
  // active or the active one allows the GUI mouse.
  if ((!currentCameraController || currentCameraController->allowsGuiMouse()) && gui_active_cursor &&
      gui_mouse_input && gui_mouse_input->isPointerInWindow())
    draw_gui_cursor(gui_active_cursor, main_gui_root && main_gui_window ? &main_gui_window->getMetrics() : nullptr);
  screen_log_draw();
  StdGuiRender::end_render();
}

void GuiWorkCycleHooks::drawFps(float fps_min, float fps_max, float fps_avg)
{
  // One static buffer serves every value; each is drawn before the next one is formatted.
  static char text[32];
  StdGuiRender::start_render();
  float w, h;
  StdGuiRender::get_logical_size(w, h);
  // The width of "9999.99" sets one column. Min, max and average are right-aligned to three edges
  // counted from the screen's right.
  StdGuiRender::Rect col = StdGuiRender::get_str_bbox("9999.99");
  float c = col.x1 - col.x0;
  auto right_aligned = [&](float right, float value, const char *fmt) {
    snprintf(text, sizeof(text), fmt, value);
    StdGuiRender::Rect bb = StdGuiRender::get_str_bbox(text);
    float x = right - (bb.x1 - bb.x0);
    // Each value is drawn in black 2 pixels right and down, then in white on top, as a shadow.
    StdGuiRender::set_color(Z3DCOLOR(0xFF000000u));
    StdGuiRender::goto_xy(x + 2, 22);
    StdGuiRender::draw_str(text);
    StdGuiRender::set_color(Z3DCOLOR(0xFFFFFFFFu));
    StdGuiRender::goto_xy(x, 20);
    StdGuiRender::draw_str(text);
  };
  right_aligned(w - 2 * c - 25, fps_min, "%.1f");
  right_aligned(w - c - 25, fps_max, "%.1f");
  right_aligned(w - 5, fps_avg, "%.1ffps");
  StdGuiRender::end_render();
}

// The default shortcut handler

static const char *const GAME_GUI_SHORTCUTS[GuiWorkCycleHooks::SC_COUNT] = {"system/quit", "game/modeswitch",
  "game/setup_accel", "game/wire", "game/use_fog", "game/fog_rb", "game/screenshot", "game/cubeshot",
  "gui/togglerender", "game/pscreenshot", "game/next_dynamic_light", "game/prev_dynamic_light", "game/next_shader",
  "game/prev_shader"};

void GuiWorkCycleHooks::initShortcuts()
{
  // The mouse starts at the centre of the main window, or at 0, 0 when there is none.
  screenWidth = screenHeight = 0;
  if (main_gui_window)
  {
    screenWidth = main_gui_window->getMetrics().screenWidth;
    screenHeight = main_gui_window->getMetrics().screenHeight;
  }
  if (gui_mouse_input)
    gui_mouse_input->setPosition(float(screenWidth / 2), float(screenHeight / 2));
  prevButtons = 0;
  for (int i = 0; i < SC_COUNT; i++)
    gui_shortcut_id_set(ids[i], GAME_GUI_SHORTCUTS[i]);
  group = register_shortcut_group("gameGui", ids, SC_COUNT);
  add_shortcut_handler(group);
  screen_log_clear();
}

void GuiWorkCycleHooks::termShortcuts()
{
  // With no registered group there is nothing to remove; the ids stay held.
  if (!group)
    return;
  remove_shortcut_handler(group);
  unregister_shortcut_group(group);
  group = nullptr;
}

namespace
{
// The shortcut id an event completes, released when it goes.
struct CompletedShortcut
{
  int id;
  // id is -1 when there is no event.
  explicit CompletedShortcut(Event *e) : id(e ? event_to_shortcut(e) : -1) {}
  ~CompletedShortcut() { event_class_ids_release(1, &id); }
  // -1 never matches, so an event that completes no shortcut passes every test below.
  bool is(int other) const { return id != -1 && event_class_ids_equal(id, other); }
};
} // namespace

int GuiWorkCycleHooks::handleEvent(Event *e, EventHandlerHub *)
{
  CompletedShortcut s(e);
  // Quit and render toggle return 1 so the event goes no further. The other game shortcuts return
  // 0 and let it continue.
  if (s.is(ids[SC_QUIT]))
  {
    gui_quit_application();
    return 1;
  }
  if (s.is(ids[SC_TOGGLERENDER]))
  {
    gui_render_enabled = !gui_render_enabled;
    if (ConsoleDriver *con = get_console_driver())
    {
      char msg[64];
      snprintf(msg, sizeof(msg), "gui render is %s now\n", gui_render_enabled ? "enabled" : "disabled");
      con->puts(msg);
    }
    return 1;
  }
  if (s.is(ids[SC_MODESWITCH]))
  {
    toggle_fly_mode();
    return 0;
  }
  if (s.is(ids[SC_SETUP_ACCEL]))
  {
    if (!shortcut_dlg_flag)
      open_shortcut_dlg();
    else
      post_main_thread_action(new_obj<CloseShortcutDlgAction>());
    shortcut_dlg_flag = !shortcut_dlg_flag;
    return 0;
  }
  if (s.is(ids[SC_WIRE]))
  {
    wireframe = !wireframe;
    return 0;
  }
  if (s.is(ids[SC_USE_FOG]))
  {
    game_use_fog = !game_use_fog;
    return 0;
  }
  if (s.is(ids[SC_FOG_RB]))
  {
    game_fog_rb = !game_fog_rb;
    return 0;
  }
  if (s.is(ids[SC_SCREENSHOT]))
  {
    screenshot_request = true;
    return 0;
  }
  if (s.is(ids[SC_PSCREENSHOT]))
  {
    pscreenshot_request = true;
    return 0;
  }

  if (ICameraController *c = currentCameraController)
  {
    if (e && event_class_ids_equal(e->getId(), GUI_MOUSE_EVENT))
    {
      const StdPcInputEvent *pc = e->asPcInput();
      float x = 0.f, y = 0.f;
      int buttons = 0;
      if (pc && pc->mouseState)
      {
        x = pc->mouseState->x;
        y = pc->mouseState->y;
        buttons = int(pc->mouseState->buttons);
      }
      // The controller sees the current and previous button masks; prevButtons is only updated
      // while a controller is current.
      bool handled = c->onMouseEvent(x, y, buttons, prevButtons, e);
      prevButtons = buttons;
      if (handled)
        return 1;
    }
    else if (e && event_class_ids_equal(e->getId(), GUI_KEYBOARD_EVENT))
    {
      const StdPcInputEvent *pc = e->asPcInput();
      int kind = pc ? pc->inputEventId : -1;
      if (c->onKeyboardEvent(pc ? pc->buttonId : 0, kind, e))
        return 1;
    }
    // The controller gets the shortcut only after it has had the raw mouse or keyboard event.
    if (s.id != -1 && c->onShortcut(s.id))
      return 1;
  }
  // A completed shortcut not consumed above is sent on to the dispatcher as an event with the
  // shortcut's own id, and the dispatcher's result is returned.
  if (s.id != -1 && gui_input_dispatcher)
  {
    Event ev(nullptr, false, s.id);
    return gui_input_dispatcher->handleEvent(&ev, nullptr);
  }
  return 0;
}
