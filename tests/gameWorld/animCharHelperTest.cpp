// The animated-character accessor and its script classes, over a recording character and
// director: director queries, event-handler registrations, blend-node starts, node scaling.
#include "walkerTestUtil.h"
#include "../animCtrl/animCtrlTestUtil.h"
#include "animGraph/stateDirectorStub.h"
#include <gameWorld/ost_animCharController.h>

namespace
{
// Logs are compared as whole ordered lists.
typedef std::vector<std::string> AchLog;

// A director that knows a few names and notes what it is told.
struct AchDirector final : animtest::StateDirectorStub
{
  // Only reset, gotoState, setFlag and clrFlag write to the log.
  AchLog log;
  int flags = 0;
  void destroy() override {}
  AnimV20::StateDirector *clone(AnimV20::AnimStateHolder *) override { return nullptr; }
  void setOwner(AnimV20::IAnimIrqTarget *) override {}
  void reset(bool f) override { log.push_back(f ? "reset 1" : "reset 0"); }
  void getRootMotion(Point3 &m) override { m = Point3(0, 0, 0); }
  bool init(AnimV20::AnimationGraph *, AnimV20::AnimStateHolder *) override { return true; }
  void update() override {}
  void notify(int, AnimV20::IAnimBlendNode *) override {}
  // Each lookup knows one name: run gives 3, idle 2, moving 4, step 9; any other name gives -1.
  int getFlagId(const char *n) override { return strcmp(n, "run") == 0 ? 3 : -1; }
  int getStateId(const char *n) override { return strcmp(n, "idle") == 0 ? 2 : -1; }
  int getStateClassId(const char *n) override { return strcmp(n, "moving") == 0 ? 4 : -1; }
  int getIrqId(const char *n) override { return strcmp(n, "step") == 0 ? 9 : -1; }
  void gotoState(int s) override { log.push_back("goto " + std::to_string(s)); }
  void setFlag(int f) override { log.push_back("set " + std::to_string(f)); }
  void clrFlag(int f) override { log.push_back("clr " + std::to_string(f)); }
  // Only flag 3 reads as set.
  int getFlag(int f) override { return f == 3; }
  void setFlags(int v) override { flags = v; }
  int getFlags() override { return flags; }
  // getCurState(2) answers 12, which lets the test check that the argument is passed through.
  int getCurState(int t) override { return 10 + t; }
  bool checkCurStateClass(int c) override { return c == 4; }
};

// A character with the skeleton root -> a -> (b, c) that notes registrations and scales and
// answers the director, graph and state it is given.
struct AchChar final : AnimV20::AnimCharacter2
{
  AchLog log;
  AnimV20::StateDirector *dir = nullptr;
  AnimV20::AnimationGraph *graph = nullptr;
  AnimV20::AnimStateHolder *state = nullptr;
  std::vector<Point3> scales, postScales;

  AchChar() : AnimCharacter2(false)
  {
    NodeTreeSpec s;
    // All rotations are identity; root has parent -1, a has parent 0, b and c have parent 1, so b
    // and c are siblings under a.
    s.nodes.push_back({"root", -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}});
    s.nodes.push_back({"a", 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}}});
    s.nodes.push_back({"b", 1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}}});
    s.nodes.push_back({"c", 1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}});
    std::vector<uint8_t> bytes = write_node_tree(s);
    InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
    GeomNodeTree tree;
    tree.load(cb);
    initFromModel(nullptr, &tree);
  }
  AnimV20::StateDirector *getStateDirector() override { return dir; }
  AnimV20::AnimationGraph *getAnimGraph() override { return graph; }
  AnimV20::AnimStateHolder *getAnimState() override { return state; }
  int registerIrqHandler(int id, AnimV20::IAnimCharIrqHandler *h) override
  {
    log.push_back("reg " + std::to_string(id));
    // The call is logged and then passed on, so the real registration still takes place.
    return AnimCharacter2::registerIrqHandler(id, h);
  }
  void unregisterIrqHandler(int id, AnimV20::IAnimCharIrqHandler *h) override
  {
    log.push_back("unreg " + std::to_string(id));
    AnimCharacter2::unregisterIrqHandler(id, h);
  }
  // The tables are copied so the test can read them after the helper changes its own.
  void setNodeScales(const Tab<Point3> *s) override { scales.assign(s->data, s->data + s->num); }
  void setRenderNodeScales(const Tab<Point3> *s) override { postScales.assign(s->data, s->data + s->num); }
};

// Compares each component within 1e-6, enough to absorb rounding in the scale products.
bool ach_near(const Point3 &a, const Point3 &b) { return fabsf(a.x - b.x) < 1e-6f && fabsf(a.y - b.y) < 1e-6f && fabsf(a.z - b.z) < 1e-6f; }

class AnimCharHelperTest : public WalkerScriptTest
{
protected:
  AchChar *ch = nullptr;
  AchDirector director;
  AnimCharHelper *helper = nullptr;

  void SetUp() override
  {
    WalkerScriptTest::SetUp();
    ch = new AchChar;
    ch->dir = &director;
    // The helper reaches the director through ch->dir, so tests can take the director away by
    // clearing that pointer.
    helper = new AnimCharHelper(ch);
    expose("t_h", helper);
  }
  void TearDown() override
  {
    // The helper goes first because its destructor unregisters its handlers from the character;
    // the character is then ended with destroy rather than delete.
    delete helper;
    if (ch)
      ch->destroy();
    WalkerScriptTest::TearDown();
  }
  void expose(const char *name, AnimCharHelper *h)
  {
    // Pushes the root table, the key and the helper, so newslot at -3 stores the helper as a
    // global; the pop removes the root table.
    HSQUIRRELVM v = vm();
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    push_anim_char_helper(v, h);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
  }
};
} // namespace

TEST_F(AnimCharHelperTest, DirectorQueriesAndTheirBracketedAnswers)
{
  EXPECT_EQ(i("t_h.getFlagId(\"run\")"), 3);
  EXPECT_EQ(i("t_h.getStateClassId(\"moving\")"), 4);
  EXPECT_EQ(i("t_h.getIrqId(\"step\")"), 9);
  EXPECT_EQ(i("t_h.getCurState(2)"), 12);
  EXPECT_TRUE(b("t_h.getFlag(3)"));
  EXPECT_TRUE(b("t_h.checkCurStateClass(4)"));
  // Flag -1 and the unknown state "none" never reach the director, so only four entries are
  // logged.
  run("t_h.setFlag(-1); t_h.clrFlag(-1); t_h.setFlag(3); t_h.clrFlag(3); t_h.gotoState(\"none\"); "
      "t_h.gotoState(\"idle\"); t_h.reset(true); t_h.setFlags(6)");
  EXPECT_EQ(director.log, (AchLog{"set 3", "clr 3", "goto 2", "reset 1"}));
  EXPECT_EQ(i("t_h.getFlags()"), 6);
  EXPECT_FALSE(b("t_h.getFlag(-1)"));
  EXPECT_FALSE(b("t_h.checkCurStateClass(-4)"));

  // Without a director: the bracketed values, and nothing reaches anything.
  ch->dir = nullptr;
  AnimCharHelper bare(ch);
  expose("t_bare", &bare);
  director.log.clear();
  // Without a director, every id lookup and getCurState give -1, getFlags gives 0 and getFlag
  // false.
  EXPECT_EQ(i("t_bare.getFlagId(\"run\")"), -1);
  EXPECT_EQ(i("t_bare.getStateClassId(\"moving\")"), -1);
  EXPECT_EQ(i("t_bare.getNamedRangeId(\"r\")"), -1);
  EXPECT_EQ(i("t_bare.getIrqId(\"step\")"), -1);
  EXPECT_EQ(i("t_bare.getCurState(0)"), -1);
  EXPECT_EQ(i("t_bare.getFlags()"), 0);
  EXPECT_FALSE(b("t_bare.getFlag(3)"));
  run("t_bare.setFlag(-1); t_bare.setFlag(3); t_bare.gotoState(\"idle\"); t_bare.reset(true); t_bare.setFlags(1)");
  EXPECT_TRUE(director.log.empty());
}

TEST_F(AnimCharHelperTest, PhysicalQueriesAnswerConstants)
{
  // A helper with no character at all.
  AnimCharHelper hollow(nullptr);
  expose("t_hollow", &hollow);
  // The helper over a real character and the one over none answer the same constants.
  for (const char *h : {"t_h", "t_hollow"})
  {
    std::string p(h);
    EXPECT_FALSE(b(p + ".checkPhysical()"));
    EXPECT_EQ(f(p + ".getPhysicalPower()"), 0.f);
    EXPECT_EQ(i(p + ".getPhysicalClass()"), -1);
  }
}

TEST_F(AnimCharHelperTest, APairRegisteredTwiceIsRemovedByOneUnregister)
{
  run("t_c <- AnimCharController(); t_i <- t_c.getIrqHandler()");
  run("t_h.registerIrqHandler(5, t_i); t_h.registerIrqHandler(5, t_i)");
  // Each registration is kept, duplicates included.
  EXPECT_EQ(helper->irqRegs.num, 2);
  run("t_h.unregisterIrqHandler(5, t_i)");
  EXPECT_EQ(ch->log, (AchLog{"reg 5", "reg 5", "unreg 5"}));
  // One unregister removes both matching entries from the helper, while the character sees a
  // single unregister call.
  EXPECT_EQ(helper->irqRegs.num, 0);
  delete helper;
  helper = nullptr;
  // Nothing is left registered, so the destructor logs nothing.
  EXPECT_EQ(ch->log.size(), 3u); // the destruction unregistered nothing
}

TEST_F(AnimCharHelperTest, DestructionUnregistersFromTheLastToTheFirst)
{
  run("t_c <- AnimCharController(); t_i <- t_c.getIrqHandler()");
  // A null handler, a negative id and an id only the director receives are not registered.
  run("t_h.registerIrqHandler(1, t_i); t_h.registerIrqHandler(2, null); t_h.registerIrqHandler(-1, t_i); "
      "t_h.registerIrqHandler(0x100000, t_i); t_h.registerIrqHandler(3, t_i)");
  // Only ids 1 and 3 reached the character.
  EXPECT_EQ(ch->log, (AchLog{"reg 1", "reg 3"}));
  // A number where a handler is expected raises this script error instead of registering.
  EXPECT_EQ(err("t_h.registerIrqHandler(1, 5)"), "Incorrect function argument");
  delete helper;
  helper = nullptr;
  // The destructor unregisters in reverse order of registration: 3, then 1.
  EXPECT_EQ(ch->log, (AchLog{"reg 1", "reg 3", "unreg 3", "unreg 1"}));
}

TEST_F(AnimCharHelperTest, IrqFromAScriptHandsTheFloatNotAnAddress)
{
  // The script controller stores its four arguments in a global and returns 7, which the native
  // irq call hands back.
  run("class t_Ctl extends AnimCharController { function irq(id, a, b, v) { ::t_got <- [id, a, b, v]; return 7 } }\n"
      "t_c <- t_Ctl(); t_i <- t_c.getIrqHandler()");
  struct Case
  {
    const char *p3;
    float value;
  } cases[] = {{"0", 0.f}, {"5", 5.f}, {"0x12345678", float(0x12345678)}, {"-2", -2.f}, {"0.5", 0.5f}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(i(std::string("t_i.irq(3, 1, 2, ") + c.p3 + ")"), 7) << c.p3;
    // Packs the first three arguments into one number, 3 * 100 + 1 * 10 + 2 = 312, which fails if
    // their order changes.
    EXPECT_EQ(i("t_got[0] * 100 + t_got[1] * 10 + t_got[2]"), 312) << c.p3;
    EXPECT_EQ(f("t_got[3]"), c.value) << c.p3;
  }
}

TEST_F(AnimCharHelperTest, StaleInstancesFailInsteadOfReachingFreedObjects)
{
  run("t_c <- AnimCharController(); t_i <- t_c.getIrqHandler(); t_h.registerIrqHandler(4, t_i)");
  delete helper;
  helper = nullptr;
  // The script instance outlives the native helper and reports an error instead of reaching it.
  EXPECT_EQ(err("t_h.getFlagId(\"run\")"), "the object is not a class instance");
  // The controller goes as its walker drops it: the script binding first, then the instance.
  ctrl("t_c")->releaseScript();
  run("t_c = null");
  EXPECT_EQ(err("t_i.irq(1, 0, 0, 0)"), "the object is not a class instance");
}

TEST_F(AnimCharHelperTest, SetAnimStartsANodeInTheFifo3)
{
  // A real graph with two fifo3 controllers, so setAnimMorph can name one explicitly.
  animtest::TestGraph g(2);
  g.add("fifo3{ name:t=\"fifo3\"; varname:t=\"st\" }");
  g.add("fifo3{ name:t=\"other\"; varname:t=\"st2\" }");
  int speed = g.graph->addParamId("speed", AnimV20::APT_FLOAT);
  int count = g.graph->addParamId("count", AnimV20::APT_INT);
  ch->graph = g.graph;
  // The character hands out this graph and state until the end of the test clears them.
  ch->state = &g.state();
  g.setTime(1.f);

  // An empty controller name uses the fifo3 named "fifo3"; 1 means the node was started.
  EXPECT_EQ(f("t_h.setAnim(\"A\", \"\")"), 1.f);
  EXPECT_EQ(g.rec("A")->resumed, 1);
  auto *f3 = static_cast<AnimV20::AnimFifo3Ctrl *>(g.node("fifo3"));
  EXPECT_EQ(f3->getState(g.state())->getNode(0), g.node("A"));
  // Missing nodes, and a controller that is no fifo3, start nothing.
  EXPECT_EQ(f("t_h.setAnim(\"missing\", \"\")"), 0.f);
  // "nofifo" names nothing and "A" names a node that is not a fifo3, so both return 0.
  EXPECT_EQ(f("t_h.setAnimMorph(\"B\", \"nofifo\", 0.2)"), 0.f);
  EXPECT_EQ(f("t_h.setAnimMorph(\"B\", \"A\", 0.2)"), 0.f);
  EXPECT_EQ(g.rec("B")->resumed, 0);
  EXPECT_EQ(f("t_h.setAnimMorph(\"B\", \"other\", 0.2)"), 1.f);
  EXPECT_EQ(g.rec("B")->resumed, 1);

  // Parameters by kind.
  EXPECT_EQ(i("t_h.getRealParamId(\"speed\")"), speed);
  // A lookup by the wrong kind misses, so the float parameter "speed" is not found as an int.
  EXPECT_EQ(i("t_h.getIntParamId(\"speed\")"), -1);
  EXPECT_EQ(i("t_h.getIntParamId(\"count\")"), count);
  EXPECT_EQ(i("t_h.getRealParamId(\"nothing\")"), -1);
  run("t_h.setRealParam(" + std::to_string(speed) + ", 2.5); t_h.setIntParam(" + std::to_string(count) + ", 7)");
  EXPECT_EQ(g.state().getParam(speed), 2.5f);
  EXPECT_EQ(i("t_h.getIntParam(" + std::to_string(count) + ")"), 7);
  // A write of the wrong kind changes nothing.
  run("t_h.setIntParam(" + std::to_string(speed) + ", 9); t_h.setRealParam(" + std::to_string(count) + ", 1.5)");
  EXPECT_EQ(g.state().getParam(speed), 2.5f);
  EXPECT_EQ(g.state().getParamInt(count), 7);
  // An invalid id reads as 0.
  EXPECT_EQ(i("t_h.getIntParam(-1)"), 0);
  // The graph is local to this test, so the character must stop pointing at it before TearDown
  // destroys the character.
  ch->graph = nullptr;
  ch->state = nullptr;
}

TEST_F(AnimCharHelperTest, ScalingBracket)
{
  // Before the bracket nothing is gathered.
  run("t_h.applyScale(\"a\", Point3(2, 2, 2)); t_h.setAxisSwitch(\"b\", \"zyx\")");
  // Outside the bracket no scale table exists yet.
  EXPECT_EQ(helper->nodeScale.num, 0);
  run("t_h.startScaling()");
  // startScaling sizes the table to the four nodes of the tree.
  ASSERT_EQ(helper->nodeScale.num, 4);
  int a = ch->getNodeTree()->findNodeIndex("a"), bn = ch->getNodeTree()->findNodeIndex("b"),
      c = ch->getNodeTree()->findNodeIndex("c");
  // "zyx" swaps the x and z columns of b's axis matrix; "zy" on c leaves it as it was, and an
  // unknown node is ignored.
  run("t_h.setAxisSwitch(\"b\", \"zyx\"); t_h.setAxisSwitch(\"c\", \"zy\"); t_h.setAxisSwitch(\"nope\", \"xyz\")");
  const TMatrix &m = helper->nodeAxisTm[bn];
  EXPECT_TRUE(ach_near(m.getcol(0), Point3(0, 0, 1)));
  EXPECT_TRUE(ach_near(m.getcol(1), Point3(0, 1, 0)));
  EXPECT_TRUE(ach_near(m.getcol(2), Point3(1, 0, 0)));
  EXPECT_TRUE(ach_near(helper->nodeAxisTm[c].getcol(0), Point3(1, 0, 0))); // two letters: unchanged

  // Scaling a by 2 multiplies a by 2 and its children b and c by the inverse, 0.5.
  run("t_h.applyScale(\"a\", Point3(2, 2, 2))");
  EXPECT_TRUE(ach_near(helper->nodeScale[a], Point3(2, 2, 2)));
  EXPECT_TRUE(ach_near(helper->nodeScale[c], Point3(0.5f, 0.5f, 0.5f)));
  EXPECT_TRUE(ach_near(helper->nodeScale[bn], Point3(0.5f, 0.5f, 0.5f))); // z, y, x of the inverse, all 0.5
  // Scales accumulate: a is (2,2,2) times (2,4,8) = (4,8,16); c gains the inverse
  // (0.5,0.25,0.125), giving (0.25,0.125,0.0625); b gets that inverse reordered z, y, x, giving
  // (0.0625,0.125,0.25).
  run("t_h.applyScale(\"a\", Point3(2, 4, 8))");
  EXPECT_TRUE(ach_near(helper->nodeScale[a], Point3(4, 8, 16)));
  EXPECT_TRUE(ach_near(helper->nodeScale[c], Point3(0.25f, 0.125f, 0.0625f)));
  EXPECT_TRUE(ach_near(helper->nodeScale[bn], Point3(0.0625f, 0.125f, 0.25f))); // the switched axes
  // b has no children, so scaling its tree by 3 changes only b: (0.0625,0.125,0.25) becomes
  // (0.1875,0.375,0.75).
  run("t_h.applyScaleToTree(\"b\", Point3(3, 3, 3)); t_h.applyPostScale(\"c\", Point3(1, 2, 3))");
  EXPECT_TRUE(ach_near(helper->nodeScale[bn], Point3(0.1875f, 0.375f, 0.75f)));
  EXPECT_TRUE(ach_near(helper->nodePostScale[c], Point3(1, 2, 3)));

  // endScaling hands both tables to the character and closes the bracket.
  run("t_h.endScaling()");
  ASSERT_EQ(ch->scales.size(), 4u);
  EXPECT_TRUE(ach_near(ch->scales[a], Point3(4, 8, 16)));
  EXPECT_TRUE(ach_near(ch->postScales[c], Point3(1, 2, 3)));
  EXPECT_FALSE(helper->scalingActive);
  run("t_h.applyScale(\"a\", Point3(2, 2, 2))"); // after the bracket: nothing
  EXPECT_TRUE(ach_near(helper->nodeScale[a], Point3(4, 8, 16)));
}

TEST_F(AnimCharHelperTest, AHelperWithoutCharacterAnswersItsBracketedValues)
{
  AnimCharHelper hollow(nullptr);
  expose("t_hollow", &hollow);
  run("t_c <- AnimCharController(); t_i <- t_c.getIrqHandler()");
  EXPECT_EQ(i("t_hollow.getRealParamId(\"speed\")"), -1);
  EXPECT_EQ(i("t_hollow.getIntParam(0)"), 0);
  EXPECT_EQ(f("t_hollow.setAnim(\"A\", \"\")"), 0.f);
  EXPECT_FALSE(b("t_hollow.isGraphEnabled()"));
  // Each call on a helper without a character runs without a script error and changes nothing.
  run("t_hollow.registerIrqHandler(1, t_i); t_hollow.unregisterIrqHandler(1, t_i); t_hollow.enableGraph(false); "
      "t_hollow.setRealParam(0, 1.0); t_hollow.setIntParam(0, 1); t_hollow.replaceModel(\"x\"); "
      "t_hollow.startScaling(); t_hollow.applyScale(\"a\", Point3(2, 2, 2)); t_hollow.endScaling()");
  EXPECT_EQ(hollow.irqRegs.num, 0);
  EXPECT_FALSE(hollow.scalingActive);
  // A helper's script class makes no native object.
  run("t_made <- AnimCharHelper()");
  // Any error will do; the point is that the call fails.
  EXPECT_NE(err("t_made.getFlagId(\"run\")"), "");
}

TEST_F(AnimCharHelperTest, GraphSwitchAndModelOfAnUnknownResource)
{
  run("t_h.enableGraph(false)");
  EXPECT_FALSE(ch->isGraphEnabled());
  EXPECT_FALSE(b("t_h.isGraphEnabled()"));
  run("t_h.enableGraph(true)");
  EXPECT_TRUE(b("t_h.isGraphEnabled()"));
  // A name with no resource leaves the character without a scene resource.
  run("t_h.replaceModel(\"no_such_model\")");
  EXPECT_EQ(ch->getSceneResource(), nullptr);
}

// A resource of another class is never handed to the character as its model.
TEST_F(WalkerCreateTest, ReplaceModelTakesOnlyModels)
{
  // A character of its own, since this fixture has no helper.
  AchChar *c = new AchChar;
  AnimCharHelper h(c);
  h.replaceModel("hero_char"); // a Character resource
  // A null name is also refused.
  h.replaceModel(nullptr);
  EXPECT_EQ(c->getSceneResource(), nullptr);
  // Ended with destroy, the same way AnimCharHelperTest ends its character.
  c->destroy();
}
