/*
 * Registers the mouse and keyboard as startup modules. On init each creates its class driver into
 * a global, and on term destroys it and clears the global. Both modules are function-local statics
 * built on the first register call, with the same constructor arguments.
 */
#include <workCycle/ost_mainWindow.h>
#include <input/ost_input.h>
#include <startup/ost_startup.h>

namespace
{
class MouseModule final : public StartupModule
{
public:
  MouseModule() : StartupModule(100, 5) {}
  const char *getName() override { return "mouse@Windows"; }
  void doInit() override { mouse_class_driver = create_mouse_class_driver(); }
  // The global is cleared after destroy, so a later term does nothing and a later init starts from
  // null.
  void doTerm() override
  {
    if (mouse_class_driver)
      mouse_class_driver->destroy();
    mouse_class_driver = nullptr;
  }
};

class KeyboardModule final : public StartupModule
{
public:
  KeyboardModule() : StartupModule(100, 5) {}
  const char *getName() override { return "keyboard@WindMsg"; }
  void doInit() override { keyboard_class_driver = create_keyboard_class_driver(); }
  void doTerm() override
  {
    if (keyboard_class_driver)
      keyboard_class_driver->destroy();
    keyboard_class_driver = nullptr;
  }
};
} // namespace

void register_mouse_module()
{
  static MouseModule module;
  register_startup_module(&module);
}

void register_keyboard_module()
{
  static KeyboardModule module;
  register_startup_module(&module);
}
