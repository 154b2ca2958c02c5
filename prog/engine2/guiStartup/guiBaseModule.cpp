// "GUIbase": the GUI fonts of "gui/fonts.blk" and the 2D renderer.
#include <guiLua/ost_guiStartup.h>
#include <gui/ost_stdGuiRender.h>
#include <ioSys/ost_dataBlock.h>
#include <memory/ost_mem.h>
#include <startup/ost_startup.h>

namespace
{
class GuiBaseModule final : public StartupModule
{
public:
  char *fontsFile = nullptr;

  GuiBaseModule() : StartupModule(100, 33) {}
  ~GuiBaseModule() override { setFile(nullptr); }
  const char *getName() override { return "GUIbase"; }
  void setFile(const char *name)
  {
    if (fontsFile)
      string_allocator->free(fontsFile);
    fontsFile = name ? dup_string(string_allocator, name) : nullptr;
  }
  void doInit() override
  {
    if (fontsFile && *fontsFile)
    {
      DataBlock blk;
      blk.load(fontsFile);
      StdGuiRender::load_fonts(blk);
    }
    StdGuiRender::init();
  }
  // Drops the render cache, the pass and the shader, then every font, last to first.
  void doTerm() override
  {
    StdGuiRender::close();
    StdGuiRender::close_fonts();
  }
};

GuiBaseModule *gui_base_module = nullptr;
} // namespace

StartupModule *create_gui_base_module()
{
  if (!gui_base_module)
    gui_base_module = new (global_allocator->alloc(sizeof(GuiBaseModule))) GuiBaseModule;
  gui_base_module->setFile("gui/fonts.blk");
  register_startup_module(gui_base_module);
  return gui_base_module;
}

void set_gui_base_fonts_file(const char *name)
{
  if (gui_base_module)
    gui_base_module->setFile(name);
}
