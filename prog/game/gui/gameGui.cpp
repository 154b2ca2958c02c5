#include "gameGui.h"
#include <gui/ost_stdGuiRender.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_screenLog.h>
#include <workCycle/ost_workCycle.h>

namespace
{
class GameGuiHooks final : public WorkCycleHooks
{
public:
  void act() override {}
  void update(int frame_usec) override
  {
    screen_log_elapsed += frame_usec * 1e-6f;
    screen_log_update();
  }
  void draw(int) override { screen_log_draw(); }
  void beforeRender(bool &, bool &) override {}
  bool canCloseWindow() override { return true; }
  bool canActScene() override { return true; }
  void reserved(int) override {}
  void drawFps(float, float, float) override {}
};
GameGuiHooks hooks;
} // namespace

void init_game_gui()
{
  DataBlock fonts;
  fonts.load("gui/fonts.blk");
  StdGuiRender::load_fonts(fonts);
  StdGuiRender::init();
  StdGuiRender::utf8_text = true;
  work_cycle_hooks = &hooks;
}
