/*
 * Exercises the global startup-module registry. Modules register into one list kept in descending
 * priority, and init_startup_modules and term_startup_modules walk it front to back and back to
 * front. They call doInit or doTerm only on modules whose group mask shares a bit with the
 * requested one. TestModule logs each call into the shared calls vector and remembers the state it
 * saw meanwhile. The fixture clears calls and reinit_request before each test and unregisters
 * every module afterwards, because the list outlives the stack-allocated modules of each test.
 */
#include <startup/ost_startup.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> calls;

struct TestModule : StartupModule
{
  std::string name;
  int stateSeen = 99; // state while doInit or doTerm ran

  TestModule(const char *n, int prio, uint32_t m) : StartupModule(prio, m), name(n) {}
  const char *getName() override { return name.c_str(); }
  void doInit() override
  {
    // The tests expect STATE_BUSY here when the call comes from init or a term pass, and STATE_OFF
    // when it comes from release.
    stateSeen = state;
    calls.push_back("init " + name);
  }
  void doTerm() override
  {
    stateSeen = state;
    calls.push_back("term " + name);
  }
};

// Names come in list order, so index 0 is the highest priority.
std::vector<std::string> list_names()
{
  std::vector<std::string> names;
  for (int i = 0; i < get_startup_module_count(); i++)
    names.push_back(get_startup_module(i)->getName());
  return names;
}

struct StartupModules : ::testing::Test
{
  std::vector<TestModule *> registered;

  void SetUp() override
  {
    calls.clear();
    reinit_request = 0;
  }
  void TearDown() override
  {
    // The modules are locals of each test, so every entry is removed before they go out of scope.
    while (get_startup_module_count())
      unregister_startup_module(get_startup_module(0));
  }
};
} // namespace

TEST_F(StartupModules, ListIsInDescendingPriorityWithEqualOnesInRegistrationOrder)
{
  struct Case
  {
    std::vector<int> priorities; // registered in this order, named m0, m1, ...
    // {50, 100, 50} gives m1, m0, m2: 100 leads, and the two 50s keep their registration order.
    std::vector<std::string> order;
  } cases[] = {
    {{50, 100, 50}, {"m1", "m0", "m2"}},
    {{10, 20, 30}, {"m2", "m1", "m0"}},
    {{30, 20, 10}, {"m0", "m1", "m2"}},
    {{0, -5, 7, 0, 7, -5}, {"m2", "m4", "m0", "m3", "m1", "m5"}},
    {{100, 100, 200, 100}, {"m2", "m0", "m1", "m3"}},
  };
  for (const Case &c : cases)
  {
    std::vector<TestModule> modules;
    modules.reserve(c.priorities.size());
    for (size_t i = 0; i < c.priorities.size(); i++)
    {
      char name[32];
      snprintf(name, sizeof(name), "m%zu", i);
      modules.emplace_back(name, c.priorities[i], 1);
    }
    // All modules are built before any is registered, so the addresses handed over are their final
    // ones.
    for (TestModule &m : modules)
      register_startup_module(&m);
    EXPECT_EQ(list_names(), c.order);
    for (TestModule &m : modules)
      EXPECT_TRUE(unregister_startup_module(&m));
    // Each case must leave the list empty for the next.
    EXPECT_EQ(get_startup_module_count(), 0);
  }
}

TEST_F(StartupModules, RegisteringTwiceLeavesOneEntryAtItsPriority)
{
  TestModule a("a", 50, 1), b("b", 100, 1), c("c", 50, 1);
  register_startup_module(&a);
  register_startup_module(&b);
  register_startup_module(&c);
  register_startup_module(&a); // moves behind c, the other module of its priority
  EXPECT_EQ(list_names(), (std::vector<std::string>{"b", "c", "a"}));
  // Raising the priority and registering again moves a to the front.
  a.priority = 200;
  register_startup_module(&a);
  EXPECT_EQ(list_names(), (std::vector<std::string>{"a", "b", "c"}));
  // A null module is ignored.
  register_startup_module(nullptr);
  EXPECT_EQ(get_startup_module_count(), 3);
}

TEST_F(StartupModules, UnregisteringAModuleNotListedAnswersFalse)
{
  TestModule a("a", 1, 1), stranger("stranger", 1, 1);
  register_startup_module(&a);
  // Unregistering returns false for a module never registered or already removed, and it leaves
  // the list unchanged.
  EXPECT_FALSE(unregister_startup_module(&stranger));
  EXPECT_EQ(list_names(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(unregister_startup_module(&a));
  EXPECT_FALSE(unregister_startup_module(&a));
}

TEST_F(StartupModules, PassesGoFrontToBackAndBackToFrontByMask)
{
  // shaders is in groups 0x1 and 0x2, and the restarter is in 0x20 and 0x1000. A pass picks a
  // module when its mask shares a bit with the requested one.
  TestModule video("video", 300, 0x1), shaders("shaders", 200, 0x3), gui("game gui", 100, 0x2),
    restarter("level-restarter", 100, 0x1020);
  for (TestModule *m : {&gui, &restarter, &video, &shaders})
    register_startup_module(m);

  struct Step
  {
    bool init;
    uint32_t mask;
    std::vector<std::string> calls;
  } steps[] = {
    {true, 0x2, {"init shaders", "init game gui"}},
    {true, STARTUP_ALL_GROUPS, {"init video", "init level-restarter"}}, // initialised ones are left alone
    {false, 0x1000, {"term level-restarter"}},
    {false, 0x1000, {}}, // already terminated
    {false, 0x4, {}},    // no module in that group
    {false, STARTUP_ALL_GROUPS, {"term game gui", "term shaders", "term video"}},
  };
  for (const Step &s : steps)
  {
    calls.clear();
    if (s.init)
      init_startup_modules(s.mask);
    else
      term_startup_modules(s.mask);
    // Init goes from the highest priority down and term from the lowest up. Each touches only
    // modules in the requested groups that are not already in the target state.
    EXPECT_EQ(calls, s.calls) << (s.init ? "init " : "term ") << std::hex << s.mask;
  }
  // After a term pass, the last doTerm saw STATE_BUSY and the module ends STATE_OFF.
  EXPECT_EQ(video.stateSeen, StartupModule::STATE_BUSY);
  EXPECT_EQ(video.state, StartupModule::STATE_OFF);
}

TEST_F(StartupModules, InitAndTermAnswerTheNameAndMoveTheState)
{
  TestModule m("mouse@Windows", 10, 0x4);
  // term and init return the module's name whether or not they call anything. Terminating a module
  // that was never initialised calls no doTerm.
  EXPECT_STREQ(m.term(0x4), "mouse@Windows");
  EXPECT_TRUE(calls.empty()) << "a module never initialised is not terminated";
  // 0x1 shares no bit with the mask 0x4, so nothing runs. 0x5 does, so doInit runs while the state
  // is BUSY, and the state then becomes ON.
  EXPECT_STREQ(m.init(0x1), "mouse@Windows");
  EXPECT_EQ(m.state, StartupModule::STATE_OFF);
  EXPECT_STREQ(m.init(0x5), "mouse@Windows");
  EXPECT_EQ(m.stateSeen, StartupModule::STATE_BUSY);
  EXPECT_EQ(m.state, StartupModule::STATE_ON);
  m.init(0x4);
  EXPECT_EQ(calls.size(), 1u);

  m.release();
  EXPECT_EQ(m.state, StartupModule::STATE_OFF);
  EXPECT_EQ(m.stateSeen, StartupModule::STATE_OFF) << "release clears the state before doTerm";
  m.release();
  EXPECT_EQ(calls, (std::vector<std::string>{"init mouse@Windows", "term mouse@Windows"}));

  // release of a module left BUSY still calls doTerm, making the third call, and the module ends
  // OFF.
  m.state = StartupModule::STATE_BUSY; // stuck in its own initialisation
  m.release();
  EXPECT_EQ(m.state, StartupModule::STATE_OFF);
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(StartupModules, ReinitRequestRestartsOneGroupAndIsCleared)
{
  TestModule video("video", 300, 0x1), restarter("level-restarter", 100, 0x1020);
  register_startup_module(&video);
  register_startup_module(&restarter);
  init_startup_modules(STARTUP_ALL_GROUPS);
  calls.clear();

  reinit_request |= REINIT_PENDING | 0x1000;
  // The assertion shows REINIT_PENDING is the top bit, with the remaining bits selecting groups.
  EXPECT_EQ(reinit_request, 0x80001000u);
  // The main loop's step for a pending request.
  if (reinit_request & REINIT_PENDING)
  {
    term_startup_modules(reinit_request & ~REINIT_PENDING);
    init_startup_modules(reinit_request & ~REINIT_PENDING);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"term level-restarter", "init level-restarter"}));
  // init_startup_modules cleared the pending bit and the groups it was asked to initialise,
  // leaving nothing.
  EXPECT_EQ(reinit_request, 0u);

  reinit_request = REINIT_PENDING | 0x1000 | 0x2;
  init_startup_modules(0x2);
  EXPECT_EQ(reinit_request, 0x1000u) << "only the initialised groups and the pending bit are cleared";
  // Terminating everything leaves no module on before TearDown unregisters them.
  term_startup_modules(STARTUP_ALL_GROUPS);
}

TEST_F(StartupModules, ModuleMayLeaveTheListWhileItTerminates)
{
  struct LeavingModule : TestModule
  {
    using TestModule::TestModule;
    void doTerm() override
    {
      TestModule::doTerm();
      // The module leaves the list during its own doTerm. The pass still goes on to first, which
      // has the higher priority and so is terminated after it.
      unregister_startup_module(this);
    }
  } last("last", 1, 1);
  TestModule first("first", 9, 1);
  register_startup_module(&first);
  register_startup_module(&last);
  init_startup_modules(1);
  term_startup_modules(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"init first", "init last", "term last", "term first"}));
  EXPECT_EQ(list_names(), (std::vector<std::string>{"first"}));
}
