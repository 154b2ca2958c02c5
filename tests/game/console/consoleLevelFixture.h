/*
 * This fixture brings up the game on a device wrapper that counts every draw call and forwards it
 * to the real device. Console output goes to a recording driver, and the debug console hooks are
 * installed. load builds the generated level and aims the camera. exec runs one console line,
 * returns what that line printed and keeps its success flag. TearDown sets every global switch the
 * commands can change back to its default, detaches the console, runs the base teardown and then
 * frees the counter.
 */
#pragma once
#include "../levelFrameFixture.h"
#include "../../console/conTestUtil.h"
#include "../../drv3d/forwardingDevice.h"
#include <gameConsole.h>
#include <gameHooks.h>
#include <gameSettings.h>
#include <mainScene.h>
#include <paragraphWalker.h>
#include <3d/ost_screenshotFiles.h>
#include <gui/ost_cameraController.h>
#include <gameWorld/ost_gameScene.h>
#include <AI/aiController.h>
#include <AI/aiDebugDraw.h>
#include <AI/aiPerception.h>
#include <AI/pathWalker.h>
#include <motionBackground.h>
#include <physDebugView.h>
#include <worldRenderer.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <scene/ost_portalVis.h>
#include <shaders/ost_renderElemCache.h>
#include <sound/ost_sound.h>

// Counts the device's draws.
class ConsoleDrawCounter final : public ForwardingDevice
{
public:
  using ForwardingDevice::ForwardingDevice;
  int draws = 0;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
  {
    // The draw is counted and then forwarded, so rendering itself is unchanged.
    draws++;
    return real->DrawPrimitive(type, start, count);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minV, UINT numV, UINT startI, UINT count) override
  {
    draws++;
    return real->DrawIndexedPrimitive(type, base, minV, numV, startI, count);
  }
};

// The generated level loaded with the game's shader dump, the console's output recorded, the
// debug console's hooks installed; every switch the commands change set back afterwards.
class ConsoleLevel : public LevelFrameFixture
{
protected:
  // The counter is static so that the capture-free lambda passed to bringUpGame can reach it.
  static ConsoleDrawCounter *counter;
  RecordingDriver console;

  void SetUp() override
  {
    LevelFrameFixture::SetUp();
    bringUpGame(false, [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * {
      // Any counter left from an earlier wrap is freed before the new one replaces it.
      delete counter;
      return counter = new ConsoleDrawCounter(d);
    });
    set_console_driver(&console, "GUI/console.gui");
    install_debug_console_hooks();
  }
  void TearDown() override
  {
    // The console is detached first, before the recording driver it points at is destroyed with
    // the fixture.
    set_console_driver(nullptr, nullptr);
    d3d_switches = RenderSwitches();
    act_switches = ActSwitches();
    game_graphics.shadows = false;
    bloodEnabled = true;
    character_cheats = CharacterCheats();
    debug_console_processor.grayColor = debug_console_processor.saturationColor =
      debug_console_processor.contrastColor = Color3(1, 1, 1);
    debug_console_processor.contrastPivot = 0.5f;
    poster_screenshot_factor = 3;
    cancel_screenshot_requests();
    game_pause_phase = 0;
    game_scene_debug = game_splines_debug = false;
    show_fps = false;
    draw_occluders_enabled = false;
    portvis_update_enabled = true;
    portvis_debug_enabled = portal_visibility_paused = false;
    phys_debug_enabled = false;
    ai_debug_enabled = nav_debug_enabled = path_walker_debug_enabled = ai_camouflage_enabled = false;
    ai_enabled = true;
    main_scene_shadows_off = false;
    multiplayer_debug_enabled = false;
    switch_camera_controller(nullptr);
    set_screenshot_writer(nullptr, nullptr);
    current_scene = nullptr;
    // The counter is freed only after the base teardown. Until then realDevice still answers
    // through it.
    LevelFrameFixture::TearDown();
    delete counter;
    counter = nullptr;
  }
  // Before a counter exists, this falls back to the driver's own device.
  IDirect3DDevice9 *realDevice() const override { return counter ? counter->real : drv.device; }

  void load()
  {
    TestLevelSpec spec;
    spec.withFlowPs = false;
    loadLevel(spec);
    game_main_scene.lookAt(Point3(0, 6, -8), Point3(0, 0.5f, 8));
    // Calling beforeDraw once prepares the scene for the view just set.
    game_main_scene.beforeDraw(0, 0);
  }
  // What one console line prints.
  std::string exec(const char *line)
  {
    // Clearing the output first means only this line's printout is returned.
    console.out.clear();
    // Tests read last to see whether console_exec accepted the line.
    last = console_exec(line);
    return console.out;
  }
  bool last = false;

  static void writeFileText(const char *name, const char *text)
  {
    FILE *f = fopen(name, "wb");
    // Because this is an assertion in a void function, a failed open ends the helper before
    // anything is written.
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
};
// The inline definition lets the header be included in more than one test file.
inline ConsoleDrawCounter *ConsoleLevel::counter = nullptr;

// The names a processor lists, in its order.
inline std::vector<std::string> command_list(ConsoleProcessor &p)
{
  Tab<char *> list;
  p.fillCommandList(list);
  std::vector<std::string> out;
  for (char *s : list)
  {
    out.push_back(s);
    // Each name is copied first, then its buffer is handed back to string_allocator.
    string_allocator->free(s);
  }
  return out;
}
