/*
 * Exercises the GUI start-up pass and the work-cycle hooks on the state the GuiStartTest fixture
 * leaves: that repeated init_lua_gui makes no duplicates, how the screen and a safe area shape the
 * main window, that termination clears its pointers, and how act, update and draw treat mouse
 * deltas, queued input, the screen log, the render switch and the cursor. Tests that point
 * gui_active_cursor at a local LogCursor, or add a local handler to the window's preList, undo
 * that before the local goes out of scope.
 */
#include "guiStartTestUtil.h"
#include <console/ost_console.h>
#include <math.h>


TEST_F(GuiStartTest, InitLuaGuiTwiceMakesEachObjectOnce)
{
  // Saved before two more init_lua_gui calls; equal pointers afterwards show those calls reused
  // the queue and hooks instead of making new ones.
  UserInput *queue = user_input;
  GuiWorkCycleHooks *hooks = gui_work_cycle_hooks;
  ASSERT_NE(queue, nullptr);
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(work_cycle_hooks, hooks);
  int modules = get_startup_module_count();
  init_lua_gui();
  init_lua_gui();
  EXPECT_EQ(user_input, queue);
  EXPECT_EQ(gui_work_cycle_hooks, hooks);
  EXPECT_EQ(work_cycle_hooks, hooks);
  EXPECT_EQ(get_startup_module_count(), modules);
  std::vector<std::string> names;
  for (int i = 0; i < get_startup_module_count(); i++)
    names.push_back(get_startup_module(i)->getName());
  EXPECT_EQ(std::count(names.begin(), names.end(), std::string("lua_gui")), 1);
  // GUIbase, GUI and lua_gui come up in that order
  auto at = [&](const char *n) { return std::find(names.begin(), names.end(), std::string(n)) - names.begin(); };
  EXPECT_LT(at("GUIbase"), at("GUI"));
  EXPECT_LT(at("GUI"), at("lua_gui"));
}

TEST_F(GuiStartTest, WithoutSafeAreaOrFontsTheWindowSpansTheScreenInUnitsOfOne)
{
  ASSERT_NE(main_gui_window, nullptr);
  EXPECT_EQ(main_gui_root, main_gui_window->getRoot());
  GuiScreenMetrics &met = main_gui_window->getMetrics();
  // 1280 x 720 is the fixture's headless screen; the font units are 1 because
  // set_gui_base_fonts_file("") loads no fonts.
  EXPECT_EQ(met.screenWidth, 1280);
  EXPECT_EQ(met.screenHeight, 720);
  EXPECT_EQ(met.fontWidth, 1);
  EXPECT_EQ(met.fontHeight, 1);
  EXPECT_EQ(main_gui_root->rect.x, 0.f);
  EXPECT_EQ(main_gui_root->rect.width, 1280.f);
  // the pointer is centred, the mouse confined to the screen, the cursor hidden
  EXPECT_EQ(m().state.x, 640.f);
  EXPECT_EQ(m().state.y, 360.f);
  EXPECT_NE(std::find(m().calls.begin(), m().calls.end(), "clip 0 0 1280 720"), m().calls.end());
  ASSERT_NE(gui_active_cursor, nullptr);
  EXPECT_EQ(gui_active_cursor, gui_owned_cursor);
  EXPECT_EQ(gui_active_cursor->mode, -1);
  EXPECT_NE(gui_input_dispatcher, nullptr);
}

class GuiStartSafeArea : public GuiStartTest
{
  void beforeStartup() override
  {
    // Read by the start-up pass, since beforeStartup runs before init_startup_modules.
    DataBlock *sa = settings.addBlock("safeArea");
    sa->setInt("hor", 20);
    sa->setInt("vert", 10);
  }
};

TEST_F(GuiStartSafeArea, MarginsShrinkTheWindowAndPlaceTheRoot)
{
  GuiScreenMetrics &met = main_gui_window->getMetrics();
  // 1240 = 1280 - 2 x 20 and 700 = 720 - 2 x 10; the root is offset by one margin on each axis.
  EXPECT_EQ(met.screenWidth, 1240);
  EXPECT_EQ(met.screenHeight, 700);
  EXPECT_EQ(main_gui_root->rect.x, 20.f);
  EXPECT_EQ(main_gui_root->rect.y, 10.f);
  EXPECT_EQ(main_gui_root->rect.width, 1240.f);
  EXPECT_EQ(main_gui_root->rect.height, 700.f);
  EXPECT_EQ(gui_work_cycle_hooks->screenWidth, 1240);
  // Half the window width (1240 / 2), not half the screen.
  EXPECT_EQ(m().state.x, 620.f);
}

// Both terminations leave no pointer to what they destroyed; a new pass brings all back.
TEST_F(GuiStartTest, TerminationClearsTheWindowRootAndCursorPointers)
{
  // The same mask is given to term and init, so the second call brings back the modules the first
  // took down.
  term_startup_modules(0x21);
  EXPECT_EQ(main_gui_window, nullptr);
  EXPECT_EQ(main_gui_root, nullptr);
  EXPECT_EQ(gui_active_cursor, nullptr);
  EXPECT_EQ(gui_owned_cursor, nullptr);
  EXPECT_EQ(gui_input_dispatcher, nullptr);
  EXPECT_EQ(find_shortcut_group("gameGui"), -1);
  // The window, root and cursor are all null here; both hooks must cope with that.
  gui_work_cycle_hooks->draw(16000); // nothing left to draw: no crash
  gui_work_cycle_hooks->update(16000);
  init_startup_modules(0x21);
  EXPECT_NE(main_gui_root, nullptr);
  EXPECT_NE(gui_active_cursor, nullptr);
  EXPECT_GE(find_shortcut_group("gameGui"), 0);
}

TEST_F(GuiStartTest, ActGivesTheControllerTheMouseMovementAndClearsIt)
{
  gst::LogController c("c");
  currentCameraController = &c;
  mouse_raw_state.deltaX = 3;
  mouse_raw_state.deltaY = -4;
  // Not passed to act, yet cleared along with the other deltas.
  mouse_raw_state.deltaZ = 120;
  gui_work_cycle_hooks->act();
  EXPECT_EQ(c.acts, 1);
  EXPECT_EQ(c.lastDx, 3.f);
  EXPECT_EQ(c.lastDy, -4.f);
  EXPECT_EQ(mouse_raw_state.deltaX, 0.f);
  EXPECT_EQ(mouse_raw_state.deltaZ, 0.f);
  currentCameraController = nullptr;
  // With no controller the deltas are still cleared.
  mouse_raw_state.deltaX = 5;
  gui_work_cycle_hooks->act();
  EXPECT_EQ(mouse_raw_state.deltaX, 0.f);
}

// A frame time of 0 sends no time step and acts no cursor, but the queued input is dispatched.
TEST_F(GuiStartTest, UpdateSendsTheTimeStepOnlyForAFrameTimeAndAlwaysDrainsInput)
{
  gst::EventLog rec("win");
  // Added first so it sees each event that reaches the window; removed at the end because rec is
  // local.
  handler_list_add_first(main_gui_window->preList, &rec, &EventHandlerNode::handleEvent);
  gst::LogCursor cursor;
  gui_active_cursor = &cursor;
  k().key(ZKEY_A, true);
  gui_work_cycle_hooks->update(0);
  // A frame time of 0 gives only the queued key, and the queue is empty afterwards.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"win:GUI_KEYBOARD_EVENT"}));
  EXPECT_EQ(user_input_read_event(), nullptr);
  gst::calls.clear();
  gui_work_cycle_hooks->update(20000);
  // The key was already drained, so only the time step and the cursor act remain, in that order.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"win:TIMESTEP_EVENT", "cursor act"}));
  gui_active_cursor = gui_owned_cursor;
  handler_list_remove(main_gui_window->preList, &rec, &EventHandlerNode::handleEvent);
}

TEST_F(GuiStartTest, MessagesAgeOnceATenthOfASecondHasGathered)
{
  screen_log_add("hello", Z3DCOLOR(0xFFFFFFFFu));
  gui_work_cycle_hooks->update(50000);
  // Each update(50000) adds 0.05 s; after the first the total is below 0.1, so the entry has not
  // aged yet.
  EXPECT_EQ(screen_log_entry(0)->timeLeft, 1.f);
  EXPECT_NEAR(screen_log_elapsed, 0.05f, 1e-6f);
  gui_work_cycle_hooks->update(50000);
  // At 0.1 s the entry loses 0.1 x 0.15, leaving 0.985, and the gathered time starts again from 0.
  EXPECT_NEAR(screen_log_entry(0)->timeLeft, 1.f - 0.1f * 0.15f, 1e-5f);
  EXPECT_EQ(screen_log_elapsed, 0.f);
}

// With the GUI's drawing switched off nothing of it is drawn, and input still arrives.
TEST_F(GuiStartTest, RenderSwitchOffDrawsNoTreeCursorOrMessage)
{
  // The box font gives the message glyphs to draw, which the draw counter then shows.
  loadBoxFont();
  main_gui_root->setBackVisual(new gst::LogVisual("tree"), nullptr);
  gst::LogCursor cursor;
  gui_active_cursor = &cursor;
  m().state.x = 100;
  m().state.y = 50;
  screen_log_add("message", Z3DCOLOR(0xFFFFFFFFu));
  int before = draws;
  gui_work_cycle_hooks->draw(16000);
  // The tree is drawn before the cursor, and the cursor at the pointer's position.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"tree.render", "cursor 100 50"}));
  EXPECT_GT(draws, before) << "the message";

  gui_render_enabled = false;
  gst::calls.clear();
  before = draws;
  gui_work_cycle_hooks->draw(16000);
  EXPECT_TRUE(gst::calls.empty());
  EXPECT_EQ(draws, before);
  // Switched off, the draw hook does not even start a render pass.
  EXPECT_FALSE(StdGuiRender::render_started);
  gst::EventLog rec("win");
  handler_list_add_first(main_gui_window->preList, &rec, &EventHandlerNode::handleEvent);
  k().key(ZKEY_A, true);
  gui_work_cycle_hooks->update(16000);
  // Input still arrives; with a frame time the time step and cursor act come before the keyboard
  // event.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"win:TIMESTEP_EVENT", "cursor act", "win:GUI_KEYBOARD_EVENT"}));
  handler_list_remove(main_gui_window->preList, &rec, &EventHandlerNode::handleEvent);
  gui_active_cursor = gui_owned_cursor;
}

TEST_F(GuiStartTest, CursorIsDrawnOnlyWhenTheControllerAllowsAndThePointerIsIn)
{
  gst::LogCursor cursor;
  gui_active_cursor = &cursor;
  gst::LogController c("c");
  currentCameraController = &c;
  // Three draws: the controller forbids the cursor, the pointer is outside, then both allow it and
  // only that draw adds a call.
  c.cursor = false;
  gui_work_cycle_hooks->draw(16000);
  EXPECT_TRUE(gst::calls.empty());
  c.cursor = true;
  m().active = false;
  gui_work_cycle_hooks->draw(16000);
  EXPECT_TRUE(gst::calls.empty());
  m().active = true;
  gui_work_cycle_hooks->draw(16000);
  EXPECT_EQ(gst::calls.size(), 1u);
  currentCameraController = nullptr;
  gui_active_cursor = gui_owned_cursor;
}

// The rate display: min, max and average right-aligned in columns, the average 5 pixels from
// the right border whatever its length.
TEST_F(GuiStartTest, FrameRateAverageEndsFivePixelsFromTheRightBorder)
{
  ASSERT_EQ(loadBoxFont(), 0);
  std::vector<int> rights;
  for (float avg : {7.5f, 1234.5f})
  {
    // drawFps is called outside the render pass guiFrame opens, which is ended before it and
    // started again after.
    std::vector<DWORD> px = guiFrame(0xFF000000u, [&] {
      StdGuiRender::end_render();
      gui_work_cycle_hooks->drawFps(10.f, 99.f, avg);
      StdGuiRender::start_render();
    });
    // the rightmost lit texel of the rows of the texts
    int right = -1;
    // The texts lie in the top 60 rows; a channel above 0x80 on the black clear marks a lit texel.
    for (int y = 0; y < 60; y++)
      for (int x = 0; x < W; x++)
        if ((px[size_t(y) * W + x] & 0xFF) > 0x80)
          right = std::max(right, x);
    rights.push_back(right);
    // Starts the scene again for the next guiFrame.
    inScene = beginscene();
  }
  // the box font's last glyph ends a texel before its advance, which ends the text's box
  EXPECT_EQ(rights[0], rights[1]);
  // From W - 8 to W - 6: the average's box ends at W - 5, and its last glyph's lit texels end a
  // little before that.
  EXPECT_GE(rights[0], W - 5 - 3);
  EXPECT_LE(rights[0], W - 5 - 1);
}
