/*
 * Tests native and script AI behaviours: the base behaviour's defaults, root behaviours built
 * through the script function create_script_bhv, parent–child trees, and how errors surface. The
 * fixture makes a recording controller per test and runs a script whose behaviour classes log
 * every hook into the script array t_log. takeLog drains that array between steps, so each
 * expectation sees only the entries made since the last drain. Where a test takes a native pointer
 * out of a script variable, it drops its own reference with delRef after use.
 */
#include "aiTestUtil.h"

namespace
{
// A native behaviour that logs its destruction.
class AiLoggedBhv : public AIBhv
{
public:
  std::string tag;
  std::vector<std::string> *log;
  AiLoggedBhv(std::string t, std::vector<std::string> *l) : tag(std::move(t)), log(l) {}
  // Appending the tag on destruction lets the shared log record the order in which a tree is torn
  // down.
  ~AiLoggedBhv() override { log->push_back(tag); }
};

// t_Named logs each hook with its tag, t_Bare sets getPriority to null so the native default
// answers, and t_Root builds a two-level tree in its constructor; create_script_bhv logs each
// requested name and returns a number or throws for the names "number" and "fail".
const char *const AI_BHV_SCRIPT = R"(
t_log <- [];
class t_Named extends AIScriptBhv {
  tag = null;
  constructor(ctrl, t) { AIScriptBhv.constructor(ctrl); tag = t; }
  function getName() { return "named " + tag; }
  function getPriority() { return 2; }
  function updateActive(dt) { ::t_log.append(tag + " active " + dt); }
  function updateInactive(dt) { ::t_log.append(tag + " inactive " + dt); }
  function onBegin() { ::t_log.append(tag + " begin"); }
  function onEnd() { ::t_log.append(tag + " end"); }
  function init() { ::t_log.append(tag + " init"); }
}
class t_Bare extends AIScriptBhv {
  getPriority = null;
}
class t_Root extends AIScriptBhv {
  constructor(ctrl) {
    AIScriptBhv.constructor(ctrl);
    local a = t_Named(ctrl, "a"), b = t_Named(ctrl, "b");
    a.storeChildrenRefs([t_Named(ctrl, "a1"), t_Named(ctrl, "a2")]);
    storeChildrenRefs([a, b]);
  }
}
function create_script_bhv(name, ctrl) {
  ::t_log.append("create " + name);
  if (name == "tree") return t_Root(ctrl);
  if (name == "bare") return t_Bare(ctrl);
  if (name == "number") return 5;
  if (name == "fail") throw "no such behaviour";
  return t_Named(ctrl, name);
}
)";
} // namespace

class AiBhvTest : public AiScriptTest
{
protected:
  RefPtr<AiTestController> ctrl;

  void SetUp() override
  {
    AiScriptTest::SetUp();
    // A fresh controller for every test; the RefPtr is released in TearDown before the script host
    // goes down.
    ctrl = new AiTestController;
    run(AI_BHV_SCRIPT);
  }
  void TearDown() override
  {
    run("t_log = []");
    ctrl.release();
    AiScriptTest::TearDown();
  }
  // Converts every t_Log element to a string in order, then empties the array so the next call
  // returns only newer entries.
  static std::vector<std::string> takeLog()
  {
    std::vector<std::string> out;
    SquirrelRef log = eval("t_log");
    for (int k = 0; k < log.len(); k++)
      out.push_back(log.getValue(k).toString());
    run("t_log = []");
    return out;
  }
  // Publishes the controller as the root slot t_ctrl so script code can pass it to behaviour
  // constructors; the stack is left as it was.
  void setCtrl()
  {
    sq_push_ai_controller(vm(), ctrl.get());
    SquirrelVM::getRootTable().setValue("t_ctrl", sq_get_stack_object(vm(), -1));
    sq_pop(vm(), 1);
  }
  static int childCount(AIBhv *b) { return b->children.num; }
};

TEST_F(AiBhvTest, NativeDefaults)
{
  // A plain behaviour starts with one reference, priority 0, no name and no owner, and drawDebug
  // is callable on it.
  AIBhv *plain = new AIBhv;
  EXPECT_EQ(plain->getRefCount(), 1);
  EXPECT_EQ(plain->getPriority(), 0.f);
  EXPECT_EQ(plain->getName(), nullptr);
  EXPECT_EQ(plain->owner, nullptr);
  EXPECT_EQ(plain->getRuntimeClass(), &ai_bhv_class_desc);
  plain->drawDebug();
  plain->delRef();
  // The class record found by name creates the same kind of object, also with one reference and no
  // owner.
  const RuntimeClassDesc *d = find_runtime_class("AIBhv");
  ASSERT_EQ(d, &ai_bhv_class_desc);
  EXPECT_EQ(d->parent, &zruntime_object_class_desc);
  AIBhv *made = static_cast<AIBhv *>((ZRuntimeObject *)d->create());
  EXPECT_EQ(made->getRefCount(), 1);
  EXPECT_EQ(made->owner, nullptr);
  made->delRef();
}

TEST_F(AiBhvTest, RootCallsBoundMethodsAndAnswersDefaults)
{
  // The root comes from the script factory with its owner set to the controller and one reference.
  AIBhv *root = create_root_bhv("walk", ctrl.get());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->owner, ctrl.get());
  EXPECT_EQ(root->getRefCount(), 1);
  EXPECT_STREQ(root->getName(), "named walk");
  EXPECT_EQ(root->getPriority(), 2.f);
  // Each native hook runs the script method of the same name, so the log follows the call order
  // exactly, after the factory's "create walk".
  root->init(nullptr);
  root->updateActive(0.25f);
  root->updateInactive(0.5f);
  root->onBegin();
  root->onEnd();
  EXPECT_THAT(takeLog(), ::testing::ElementsAre("create walk", "walk init", "walk active 0.25", "walk inactive 0.5",
                           "walk begin", "walk end"));
  ref_ptr_release(root);

  AIBhv *bare = create_root_bhv("bare", ctrl.get());
  ASSERT_NE(bare, nullptr);
  // Without script overrides the native side answers "AIScriptBhv" and priority 1, and the hooks
  // add nothing to the log.
  EXPECT_STREQ(bare->getName(), "AIScriptBhv");
  EXPECT_EQ(bare->getPriority(), 1.f);
  bare->init(nullptr);
  bare->updateActive(0.03f);
  bare->onBegin();
  EXPECT_THAT(takeLog(), ::testing::ElementsAre("create bare"));
  bare->delRef();
}

TEST_F(AiBhvTest, MethodsAreBoundAtConstruction)
{
  setCtrl();
  // The script call sees the replaced method (7) while the native call still gets the default 1,
  // because methods are bound when the instance is constructed.
  run("t_b <- t_Bare(t_ctrl); t_b.getPriority = function() { return 7; }");
  EXPECT_EQ(i("t_b.getPriority()"), 7);
  AIScriptBhv *bhv = native<AIScriptBhv>("t_b");
  ASSERT_NE(bhv, nullptr);
  EXPECT_EQ(bhv->getPriority(), 1.f);
  // a new instance of the controller's class each time, referring to the same controller
  EXPECT_EQ(native<AIController>("t_b.getAIController()"), ctrl.get());
  run("t_b = null");
  bhv->delRef();
}

TEST_F(AiBhvTest, ReleasingTheRootDestroysTheTreeDepthFirst)
{
  std::vector<std::string> log;
  // Tree: root over a and b, a over a1 and a2, b over b1.
  AIBhv *root = new AiLoggedBhv("root", &log);
  AIBhv *a = new AiLoggedBhv("a", &log), *b = new AiLoggedBhv("b", &log);
  AIBhv *a1 = new AiLoggedBhv("a1", &log), *a2 = new AiLoggedBhv("a2", &log), *b1 = new AiLoggedBhv("b1", &log);
  AIBhv *al[] = {a1, a2}, *bl[] = {b1}, *rl[] = {a, b};
  ASSERT_TRUE(a->storeChildren(al, 2));
  ASSERT_TRUE(b->storeChildren(bl, 1));
  ASSERT_TRUE(root->storeChildren(rl, 2));
  // Storing a child does not add a reference: a still has only its own.
  EXPECT_EQ(a->getRefCount(), 1);
  ref_ptr_release(root);
  // Each parent is destroyed before its children, in child order, giving a depth-first log.
  EXPECT_THAT(log, ::testing::ElementsAre("root", "a", "a1", "a2", "b", "b1"));
}

TEST_F(AiBhvTest, ScriptTreeGoesWithItsRoot)
{
  AIBhv *root = create_root_bhv("tree", ctrl.get());
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(childCount(root), 2);
  EXPECT_STREQ(root->children[0]->getName(), "named a");
  EXPECT_STREQ(root->children[1]->getName(), "named b");
  ASSERT_EQ(childCount(root->children[0]), 2);
  EXPECT_STREQ(root->children[0]->children[1]->getName(), "named a2");
  EXPECT_EQ(root->children[0]->parent, root);
  // Keep a script handle on a grandchild: it dies with the tree and then refuses calls.
  root->children[0]->children[0]->updateActive(1.f);
  // The a1 script instance is kept in the root slot t_a1 so the handle outlives the tree.
  AIScriptBhv *a1 = static_cast<AIScriptBhv *>(root->children[0]->children[0]);
  SquirrelVM::getRootTable().setValue("t_a1", a1->instance);
  EXPECT_EQ(s("t_a1.tag"), "a1");
  ref_ptr_release(root);
  // After the release the handle has no native behaviour, so native methods fail with "not a class
  // instance".
  EXPECT_EQ(native<AIScriptBhv>("t_a1"), nullptr);
  EXPECT_EQ(err("t_a1.storeChildrenRefs([])"), "the object is not a class instance");
  EXPECT_EQ(err("t_a1.getAIController()"), "the object is not a class instance");
  EXPECT_EQ(s("t_a1.getName()"), "named a1"); // script methods still run: only the native side is gone
}

TEST_F(AiBhvTest, StoringChildren)
{
  setCtrl();
  run("t_p <- t_Named(t_ctrl, \"p\"); t_x <- t_Named(t_ctrl, \"x\"); t_y <- t_Named(t_ctrl, \"y\");"
      "t_z <- t_Named(t_ctrl, \"z\"); t_q <- t_Named(t_ctrl, \"q\")");
  AIScriptBhv *p = native<AIScriptBhv>("t_p"), *x = native<AIScriptBhv>("t_x"), *y = native<AIScriptBhv>("t_y"),
              *z = native<AIScriptBhv>("t_z"), *q = native<AIScriptBhv>("t_q");
  // An empty list is accepted and leaves no children.
  run("t_p.storeChildrenRefs([])");
  EXPECT_EQ(childCount(p), 0);
  run("t_p.storeChildrenRefs([t_x, t_y])");
  ASSERT_EQ(childCount(p), 2);
  EXPECT_EQ(x->parent, p);
  // x stays at one reference after being stored under p.
  EXPECT_EQ(x->getRefCount(), 1);

  struct Case
  {
    const char *call;
  } refused[] = {
    {"t_q.storeChildrenRefs([t_x])"},      // x has a parent
    {"t_p.storeChildrenRefs([t_z, t_z])"}, // twice in one list
    {"t_p.storeChildrenRefs([t_p])"},      // itself
    {"t_x.storeChildrenRefs([t_p])"},      // its ancestor
    {"t_p.storeChildrenRefs(1)"},
    {"t_p.storeChildrenRefs(null)"},
  };
  // Every refused call reports "Incorrect function argument" and leaves p's and q's child lists
  // unchanged.
  for (const Case &c : refused)
  {
    EXPECT_EQ(err(c.call), "Incorrect function argument") << c.call;
    EXPECT_EQ(childCount(p), 2) << c.call;
    EXPECT_EQ(p->children[0], x) << c.call;
    EXPECT_EQ(childCount(q), 0) << c.call;
  }
  // z, refused as a duplicate, was not attached.
  EXPECT_EQ(z->parent, nullptr);

  // Again: y is kept, z is taken, x is dropped and released.
  run("t_p.storeChildrenRefs([t_z, t_y])");
  // The new list replaces the old in the given order; x, no longer a child, is released, so its
  // script handle lost its native side.
  ASSERT_EQ(childCount(p), 2);
  EXPECT_EQ(p->children[0], z);
  EXPECT_EQ(p->children[1], y);
  EXPECT_EQ(y->getRefCount(), 1);
  EXPECT_EQ(native<AIScriptBhv>("t_x"), nullptr);
  EXPECT_EQ(err("t_x.getAIController()"), "the object is not a class instance");
  // As an element it is no behaviour any more.
  EXPECT_SQ_FATAL_MSG(run("t_q.storeChildrenRefs([t_x])"), "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");

  // A controller's root cannot be stored below anything.
  AIBhv *root = create_root_bhv("r", ctrl.get());
  ASSERT_NE(root, nullptr);
  SquirrelVM::getRootTable().setValue("t_r", static_cast<AIScriptBhv *>(root)->instance);
  EXPECT_EQ(err("t_q.storeChildrenRefs([t_r])"), "Incorrect function argument");
  root->delRef();
  run("t_p = null; t_y = null; t_z = null");
  p->delRef();
  q->delRef();
}

TEST_F(AiBhvTest, RootFailures)
{
  // A factory that throws makes create_root_bhv return nullptr.
  EXPECT_EQ(create_root_bhv("fail", ctrl.get()), nullptr);
  run("delete ::getroottable().create_script_bhv");
  // With the factory deleted the call fails with nullptr, leaves the stack height unchanged and
  // leaves the lookup error readable through sq_getlasterror.
  int top = sq_gettop(vm());
  EXPECT_EQ(create_root_bhv("walk", ctrl.get()), nullptr);
  EXPECT_EQ(sq_gettop(vm()), top);
  sq_getlasterror(vm());
  EXPECT_STREQ(sq_get_stack_object(vm(), -1).toString(), "the index doesn't exist");
  sq_pop(vm(), 1);
  run("function create_script_bhv(name, ctrl) { return name == \"number\" ? 5 : t_Named(ctrl, name); }");
  // A factory returning a number is fatal rather than a nullptr result.
  EXPECT_SQ_FATAL_MSG(create_root_bhv("number", ctrl.get()), "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
}

TEST_F(AiBhvTest, ConstructorArguments)
{
  setCtrl();
  // AIScriptBhv can be built directly with a controller, which becomes its owner.
  run("t_u <- AIScriptBhv(t_ctrl)");
  AIScriptBhv *u = native<AIScriptBhv>("t_u");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->owner, ctrl.get());
  run("t_u = null");
  u->delRef();
  // A wrong argument type or a missing argument is fatal, as is a non-behaviour element in
  // storeChildrenRefs.
  EXPECT_SQ_FATAL_MSG(run("AIScriptBhv(Point3())"), "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
  EXPECT_SQ_FATAL_MSG(run("AIScriptBhv()"), "Invalid param count 1");
  EXPECT_SQ_FATAL_MSG(run("AIScriptBhv(t_ctrl).storeChildrenRefs([1])"),
    "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
}

TEST_F(AiBhvTest, AFailingScriptMethodIsFatal)
{
  run("class t_Broken extends AIScriptBhv { function updateActive(dt) { throw \"broken\"; } }"
      "function create_script_bhv(name, ctrl) { return t_Broken(ctrl); }");
  // The broken method is only reached through the native updateActive call, where the failing
  // script call is fatal.
  AIBhv *bhv = create_root_bhv("x", ctrl.get());
  ASSERT_NE(bhv, nullptr);
  EXPECT_SQ_FATAL_MSG(bhv->updateActive(0.03f), "exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))");
  bhv->delRef();
}
