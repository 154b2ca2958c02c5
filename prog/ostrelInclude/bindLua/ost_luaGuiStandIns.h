#pragma once
#include <bindLua/ost_scriptSys.h>
#include <console/ost_console.h>
#include <generic/ost_tab.h>

// Stand-ins for the GUI framework's side of the Lua system, until the GUI exists.

// The in-game console window as the console driver: a list of at most 100 texts, and a
// window that is shown or hidden.
class GuiConsoleStandIn final : public ConsoleDriver
{
public:
  static constexpr int MAX_LINES = 100;

  Tab<char *> lines; // string_allocator copies, oldest first
  bool visible = false;
  bool focused = false;

  GuiConsoleStandIn() : lines(string_allocator) {}
  ~GuiConsoleStandIn() override;

  void init(const char *) override {}
  void deactivate() override {}
  const char *puts(const char *text) override;
  void show() override;
  void hide() override;
  bool isVisible() override { return visible; }
  void clear() override;
  void setSize(float) override {}
  void save(const char *) override {}
};

// Adds the hook "__registerGUIFunctions", which creates the table gui in the calling state.
void add_gui_register_hook_stand_in();
