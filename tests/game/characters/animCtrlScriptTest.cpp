/*
 * Checks the animation controllers as the class registry and the Squirrel host see them. It covers
 * the five records in registration order under their parents, and script construction with member
 * defaults and writes that reach the native object. It also covers argument checks on the bound
 * methods, script subclasses whose overrides are or are not reached, and controllers pushed from
 * native code as fresh instances that go stale with the native object. Fixture tests build rigs
 * and recording walkers through AnimCtrlTest, make a controller by script and init it with attach,
 * then drive it from both sides.
 */
#include "animCtrlTestUtil.h"

// The controllers' class records and script classes on the real host: constructors, members,
// methods, argument checks and the checked instances scripts are handed.
namespace
{
TEST(AnimCtrlRecords, RegisteredInOrderUnderTheirParents)
{
  const char *names[] = {"BaseWalkerAnimCtrl", "BaseEnemyAnimCtrl", "DepressorAnimCtrl", "FlyingDummyAnimCtrl",
    "FlyingEnemyAnimCtrl"};
  // prev holds the registry index of the previous name, so EXPECT_GT requires the names to appear
  // in the listed order, e.g. BaseEnemyAnimCtrl somewhere after BaseWalkerAnimCtrl.
  int prev = -1;
  for (const char *n : names)
  {
    const RuntimeClassDesc *d = find_runtime_class(n);
    ASSERT_NE(d, nullptr) << n;
    int at = -1;
    // Linear scan for the record's index; a name not found leaves at at -1, which then fails the
    // order check.
    for (int i = 0; i < runtime_class_count(); i++)
      if (runtime_class_at(i) == d)
        at = i;
    EXPECT_GT(at, prev) << n;
    prev = at;
    EXPECT_EQ(d->flags, 1) << n;
  }
  EXPECT_EQ(find_runtime_class("BaseWalkerAnimCtrl")->parent, &anim_char_controller_class_desc);
  EXPECT_EQ(find_runtime_class("DepressorAnimCtrl")->parent, &base_enemy_anim_ctrl_class_desc);
  // FlyingEnemyAnimCtrl hangs off BaseWalkerAnimCtrl, not the enemy branch, which is why the
  // Depressor below is not one of its objects.
  EXPECT_EQ(find_runtime_class("FlyingEnemyAnimCtrl")->parent, &base_walker_anim_ctrl_class_desc);
  EXPECT_EQ(find_runtime_class("FlyingDummyAnimCtrl")->size, int(sizeof(FlyingDummyAnimCtrl)));
  // made by name: the class's own object
  RefPtr<ZRuntimeObject> o((ZRuntimeObject *)find_runtime_class("DepressorAnimCtrl")->create());
  ASSERT_NE(o.get(), nullptr);
  EXPECT_TRUE(is_object_of_class(o.get(), &base_enemy_anim_ctrl_class_desc));
  EXPECT_TRUE(is_object_of_class(o.get(), &anim_char_controller_class_desc));
  EXPECT_FALSE(is_object_of_class(o.get(), &flying_enemy_anim_ctrl_class_desc));
  // The object passes the class tests for its own branch, yet the name it reports is expected to
  // be the base AnimCharController.
  EXPECT_STREQ(o->getClassName(), "AnimCharController");
}

using AnimCtrlScriptTest = AnimCtrlTest;

TEST_F(AnimCtrlScriptTest, ClassesAndMemberDefaults)
{
  // Script inheritance is checked separately from the native records: an enemy controller is a
  // walker controller, but a flying dummy is not an enemy controller.
  EXPECT_TRUE(b("::BaseEnemyAnimCtrl() instanceof ::BaseWalkerAnimCtrl"));
  EXPECT_TRUE(b("::DepressorAnimCtrl() instanceof ::BaseEnemyAnimCtrl"));
  EXPECT_TRUE(b("::FlyingEnemyAnimCtrl() instanceof ::AnimCharController"));
  EXPECT_FALSE(b("::FlyingDummyAnimCtrl() instanceof ::BaseEnemyAnimCtrl"));
  // One controller of each kind kept in root slots for the default and write checks below.
  run("::t_e <- ::BaseEnemyAnimCtrl(); ::t_d <- ::FlyingDummyAnimCtrl(); ::t_f <- ::FlyingEnemyAnimCtrl()");
  EXPECT_EQ(f("t_e.turnSpeed"), 640.f);
  EXPECT_EQ(f("t_e.attackTurnSpeed"), 640.f);
  EXPECT_EQ(f("t_e.jumpAttackVelH"), 6.f);
  EXPECT_EQ(f("t_e.jumpAttackVelV"), 2.f);
  EXPECT_EQ(i("t_e.attackIndex"), 0);
  EXPECT_FALSE(b("t_e.useHitFallOnly"));
  EXPECT_EQ(f("t_d.flySpeed"), 3.f);
  EXPECT_EQ(f("t_d.rushAttackSpeed"), 10.f);
  EXPECT_EQ(f("t_d.rushAttackLength"), 1.f);
  EXPECT_EQ(f("t_d.hitTremorAmp"), 0.5f);
  EXPECT_FALSE(b("t_d.isDead"));
  // The flying enemy's attackTurnSpeed starts at 0, unlike the 640 of the enemy controller.
  EXPECT_EQ(f("t_f.attackTurnSpeed"), 0.f);
  EXPECT_EQ(f("t_f.flyVelK"), 1.f);
  // The integer 7 is assigned to a float member and 2.5 to curSpeed; both must land in the native
  // fields read below.
  run("t_e.attackIndex = 3; t_e.useHitFallOnly = true; t_d.curSpeed = 2.5; t_f.jumpAttackVelV = 7");
  EXPECT_EQ(native<BaseEnemyAnimCtrl>("t_e")->attackIndex, 3);
  EXPECT_TRUE(native<BaseEnemyAnimCtrl>("t_e")->useHitFallOnly);
  EXPECT_EQ(native<FlyingDummyAnimCtrl>("t_d")->curSpeed, 2.5f);
  EXPECT_EQ(native<FlyingEnemyAnimCtrl>("t_f")->jumpAttackVelV, 7.f);
  // members of another class are not there
  EXPECT_NE(err("t_d.jumpAttackVelH"), "");
  // a constructed controller belongs to its instance
  EXPECT_EQ(native<BaseEnemyAnimCtrl>("t_e")->getRefCount(), 1);
}

TEST_F(AnimCtrlScriptTest, WrongArgumentsAreRefused)
{
  // The rig's character runs the lizardman graph with its director; attach hands the walker and
  // that character to the controller through init.
  AcRig *r = rig("lizardman", "lizardman_animchar_animgraph");
  AcWalker *w = walker();
  attach<BaseEnemyAnimCtrl>("t_c", "::BaseEnemyAnimCtrl()", w, r);
  // Each call has one argument of the wrong kind (a number for a name, null for an anim, a string
  // for a class or value, null for a state), and each must fail with the same message.
  for (const char *call : {"t_c.registerIrq(1)", "t_c.setAnim(null)", "t_c.checkClass(\"x\")",
         "t_c.setState(0, \"x\")", "t_c.setState(null, 1)"})
    EXPECT_EQ(err(call), "Incorrect function argument") << call;
  // Called with a plain table as this, the method refuses with a different message than a bad
  // argument.
  EXPECT_EQ(err("::BaseWalkerAnimCtrl.registerIrq.call({}, \"x\")"), "the object is not a class instance");
  // Known irq names give the director's id, unknown ones give -1.
  EXPECT_EQ(i("t_c.registerIrq(\"attack1\")"), r->d->getIrqId("attack1"));
  EXPECT_EQ(i("t_c.registerIrq(\"no_irq\")"), -1);
  // The value 2.2 reaches the graph parameter hit_id as 2, the int part.
  run("t_c.setState(ANIM_STATE_HIT, 2.2)");
  EXPECT_EQ(r->intParam("hit_id"), 2);
  // checkClass answers from the character's current state: false until the director enters hit.
  EXPECT_FALSE(b("t_c.checkClass(ANIM_CLASS_HIT)"));
  r->enter("hit");
  EXPECT_TRUE(b("t_c.checkClass(ANIM_CLASS_HIT)"));
  // Advancing one second ends the cross-fade, so setAirHitAnim leaves hit_fall as the first node
  // of fifo3.
  r->settle();
  run("t_c.setAirHitAnim()");
  EXPECT_EQ(r->fifo3()->getNode(0), r->node("hit_fall"));
}

TEST_F(AnimCtrlScriptTest, ScriptSubclassesKeepPostinitIrqAndShootDir)
{
  AcRig *r = rig("lizardman", "lizardman_animchar_animgraph");
  AcWalker *w = walker();
  run("class ::TWalkerCtrl extends ::BaseWalkerAnimCtrl {\n"
      "  function postinit(h) { ::t_log.append(\"postinit \" + h.getFlagId(\"k_run\")) }\n"
      "  function irq(id, a, b, v) { ::t_log.append(\"irq \" + id); return 5 }\n"
      "  function update(dt, n, st, inp) { ::t_log.append(\"update\") }\n"
      "}\n"
      "class ::TEnemyCtrl extends ::BaseEnemyAnimCtrl {\n"
      "  function postinit(h) { ::t_log.append(\"enemy postinit\") }\n"
      "  function update(dt, n, st, inp) { ::t_log.append(\"never\") }\n"
      "  function checkClass(k) { return true }\n"
      "}");
  // attach runs init, which is when the script postinit logs the k_run flag id.
  auto *wc = attach<BaseWalkerAnimCtrl>("t_w", "::TWalkerCtrl()", w, r);
  ASSERT_NE(wc, nullptr);
  // Registering first makes the fired cast_attack reach the script irq with this id.
  int id = i("t_w.registerIrq(\"cast_attack\")");
  r->fire("cast_attack");
  AnimCharState st;
  TpsHeroInput in;
  // The native update calls the script update; the velocity afterwards stays zero.
  wc->update(0.1f, 0, st, in);
  EXPECT_P3_EQ(wc->getVelocity(st), Point3(0, 0, 0));
  // Expected order: postinit at attach, irq at fire, update last.
  EXPECT_EQ(scriptLog(), std::vector<std::string>({"postinit " + std::to_string(r->flag("k_run")),
                           "irq " + std::to_string(id), "update"}));
  // A second walker gives the enemy controller its own humanoid on the same rig.
  AcWalker *w2 = walker();
  run("::t_log.clear()");
  auto *ec = attach<BaseEnemyAnimCtrl>("t_e", "::TEnemyCtrl()", w2, r);
  ASSERT_NE(ec, nullptr);
  ec->update(0.1f, 0, st, in);
  // The script override would answer true, but the native call answers false; its update override
  // is never logged either.
  EXPECT_FALSE(ec->checkClass(ANIM_CLASS_HIT)) << "answered natively";
  EXPECT_EQ(scriptLog(), std::vector<std::string>({"enemy postinit"}));
}

TEST_F(AnimCtrlScriptTest, PushedControllersAreCheckedReferences)
{
  AcRig *r = rig("lizardman", "lizardman_animchar_animgraph");
  AcWalker *w = walker();
  auto *c = attach<BaseEnemyAnimCtrl>("t_c", "::BaseEnemyAnimCtrl()", w, r);
  ASSERT_NE(c, nullptr);
  // The walker's script instance is left on the stack, stored as root slot t_w, then popped to
  // keep the stack balanced.
  w->pushToScript(vm());
  SquirrelVM::getRootTable().setValue("t_w", sq_get_stack_object(vm(), -1));
  sq_pop(vm(), 1);
  run("::t_pushed <- ::t_w.getAnimController(); ::t_helper <- ::t_w.getAnimHelper()");
  EXPECT_TRUE(b("t_pushed instanceof ::BaseEnemyAnimCtrl"));
  EXPECT_FALSE(b("t_pushed == t_c")) << "a new instance";
  // A new script instance, but it wraps the same native controller c.
  EXPECT_EQ(native<BaseEnemyAnimCtrl>("t_pushed"), c);
  EXPECT_EQ(c->getRefCount(), 2) << "the constructed instance and the walker; the pushed one holds none";
  run("t_pushed.turnSpeed = 12");
  EXPECT_EQ(c->turnSpeed, 12.f);
  // the controller goes with its walker and its instance: the pushed one and the helper go stale
  walkers.clear();
  w->animChar = nullptr;
  w->delRef();
  run("::t_c = null");
  // With the native controller gone, the pushed instance unwraps to null at both class levels and
  // every access fails.
  EXPECT_EQ(native<BaseEnemyAnimCtrl>("t_pushed"), nullptr);
  EXPECT_EQ(native<AnimCharController>("t_pushed"), nullptr);
  EXPECT_NE(err("t_pushed.turnSpeed"), "");
  EXPECT_NE(err("t_pushed.turnSpeed = 1"), "");
  for (const char *call : {"t_pushed.setAirHitAnim()", "t_pushed.registerIrq(\"hit\")",
         "t_pushed.checkClass(1)", "t_pushed.getIrqHandler()", "t_helper.getFlags()"})
    EXPECT_EQ(err(call), "the object is not a class instance") << call;
}

TEST_F(AnimCtrlScriptTest, PushesNameTheirClass)
{
  // keep holds the only lasting reference to each; the base walker controller is expected to
  // appear in script as AnimCharController.
  RefPtr<AnimCharController> keep[] = {new BaseWalkerAnimCtrl, new BaseEnemyAnimCtrl, new DepressorAnimCtrl,
    new FlyingDummyAnimCtrl, new FlyingEnemyAnimCtrl};
  const char *classes[] = {"AnimCharController", "BaseEnemyAnimCtrl", "DepressorAnimCtrl", "FlyingDummyAnimCtrl",
    "FlyingEnemyAnimCtrl"};
  for (int k = 0; k < 5; k++)
  {
    keep[k]->pushToScript(vm());
    // t_p is overwritten on each pass, so only the current push is tested.
    SquirrelVM::getRootTable().setValue("t_p", sq_get_stack_object(vm(), -1));
    sq_pop(vm(), 1);
    EXPECT_TRUE(b(std::string("t_p instanceof ::") + classes[k])) << classes[k];
    // A count of 1 means the pushed instance added no reference beyond keep's.
    EXPECT_EQ(keep[k]->getRefCount(), 1) << classes[k];
  }
}

TEST_F(AnimCtrlScriptTest, APushWithoutItsClassIsFatal)
{
  // Each case gives the class tag whose registry slot is removed, the class name expected in the
  // message, and a maker for a controller of that class.
  const struct
  {
    SQUserPointer tag;
    const char *cls;
    AnimCharController *(*make)();
  } cases[] = {
    {SqClassTag<AnimCharController>::tag(), "AnimCharController", [] { return (AnimCharController *)new BaseWalkerAnimCtrl; }},
    {SqClassTag<BaseEnemyAnimCtrl>::tag(), "BaseEnemyAnimCtrl", [] { return (AnimCharController *)new BaseEnemyAnimCtrl; }},
    {SqClassTag<DepressorAnimCtrl>::tag(), "DepressorAnimCtrl", [] { return (AnimCharController *)new DepressorAnimCtrl; }},
    {SqClassTag<FlyingEnemyAnimCtrl>::tag(), "FlyingEnemyAnimCtrl", [] { return (AnimCharController *)new FlyingEnemyAnimCtrl; }},
  };
  // The registry slot keyed by the tag is deleted, so the push that follows finds no script class
  // and must fail with a fatal error naming the class.
  for (const auto &k : cases)
    EXPECT_SQ_FATAL_MSG(
      {
        SquirrelVM::getClassRegistry().push();
        sq_pushinteger(vm(), sq_type_tag_key(k.tag));
        sq_deleteslot(vm(), -2, SQFalse);
        sq_pop(vm(), 1);
        k.make()->pushToScript(vm());
      },
      std::string("exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"") + k.cls + "\"))");
}
} // namespace
