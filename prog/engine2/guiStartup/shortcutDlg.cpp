// The hot-key dialog: a page of "gui/shortcutdlg.gui" over the main window while the camera
// controller is suspended.
#include <guiLua/ost_guiStartup.h>
#include <guiLua/ost_guiLib.h>
#include <guiLua/ost_guiScript.h>
#include <guiLua/ost_gui.h>
#include <guiLua/ost_luaBind.h>
#include <guiLua/ost_scriptObject.h>
#include <bindLua/ost_scriptSys.h>
#include <memory/ost_mem.h>

// Opens a full-window GUI page over the main window with its own Lua state and a ShortcutDlg
// table, suspending the camera controller while it is open; this variable keeps the controller to
// restore on close. open_shortcut_dlg saves the controller, builds root and state through
// create_dlg, then deactivates it; close_shortcut_dlg restores it and tears both down. Close and
// open requests met inside a nested work cycle are re-posted to the outer one.
ICameraController *next_camera_controller = nullptr;
void (*shortcut_dlg_lua_hook)(lua_State *L) = nullptr;

static ScriptRef<GuiNode> dlg_root;
static lua_State *dlg_state = nullptr;
static String dlg_script;

// Either the root node or the script state alone counts as open.
bool is_shortcut_dlg_open() { return dlg_state != nullptr || dlg_root.get() != nullptr; }
lua_State *shortcut_dlg_state() { return dlg_state; }

static int lua_quit_dlg(lua_State *)
{
  // Closing is deferred because this runs inside a call on dlg_state, and closing now would
  // lua_close the state that is executing it.
  post_main_thread_action(new_obj<CloseShortcutDlgAction>());
  return 0;
}

static int lua_hotkey_blk_name(lua_State *L)
{
  lua_pushstring(L, gui_hotkey_file_name ? gui_hotkey_file_name : "");
  return 1;
}

// Runs the script in the dialog's state; one that cannot be found raises "can't load %s".
static void load_dlg_script(const char *name)
{
  if (!lua_script_file_exists(name))
    lua_raise_error(dlg_state, "can't load %s", name);
  lua_load_script_file(dlg_state, name);
}

static void create_dlg()
{
  // Any earlier root and state go first, so a rebuild never leaves a second page or Lua state
  // behind.
  close_shortcut_dlg();
  GuiNode *root = new GuiNode;
  root->rect.xSize.parentWidth = 100.f;
  root->rect.ySize.parentHeight = 100.f;
  if (main_gui_window && main_gui_window->getRoot())
    main_gui_window->getRoot()->addChild(root);
  dlg_root = root;
  dlg_state = lua_script_init();
  if (!dlg_state)
    OST_FATAL("can't load %s", "::gui.lua");
  load_dlg_script("::gui.lua");
  lua_set_root_node(dlg_state, root);
  // The table, its functions and whatever the hook adds exist before the dialog script runs, so
  // that script can call them while it loads.
  lua_create_global_table("ShortcutDlg", dlg_state);
  lua_register_table_function("ShortcutDlg", dlg_state, "quitDlg", lua_quit_dlg);
  lua_register_table_function("ShortcutDlg", dlg_state, "hotkeyBlkName", lua_hotkey_blk_name);
  if (shortcut_dlg_lua_hook)
    shortcut_dlg_lua_hook(dlg_state);
  load_dlg_script(dlg_script.str());
}

void open_shortcut_dlg()
{
  // Closing before the save restores the controller the previous open suspended, so the controller
  // saved next is that one and not the null left in its place.
  if (dlg_state)
    close_shortcut_dlg();
  next_camera_controller = currentCameraController;
  dlg_script = "gui/shortcutdlg.gui";
  create_dlg();
  if (currentCameraController)
  {
    currentCameraController->deactivate();
    currentCameraController = nullptr;
  }
}

void close_shortcut_dlg()
{
  if (currentCameraController != next_camera_controller)
  {
    if (currentCameraController)
      currentCameraController->deactivate();
    currentCameraController = next_camera_controller;
    if (currentCameraController)
      currentCameraController->activate();
  }
  if (GuiNode *root = dlg_root.get())
  {
    dlg_root = nullptr;
    delete root;
  }
  dlg_root = nullptr;
  if (lua_State *L = dlg_state)
  {
    // The global is cleared first so is_shortcut_dlg_open and shortcut_dlg_state already report
    // closed, and script objects are released while the state still exists.
    dlg_state = nullptr;
    release_script_state_objects(L);
    lua_close(L);
  }
}

void CloseShortcutDlgAction::run()
{
  // A pass nested in another runs inside a script call, maybe the dialog's own.
  if (work_cycle_depth > 1)
    post_outer_main_thread_action(new_obj<CloseShortcutDlgAction>());
  else
    close_shortcut_dlg();
}

void OpenShortcutDlgAction::run()
{
  if (work_cycle_depth > 1)
    post_outer_main_thread_action(new_obj<OpenShortcutDlgAction>());
  else
    open_shortcut_dlg();
}
