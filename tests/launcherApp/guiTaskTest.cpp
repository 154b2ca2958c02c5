/*
 * Tests the GUI task queue that page changes are posted to and the helpers built on it.
 * post_gui_task adds a task and run_gui_tasks drains the queue in posting order, running tasks
 * posted during the drain in that same drain. Workers can post tasks or call run_on_ui_thread,
 * which the UI thread serves while it pumps; once end_ui_loop has run such calls fail at once.
 * Tasks that hold an element handle must cope with the element being deleted by an earlier task,
 * and by-id tasks look the element up only when they run.
 */
#include "appTestUtil.h"
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// A task that logs its name when it runs and, if postInExec is set, posts a further task from
// inside exec to show where such posts land in the order.
struct RecordingTask : GuiTask
{
  std::vector<std::string> *log;
  std::string name;
  std::string postInExec;
  RecordingTask(std::vector<std::string> *l, std::string n, std::string then = "") :
    log(l), name(std::move(n)), postInExec(std::move(then))
  {}
  void exec() override
  {
    log->push_back(name);
    if (!postInExec.empty())
      post_gui_task(new RecordingTask(log, postInExec));
  }
};

std::string inner_html(HELEMENT he)
{
  LPBYTE bytes = nullptr;
  HTMLayoutGetElementHtml(he, &bytes, FALSE);
  return bytes ? (const char *)bytes : "<none>";
}

UINT state_of(const char *id)
{
  UINT bits = 0;
  HTMLayoutGetElementState(find_element_by_id(id), &bits);
  return bits;
}
} // namespace

using LauncherTasks = LauncherAppTest;

TEST_F(LauncherTasks, TasksRunInPostingOrderAndPostsOfAnExecJoinTheSameDrain)
{
  std::vector<std::string> log;
  // Draining an empty queue does nothing.
  run_gui_tasks();
  EXPECT_TRUE(log.empty());
  post_gui_task(new RecordingTask(&log, "A", "D"));
  post_gui_task(new RecordingTask(&log, "B"));
  post_gui_task(new RecordingTask(&log, "C"));
  run_gui_tasks();
  // D is posted by A's exec, after B and C were queued, so it runs last but still in the same
  // drain.
  EXPECT_EQ(log, (std::vector<std::string>{"A", "B", "C", "D"}));
  // A second drain finds nothing left: each task runs once.
  run_gui_tasks();
  EXPECT_EQ(log.size(), 4u);
}

// The UI thread waits in its message loop; a worker's task wakes it at once.
TEST_F(LauncherTasks, AWorkersTaskRunsAtTheNextWake)
{
  ASSERT_TRUE(openPage("", "<body></body>"));
  std::vector<std::string> log;
  auto start = std::chrono::steady_clock::now();
  // The worker sleeps 50 ms first so that the UI thread is already blocked in GetMessageA when the
  // task arrives.
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    post_gui_task(new RecordingTask(&log, "from the worker"));
  });
  MSG msg;
  // GetMessageA blocks until a message comes; the task is seen only because posting from the
  // worker wakes this loop, and the time check below shows it did so promptly.
  while (log.empty() && GetMessageA(&msg, nullptr, 0, 0) > 0)
  {
    run_gui_tasks();
    DispatchMessageA(&msg);
  }
  worker.join();
  EXPECT_EQ(log, (std::vector<std::string>{"from the worker"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(LauncherTasks, DisableUnlessIdSparesOnlyTheNamedButton)
{
  ASSERT_TRUE(openPage("", "<body><button id='addon_load_a'>a</button><button id='addon_load_b'>b</button>"
                           "<button id='addon_load_c'>c</button><button id='other'>o</button></body>"));
  HELEMENT root = nullptr;
  HTMLayoutGetRootElement(app_window_handle, &root);
  // Visits only buttons whose id matches addon_load_*; each is disabled unless its id matches the
  // parameter, compared without case as "ADDON_LOAD_B" spares addon_load_b.
  HTMLayoutVisitElements(root, "button", "id", u"addon_load_*", disable_unless_id, (LPVOID)u"ADDON_LOAD_B", 0);
  // The visitor posts its changes, so nothing is disabled before the drain.
  EXPECT_FALSE(state_of("addon_load_a") & STATE_DISABLED) << "posted, not done";
  run_gui_tasks();
  EXPECT_TRUE(state_of("addon_load_a") & STATE_DISABLED);
  EXPECT_FALSE(state_of("addon_load_b") & STATE_DISABLED);
  EXPECT_TRUE(state_of("addon_load_c") & STATE_DISABLED);
  EXPECT_FALSE(state_of("other") & STATE_DISABLED);

  HTMLayoutVisitElements(root, "button", "id", u"addon_load_*", enable_element, nullptr, 0);
  run_gui_tasks();
  EXPECT_FALSE(state_of("addon_load_a") & STATE_DISABLED);
  // With a null parameter no id is spared, so addon_load_b is disabled too.
  HTMLayoutVisitElements(root, "button", "id", u"addon_load_*", disable_unless_id, nullptr, 0);
  run_gui_tasks();
  EXPECT_TRUE(state_of("addon_load_b") & STATE_DISABLED);
}

TEST_F(LauncherTasks, ATaskHoldingAnElementAnEarlierTaskRemovedDoesNoHarm)
{
  ASSERT_TRUE(openPage("", "<body><div id='list'><p id='gone'>x</p></div></body>"));
  HELEMENT gone = find_element_by_id("gone");
  ASSERT_NE(gone, nullptr);
  // The delete runs first; the three later tasks still hold the now removed element's handle and
  // must leave the page unharmed.
  post_gui_task(new DeleteElementTask(gone, &page_event_handler, true));
  post_gui_task(new SetStyleTask(gone, "color", u"red"));
  post_gui_task(new SetHtmlTask(gone, "<b>y</b>", 9));
  post_gui_task(new SetStateTask(gone, STATE_CHECKED, 0));
  run_gui_tasks();
  pump();
  EXPECT_EQ(find_element_by_id("gone"), nullptr);
  EXPECT_EQ(inner_html(find_element_by_id("list")), "");
}

TEST_F(LauncherTasks, MarkupAndElementTasks)
{
  ASSERT_TRUE(openPage("", "<body><div id='p'><i>1</i><i>2</i><i>3</i></div><div id='e'>text</div></body>"));
  // SetHtmlTask with empty markup clears the element, unlike the script's setHtml.
  post_gui_task(new SetHtmlTask(find_element_by_id("e"), "", 1));
  // Index -1 appends the new element after the existing children and index 0, on the next line,
  // inserts it first; a null class gives no class attribute.
  post_gui_task(new CreateElementTask(find_element_by_id("p"), "b", u"last", u"c", "4", 1, -1, &page_event_handler));
  post_gui_task(new CreateElementTask(find_element_by_id("p"), "b", u"first", nullptr, "0", 1, 0, &page_event_handler));
  run_gui_tasks();
  EXPECT_EQ(inner_html(find_element_by_id("e")), "");
  EXPECT_EQ(inner_html(find_element_by_id("p")),
    "<b id=\"first\">0</b><i>1</i><i>2</i><i>3</i><b id=\"last\" class=\"c\">4</b>");
}

TEST_F(LauncherTasks, CallsOfAWorkerRunOnTheUiThreadUntilTheLoopEnds)
{
  ASSERT_TRUE(openPage("", "<body><p id='t'>old</p></body>"));
  std::atomic<bool> done{false}, ran{false};
  std::thread::id ranOn;
  std::thread worker([&] {
    // Blocks the worker until the UI thread, pumping below, has run the call; ranOn is checked to
    // be the main thread.
    ran = run_on_ui_thread([&] { ranOn = std::this_thread::get_id(); });
    setText("t", "from the worker");
    done = true;
  });
  // The worker's calls are served only while this thread pumps, so it must keep pumping until the
  // worker is done.
  while (!done)
    pump();
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(getText("t"), std::string("from the worker"));

  end_ui_loop();
  bool called = false;
  // After end_ui_loop no one serves the call, so run_on_ui_thread returns false without running it
  // instead of waiting.
  std::thread late([&] { ran = run_on_ui_thread([&] { called = true; }); });
  late.join();
  EXPECT_FALSE(ran) << "fails at once";
  EXPECT_FALSE(called);
  // A read from another thread after the loop has ended gives the neutral answer for enabled.
  std::thread reader([&] { EXPECT_TRUE(isEnabled("t")) << "the neutral answer"; });
  reader.join();
}

// A worker inside a script callback (holding the machine's lock) reads the page while the UI
// thread's tick wants the machine: the UI thread serves the worker while it waits.
TEST_F(LauncherTasks, AWorkerHoldingTheScriptMachineAndTheTickDoNotBlockEachOther)
{
  ASSERT_TRUE(open("ticks <- 0; function on3SecTick() { ticks++; }",
    {{"main.html", "<body><p id='t'>0</p></body>"}}));
  std::atomic<bool> stop{false}, finished{false};
  std::atomic<int> reads{0};
  std::thread worker([&] {
    // Holds the script lock around each set and read, up to 40 times, so the UI thread's tick must
    // wait for it while still serving the worker's page calls.
    for (int i = 0; i < 40 && !stop; i++)
    {
      std::lock_guard<std::recursive_mutex> g(launcher_script_lock());
      setText("t", std::to_string(reads.load()).c_str());
      if (getText("t") != std::to_string(reads.load()))
        ADD_FAILURE() << "read back";
      reads++;
    }
    finished = true;
  });
  // A tick is read when no posted message waits, so the worker's traffic may put some off.
  for (int i = 0; i < 400 && (!finished || std::stoi(global("ticks")) < 5); i++)
  {
    LauncherFakeClock::now() += 3000;
    pump();
  }
  stop = true;
  // Keeps serving the worker until it leaves its loop, so that join cannot hang.
  while (!finished)
    pump();
  worker.join();
  EXPECT_EQ(reads, 40);
  EXPECT_GE(std::stoi(global("ticks")), 5);
}

TEST_F(LauncherTasks, ByIdTasksFindTheirElementWhenTheyRun)
{
  ASSERT_TRUE(openPage("", "<body><p id='later'>x</p></body>"));
  // 19 is the markup's 18 characters plus one.
  post_gui_task(new SetHtmlTask(find_element_by_id("later"), "<i id='made'>y</i>", 19));
  // The element "made" exists only once the SetHtmlTask has run, so these tasks find it by id when
  // they run rather than when posted.
  post_gui_task(new SetStyleByIdTask(app_window_handle, "made", "color", u"red"));
  post_gui_task(new SetAttributeByIdTask(app_window_handle, "made", "title", u"t"));
  // An id with no element is skipped without error.
  post_gui_task(new SetAttributeByIdTask(app_window_handle, "nobody", "title", u"t"));
  run_gui_tasks();
  LPCWSTR color = nullptr, title = nullptr;
  HELEMENT made = find_element_by_id("made");
  ASSERT_NE(made, nullptr);
  HTMLayoutGetStyleAttribute(made, "color", &color);
  HTMLayoutGetAttributeByName(made, "title", &title);
  EXPECT_EQ(std::u16string(color ? (const char16_t *)color : u""), u"red");
  EXPECT_EQ(std::u16string(title ? (const char16_t *)title : u""), u"t");
}
