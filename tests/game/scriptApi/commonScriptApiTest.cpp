// The common script interface of a level: math.turnTo, math.turnY, math.length_p3 and Point4,
// the console table, the global data block and current_level_name across level changes, the
// ostrel table's pack preloading on the main thread and on the job manager's last worker.
#include <commonScriptApi.h>
#include <3d/ost_texMgr.h>
#include <bindSquirrel/sqTestUtil.h>
#include <console/ost_console.h>
#include <gameRes/ost_gameResSystem.h>
#include <grp1Writer.h>
#include <ioSys/ost_genIo.h>
#include <memory/ost_mem.h>
#include <osApiWrappers/ost_jobManager.h>
#include <math.h>
#include <atomic>
#include <map>
#include <set>
#include <unistd.h>

// Test hooks declared here and defined elsewhere. RespackLoad turns the main-thread mark on in
// SetUp and off in TearDown. drv_mt_sync_count is read before and after a scheduled background
// load: the tests expect it one higher while the load is pending, and back at its start once the
// job is released.
void drv_set_main_thread(bool on);
int drv_mt_sync_count();

namespace
{
// Every test starts from SqTest's machine with the common registrations already run, so math,
// console, ostrel and the global data block are usable at once.
class CommonScriptApi : public SqTest
{
protected:
  void SetUp() override
  {
    SqTest::SetUp();
    register_common_script_api();
  }
  // A new level: a fresh machine with the registrations run again.
  void changeLevel()
  {
    shutdown_script_system();
    startScripts();
    register_common_script_api();
  }
  Point3 point(const std::string &expr)
  {
    // The expression may hold further statements after the value. For example "Point3(1, 0, 0);
    // math.turnY(::t_p, 90)" first stores the point and then turns it in place, so the components
    // read back are the turned ones.
    run("::t_p <- " + expr);
    return Point3(f("::t_p.x"), f("::t_p.y"), f("::t_p.z"));
  }
};

void expect_point_near(const Point3 &got, const Point3 &want, float tol, const std::string &what)
{
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// std::to_string prints six decimals, so Point3(1, 0, 0) becomes
// "Point3(1.000000,0.000000,0.000000)". That is exact for every input used here.
std::string p3(const Point3 &p) { return "Point3(" + std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z) + ")"; }
} // namespace

TEST_F(CommonScriptApi, TurnToTurnsTowardTheTargetByAtMostTheLimit)
{
  // The components of the unit vector halfway between +x and +z, which is where a 45 degree turn
  // from +x toward +z stops.
  const float h = sqrtf(0.5f);
  // As the cases show, the reach is angle times factor in degrees. 45×1 and 90×0.5 both stop
  // halfway at (h, 0, h), 90×1 lands on +z, and 180×2 reaches the opposite vector. For an exactly
  // opposite target with too little reach, the turn goes about the vertical to (0, 0, -1).
  struct Case
  {
    Point3 dir, target;
    float angle, factor;
    Point3 want;
  } cases[] = {
    {Point3(1, 0, 0), Point3(-1, 0, 0), 180, 2, Point3(-1, 0, 0)}, // opposite, within reach
    {Point3(1, 0, 0), Point3(0, 0, 1), 90, 1, Point3(0, 0, 1)},    // exactly within reach
    {Point3(1, 0, 0), Point3(0, 0, 1), 45, 1, Point3(h, 0, h)},
    {Point3(1, 0, 0), Point3(0, 0, 1), 90, 0.5f, Point3(h, 0, h)},
    {Point3(1, 0, 0), Point3(-1, 0, 0), 90, 1, Point3(0, 0, -1)}, // opposite: about the vertical
    {Point3(0, 1, 0), Point3(1, 0, 0), 0, 1, Point3(0, 1, 0)},
  };
  for (const Case &c : cases)
  {
    // turnTo changes d in place and returns nothing the test uses, so the turned d is copied to
    // ::t_p to be read back. The whole call text is the failure label.
    std::string call = "local d = " + p3(c.dir) + "; math.turnTo(d, " + p3(c.target) + ", " + std::to_string(c.angle) +
                       ", " + std::to_string(c.factor) + "); ::t_p <- d";
    run(call);
    expect_point_near(Point3(f("::t_p.x"), f("::t_p.y"), f("::t_p.z")), c.want, 1e-5f, call);
  }
}

TEST_F(CommonScriptApi, TurnYRotatesAboutTheVerticalAxis)
{
  // The y component is untouched in every case. +90 takes +x to +z, and -90 takes +z to +x. A turn
  // by 0 must give the exact input, hence a tolerance of 0.
  expect_point_near(point("Point3(1, 0, 0); math.turnY(::t_p, 90)"), Point3(0, 0, 1), 1e-6f, "(1, 0, 0) by 90");
  expect_point_near(point("Point3(0.25, 7, -2); math.turnY(::t_p, 0)"), Point3(0.25f, 7, -2), 0.f, "by 0");
  expect_point_near(point("Point3(0, 3, 1); math.turnY(::t_p, -90)"), Point3(1, 3, 0), 1e-6f, "(0, 3, 1) by -90");
  // The 3-4-5 triangle gives an exact 5.
  EXPECT_FLOAT_EQ(f("math.length_p3(Point3(3, 0, 4))"), 5.f);
  EXPECT_FLOAT_EQ(f("math.length_p3(Point3(0, 0, 0))"), 0.f);
}

// Null and other kinds in place of a point are refused before the native runs.
TEST_F(CommonScriptApi, ThePointFunctionsRefuseNullAndOtherKinds)
{
  // The point is set before the refused calls. The check at the end then proves that no refused
  // turnTo or turnY left it changed.
  run("::t_p <- Point3(1, 0, 0)");
  // The calls cover null in each position, a string where a number belongs, and values of other
  // kinds (Color3, an int, Point4) where a Point3 belongs.
  const char *const calls[] = {"math.turnTo(null, ::t_p, 90, 1)", "math.turnTo(::t_p, null, 90, 1)",
    "math.turnTo(::t_p, Point3(0, 0, 1), null, 1)", "math.turnTo(::t_p, Point3(0, 0, 1), 90, \"1\")",
    "math.turnY(null, 90)", "math.turnY(::t_p, null)", "math.turnY(Color3(1, 0, 0), 90)", "math.length_p3(null)",
    "math.length_p3(3)", "math.length_p3(Point4())"};
  for (const char *call : calls)
    EXPECT_EQ(err(call), "Incorrect function argument") << call;
  expect_point_near(point("::t_p"), Point3(1, 0, 0), 0.f, "unchanged");
}

TEST_F(CommonScriptApi, Point4StartsAtZeroAndKeepsItsMembers)
{
  run("::t_q <- Point4()");
  for (const char *m : {"x", "y", "z", "w"})
    EXPECT_EQ(f(std::string("::t_q.") + m), 0.f) << m;
  run("::t_q.x = 1.5; ::t_q.w = -2; ::t_r <- Point4()");
  EXPECT_EQ(f("::t_q.x"), 1.5f);
  EXPECT_EQ(f("::t_q.w"), -2.f);
  // t_r is made after t_q was changed and still reads zero, so the members are not shared between
  // instances.
  EXPECT_EQ(f("::t_r.x + ::t_r.w"), 0.f) << "each instance holds its own value";
}

namespace
{
// It acts as both command processor and output driver, so the unknown-command message and the puts
// text land in the same ordered list as the handled commands.
class RecordingConsole final : public ConsoleProcessor, public ConsoleDriver
{
public:
  std::vector<std::string> seen;
  void fillCommandList(Tab<char *> &) override {}
  bool printHelp(const char *[], int) override { return false; }
  bool processCommand(const char *argv[], int argc) override
  {
    // argv[0] is the command name. Any other name is declined, which leaves the console to report
    // it as unknown.
    if (strcmp(argv[0], "t_known") != 0)
      return false;
    // "t_known a b" splits into three words, so this records "cmd:3".
    seen.push_back("cmd:" + std::to_string(argc));
    return true;
  }
  void init(const char *) override {}
  void deactivate() override {}
  const char *puts(const char *text) override
  {
    seen.push_back(std::string("puts:") + text);
    return text;
  }
  void show() override {}
  void hide() override {}
  bool isVisible() override { return false; }
  void clear() override {}
  void setSize(float) override {}
  void save(const char *) override {}
};
} // namespace

TEST_F(CommonScriptApi, ConsoleRunsCommandsAndPrints)
{
  // The console is given the address of this stack object. Both registrations are undone before
  // the log is checked and before con goes out of scope.
  RecordingConsole con;
  add_con_proc(&con);
  set_console_driver(&con, "GUI/console.gui");
  EXPECT_FALSE(b("console.command(\"t_no_such_command 1\")"));
  EXPECT_TRUE(b("console.command(\"t_known a b\")"));
  run("console.puts(\"hello\")");
  set_console_driver(nullptr, nullptr);
  del_con_proc(&con);
  // The order is the unknown-command report, then the handled command, then the printed text. The
  // refused calls below run after unregistering and cannot add entries.
  EXPECT_THAT(con.seen, ::testing::ElementsAre(::testing::HasSubstr("unknown command"), "cmd:3", "puts:hello"));
  EXPECT_EQ(err("console.command(null)"), "Incorrect function argument");
  EXPECT_EQ(err("console.puts(3)"), "Incorrect function argument");
}

TEST_F(CommonScriptApi, TheGlobalDataBlockAndTheLevelNameAcrossALevelChange)
{
  run("get_global_data_block().setInt(\"t_visits\", 3); get_global_data_block().addBlock(\"t_flags\").setBool(\"door\", true)");
  // This sets the root-table slot current_level_name in the running machine.
  set_current_level_name("intro");
  EXPECT_EQ(s("current_level_name"), "intro");
  changeLevel();
  // The slot belonged to the old root table, so the new machine has no such entry until the name
  // is set again.
  EXPECT_FALSE(b("\"current_level_name\" in ::getroottable()")) << "the new machine has none yet";
  set_current_level_name("castle");
  // A second set replaces the first without error.
  set_current_level_name("castle2");
  EXPECT_EQ(s("current_level_name"), "castle2");
  // The data block is native state, so the values set before the level change are still there.
  EXPECT_EQ(i("get_global_data_block().getInt(\"t_visits\", 0)"), 3);
  EXPECT_TRUE(b("get_global_data_block().getBlockByNameEx(\"t_flags\").getBool(\"door\", false)"));
  // Each call yields the same block.
  EXPECT_EQ(&get_global_data_block(), &get_global_data_block());
  // The block outlives the test, so it is emptied here to leave nothing for later tests.
  get_global_data_block().reset();
}

// The tables that exist already keep their entries; the others are made.
TEST_F(CommonScriptApi, TheTablesKeepWhatIsInThem)
{
  // runScript and math.rnd come from outside register_common_script_api and must still be present
  // after it has run.
  EXPECT_EQ(s("typeof ostrel.runScript"), "function");
  for (const char *fn : {"preload", "preload_respack", "schedule_async_load_respack", "preloadHeightMap",
         "prepare_game_level", "quit_game"})
    EXPECT_EQ(s(std::string("typeof ostrel.") + fn), "function") << fn;
  EXPECT_EQ(s("typeof math.rnd"), "function");
  EXPECT_EQ(s("typeof postfx"), "table");
  // A slot that holds null counts as no table, so the second registration makes new console and
  // math tables.
  run("::console <- null; ::math <- null");
  register_common_script_api();
  EXPECT_EQ(s("typeof console.command"), "function");
  EXPECT_EQ(s("typeof math.turnY"), "function");
  const char *const calls[] = {"ostrel.preload(null)", "ostrel.preload_respack(1)",
    "ostrel.schedule_async_load_respack(null)", "ostrel.preloadHeightMap(1)", "ostrel.preloadHeightMap(null)"};
  for (const char *call : calls)
    EXPECT_EQ(err(call), "Incorrect function argument") << call;
  // A Point3 is the accepted kind: no error, where an int or null is refused.
  EXPECT_EQ(err("ostrel.preloadHeightMap(Point3(1, 2, 3))"), "");
}

TEST_F(CommonScriptApi, QuitGameEndsTheProgramWithZero)
{
  // EXPECT_EXIT runs the call in a child process, so the program's exit does not end the test run.
  EXPECT_EXIT(run("ostrel.quit_game()"), ::testing::ExitedWithCode(0), "");
}

namespace
{
// The class id under which the pack entries are written and by which the factory claims them.
const unsigned CSA_TEST_CLASSID = 0x7E57C5A1u;

// Resources whose data is one int; counts what it makes.
struct CsaCountingFactory final : GameResourceFactory
{
  std::map<int, int> made; // res id -> value
  // These are the real name ids whose data was read. createResource makes a resource only for
  // these.
  std::set<int> loaded;
  // It is atomic because the background load reads data on a worker thread while the test thread
  // reads the count.
  std::atomic<int> loads{0};
  unsigned getClassId() override { return CSA_TEST_CLASSID; }
  const char *getClassName() override { return "CsaTestRes"; }
  GameResource *getResource(int res_id) override
  {
    // A resource not yet made triggers a data load, which reaches loadResourceData and
    // createResource through the resource system.
    if (!made.count(res_id))
      load_game_resource_data(res_id);
    // The result is a token, not an object: res_id + 1, so id 0 still gives a non-null value. The
    // ref-count methods below ignore it.
    return made.count(res_id) ? (GameResource *)(intptr_t)(res_id + 1) : nullptr;
  }
  void addRefResource(GameResource *) override {}
  void releaseResource(GameResource *) override {}
  void releaseResourceById(int) override {}
  bool freeUnusedResources() override { return false; }
  void loadResourceData(int real_name_id, IGenLoad &cb) override
  {
    // Each entry holds one 4-byte int, written by the pack builder. Reading it keeps the stream in
    // step.
    cb.readInt();
    loaded.insert(real_name_id);
    loads++;
  }
  void createResource(int res_id, int real_name_id, const int *, int) override
  {
    if (loaded.count(real_name_id))
      made[res_id] = real_name_id;
  }
  void reset() override
  {
    // loads is not cleared here. SetUp zeroes it after registering the pack instead.
    made.clear();
    loaded.clear();
  }
};
// There is one global instance. Each RespackLoad test registers it and resets it in TearDown,
// because it outlives the tests.
CsaCountingFactory csa_factory;

// Holds the last worker until opened.
struct CsaGateJob final : Job
{
  // running tells the test that the worker has entered the job. The worker then polls open every
  // millisecond, so any job queued behind the gate waits until the test opens it.
  std::atomic<bool> open{false}, running{false};
  void doJob() override
  {
    running = true;
    while (!open)
      usleep(1000);
  }
  // The gate lives on the test's stack, so releasing it does nothing.
  void releaseJob() override {}
};

class RespackLoad : public CommonScriptApi
{
protected:
  // These are baselines taken at the end of SetUp, after the pack and the job manager are ready.
  // expectCountsAtStart compares against the state before any scheduled load.
  int mem = 0, drvCount = 0, tex = 0, worker = 0;

  void SetUp() override
  {
    CommonScriptApi::SetUp();
    add_game_resource_factory(&csa_factory);
    Grp1PackBuilder pack;
    // Two entries of one int each, so a full read of the pack makes loads equal 2.
    pack.add(CSA_TEST_CLASSID, "crate", std::vector<uint8_t>(4, 1));
    pack.add(CSA_TEST_CLASSID, "barrel", std::vector<uint8_t>(4, 2));
    std::vector<uint8_t> grp = pack.build();
    writeFile("res/props.grp", std::string(grp.begin(), grp.end()));
    load_game_res_pack("res/props.grp");
    // Zeroed after registering the pack, so each test counts only the reads it causes.
    csa_factory.loads = 0;
    drv_set_main_thread(true);
    job_manager_init();
    // The last worker index.
    worker = job_manager_get_processor_count() - 1;
    mem = get_multithreaded_memory_users(), drvCount = drv_mt_sync_count(), tex = get_tex_mgr_mt_count();
  }
  void TearDown() override
  {
    // The job manager stops first so that no worker is still reading the pack when the resource
    // system is torn down. The global factory is then emptied for the next test.
    job_manager_term();
    drv_set_main_thread(false);
    term_game_res_system();
    csa_factory.reset();
    CommonScriptApi::TearDown();
  }
  // Looked up by the bare file name, although the pack was registered under "res/props.grp".
  bool packLoaded() { return is_game_res_pack_loaded(find_game_resource_pack("props.grp")); }
  void expectCountsAtStart()
  {
    EXPECT_EQ(get_multithreaded_memory_users(), mem);
    EXPECT_EQ(drv_mt_sync_count(), drvCount);
    EXPECT_EQ(get_tex_mgr_mt_count(), tex);
  }
};
} // namespace

TEST_F(RespackLoad, PreloadingAPackLoadsItOnce)
{
  // An empty name and an unknown pack are both ignored without a script error.
  run("ostrel.preload_respack(\"\"); ostrel.preload_respack(\"other.grp\")");
  EXPECT_FALSE(packLoaded());
  // The upper-case name still finds "props.grp", so the name match ignores case. Both entries are
  // read: loads becomes 2.
  run("ostrel.preload_respack(\"PROPS.GRP\")");
  EXPECT_TRUE(packLoaded());
  EXPECT_EQ(csa_factory.loads, 2);
  // Preloading again, preloading a resource from the loaded pack, and preloading an empty name
  // read nothing more.
  run("ostrel.preload_respack(\"props.grp\"); ostrel.preload(\"crate\"); ostrel.preload(\"\")");
  EXPECT_EQ(csa_factory.loads, 2) << "a loaded pack is not read again";
}

TEST_F(RespackLoad, ASingleResourceIsPreloadedByName)
{
  // Asking for one resource reads the whole pack, so both entries are made.
  run("ostrel.preload(\"barrel\")");
  EXPECT_EQ(csa_factory.made.size(), 2u) << "the pack's data comes whole";
  EXPECT_EQ(csa_factory.loads, 2);
}

// The modes are on while the job waits or runs and back at their start once it is released.
TEST_F(RespackLoad, TheBackgroundLoadGivesTheModesBackWhenReleased)
{
  CsaGateJob gate;
  // The gate occupies the worker, so the scheduled load waits in the queue behind it.
  ASSERT_TRUE(job_manager_start_worker(worker));
  ASSERT_TRUE(job_manager_add_job(&gate, worker));
  run("ostrel.schedule_async_load_respack(\"\")");
  EXPECT_EQ(drv_mt_sync_count(), drvCount) << "an empty name schedules nothing";
  run("ostrel.schedule_async_load_respack(\"props.grp\")");
  // The counts rise at scheduling time, while the job is only queued and the pack is not yet
  // loaded.
  EXPECT_EQ(drv_mt_sync_count(), drvCount + 1);
  EXPECT_EQ(get_tex_mgr_mt_count(), tex + 1);
  EXPECT_GT(get_multithreaded_memory_users(), mem);
  EXPECT_FALSE(packLoaded());
  // Once the gate opens, the load runs. The counts stay raised until release_done_jobs handles the
  // finished job.
  gate.open = true;
  while (job_manager_is_worker_busy(worker))
    usleep(1000);
  EXPECT_TRUE(packLoaded());
  EXPECT_EQ(drv_mt_sync_count(), drvCount + 1) << "until the release pass";
  job_manager_release_done_jobs();
  expectCountsAtStart();
}

// A worker told to stop takes no job: the modes go back at once and the job never runs.
TEST_F(RespackLoad, ARefusedJobGivesTheModesBackAtOnce)
{
  CsaGateJob gate;
  ASSERT_TRUE(job_manager_start_worker(worker));
  ASSERT_TRUE(job_manager_add_job(&gate, worker));
  // The worker must be inside the gate before it is told to stop, so the stop request finds it
  // busy.
  while (!gate.running)
    usleep(1000);
  ASSERT_TRUE(job_manager_stop_worker(worker, true));
  // The stopping worker refuses the job, so the counts fall back during this call.
  run("ostrel.schedule_async_load_respack(\"props.grp\")");
  expectCountsAtStart();
  gate.open = true;
  // Opening the gate lets the worker finish the gate job and exit. After that the refused load can
  // be seen never to have run.
  while (job_manager_is_worker_started(worker))
    usleep(1000);
  job_manager_release_done_jobs();
  EXPECT_FALSE(packLoaded());
  EXPECT_EQ(csa_factory.loads, 0);
  expectCountsAtStart();
}

// Several loads scheduled from the main thread while the worker runs them.
TEST_F(RespackLoad, ManyScheduledLoadsBalanceTheModes)
{
  // With 20 loads, releases happen after n = 0, 3, …, 18 (seven times) while later jobs may still
  // be pending. Only the first load reads the pack, so loads ends at 2.
  for (int n = 0; n < 20; n++)
  {
    run("ostrel.schedule_async_load_respack(\"props.grp\")");
    if (n % 3 == 0)
      job_manager_release_done_jobs();
  }
  while (job_manager_is_worker_busy(worker))
    usleep(1000);
  job_manager_release_done_jobs();
  EXPECT_TRUE(packLoaded());
  EXPECT_EQ(csa_factory.loads, 2);
  expectCountsAtStart();
}
