/*
 * Tests small helpers used by the AI script layer: releasing a counted pointer, resizing a pointer
 * Tab, the float_is_not_tiny threshold, and the Squirrel checks and pushes for Walker, Point3 and
 * TMatrix instances. Most tests are tables of cases that pair an input with the result it should
 * give. The script tests use the AiScriptTest fixture, whose run, eval, f, b and err helpers
 * evaluate script text against vm(). Every case that pushes onto the VM stack restores the top it
 * found, so the cases stay independent.
 */
#include "aiTestUtil.h"
#include <math/ost_mathBase.h>
#include <math.h>

namespace
{
// Each destructor call adds to a shared static count, so a test can see whether a release deleted
// the object; tests zero it before each check.
class HelperCounted : public ZObject
{
public:
  static inline int destroyed = 0;
  ~HelperCounted() override { destroyed++; }
};
} // namespace

TEST(RefPtrRelease, DropsOneReferenceAndClearsThePointer)
{
  // refs is how many addRef calls come before the release, null makes the object nullptr,
  // destroyedAfter is the expected number of deletions, and countAfter is the count left, or -1
  // when there is no object to inspect.
  struct Case
  {
    int refs;
    bool null;
    int destroyedAfter;
    int countAfter;
  } cases[] = {
    {2, false, 0, 1},
    {1, false, 1, -1},
    {0, true, 0, -1},
  };
  for (const Case &c : cases)
  {
    HelperCounted::destroyed = 0;
    HelperCounted *obj = c.null ? nullptr : new HelperCounted;
    for (int i = 0; obj && i < c.refs; i++)
      obj->addRef();
    // keep holds the address because ref_ptr_release clears p; it is used to read the count left
    // and drop the last reference. For example, with refs 2 the release leaves 1.
    HelperCounted *keep = obj;
    HelperCounted *p = obj;
    ref_ptr_release(p);
    EXPECT_EQ(p, nullptr) << c.refs;
    EXPECT_EQ(HelperCounted::destroyed, c.destroyedAfter) << c.refs;
    if (c.countAfter >= 0)
    {
      EXPECT_EQ(keep->getRefCount(), c.countAfter);
      keep->delRef();
    }
  }
}

// An object whose count is already 0 is not destroyed by the release, but p is still cleared, so
// the test deletes the object itself.
TEST(RefPtrRelease, ACountBelowOneIsLeftAlone)
{
  HelperCounted::destroyed = 0;
  HelperCounted *obj = new HelperCounted, *p = obj;
  ref_ptr_release(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(HelperCounted::destroyed, 0);
  delete obj;
}

TEST(TabPtrResize, SizesWithoutKeepingAndZeroFrees)
{
  Tab<int *> t(container_allocator);
  int a = 1, b = 2;
  t.push_back(&a);
  t.push_back(&b);
  // Growing from 2 to 5 entries gives num 5 and enough capacity; the old entries are not checked.
  tab_ptr_resize(t, 5);
  EXPECT_EQ(t.num, 5);
  EXPECT_GE(t.capacity(), 5);
  ASSERT_NE(t.data, nullptr);
  tab_ptr_resize(t, 0);
  EXPECT_EQ(t.num, 0);
  EXPECT_EQ(t.data, nullptr);
  EXPECT_EQ(t.capacity(), 0);
  // Emptied but with storage left: freed as well.
  t.push_back(&a);
  t.clear();
  tab_ptr_resize(t, 0);
  EXPECT_EQ(t.data, nullptr);
}

TEST(FloatIsNotTiny, ThresholdIsTwoToMinus64)
{
  struct Case
  {
    float x;
    bool expect;
  } cases[] = {
    {ldexpf(1.f, -65), false}, {ldexpf(1.f, -64), true}, {-ldexpf(1.f, -64), true}, {ldexpf(1.9f, -65), false},
    {0.f, false}, {-0.f, false}, {1e-45f, false}, {1.f, true}, {INFINITY, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(float_is_not_tiny(c.x), c.expect) << c.x;
}

class AiHelpersTest : public AiScriptTest
{
};

TEST_F(AiHelpersTest, Point3LengthSqAndNormalize)
{
  EXPECT_FLOAT_EQ(f("Point3(1, 2, 3).lengthSq()"), 14.f);
  run("t_p <- Point3(0, 0, 0); t_p.normalize()");
  EXPECT_EQ(f("t_p.x"), 0.f);
  EXPECT_EQ(f("t_p.y"), 0.f);
  EXPECT_EQ(f("t_p.z"), 0.f);
  run("t_q <- Point3(3, 0, 4); t_q.normalize()");
  EXPECT_FLOAT_EQ(f("t_q.x"), 0.6f);
  EXPECT_EQ(f("t_q.y"), 0.f);
  EXPECT_FLOAT_EQ(f("t_q.z"), 0.8f);
}

TEST_F(AiHelpersTest, InstanceTestsAnswerWithoutErrors)
{
  scriptWalker("t_w")->delRef(); // the scene keeps it
  run("t_tm <- TMatrix(); t_p3 <- Point3(1, 2, 3); t_e <- GameEntity()");
  // The expected answer of each predicate for each expression; a string "Walker", the Walker class
  // itself and a plain GameEntity all answer false.
  struct Case
  {
    const char *expr;
    bool walker, point3, tm;
  } cases[] = {
    {"t_w", true, false, false},
    {"t_p3", false, true, false},
    {"t_tm", false, false, true},
    {"t_e", false, false, false},
    {"null", false, false, false},
    {"3", false, false, false},
    {"\"Walker\"", false, false, false},
    {"Walker", false, false, false},
  };
  for (const Case &c : cases)
  {
    int top = sq_gettop(vm());
    eval(c.expr).push();
    EXPECT_EQ(sq_is_walker(vm(), -1), c.walker) << c.expr;
    EXPECT_EQ(sq_is_point3(vm(), -1), c.point3) << c.expr;
    EXPECT_EQ(sq_is_tm(vm(), -1), c.tm) << c.expr;
    EXPECT_EQ(sq_get_instance_point3(vm(), -1) != nullptr, c.point3) << c.expr;
    EXPECT_EQ(sq_get_instance_tm(vm(), -1) != nullptr, c.tm) << c.expr;
    sq_settop(vm(), top);
  }
  eval("t_p3").push();
  EXPECT_FLOAT_EQ(sq_get_instance_point3(vm(), -1)->y, 2.f);
  sq_pop(vm(), 1);
}

TEST_F(AiHelpersTest, PushedWalkerIsACheckedReference)
{
  AiTestWalker *w = scriptWalker("t_w");
  EXPECT_EQ(w->getRefCount(), 2); // the scene queue's and ours: the instance holds none
  EXPECT_TRUE(b("t_w instanceof Walker"));
  EXPECT_TRUE(b("t_w instanceof GameEntity"));
  EXPECT_EQ(native<GameEntity>("t_w"), w);
  sq_push_walker(vm(), nullptr);
  EXPECT_EQ(sq_gettype(vm(), -1), OT_NULL);
  sq_pop(vm(), 1);
  // The walker dies: the instance is no walker any more and its methods refuse.
  killWalker(w);
  eval("t_w").push();
  EXPECT_FALSE(sq_is_walker(vm(), -1));
  sq_pop(vm(), 1);
  EXPECT_EQ(err("t_w.getName()"), "the object is not a class instance");
  // a script-made walker has no walker behind it
  EXPECT_EQ(err("Walker().getName()"), "the object is not a class instance");
}

TEST_F(AiHelpersTest, StackObjectCountsFromTheTop)
{
  sq_pushinteger(vm(), 7);
  sq_pushstring(vm(), "x", -1);
  // Negative indices count from the top: -1 is the last push ("x"), -2 the one before it (7).
  EXPECT_EQ(sq_get_stack_object(vm(), -2).toInt(), 7);
  EXPECT_STREQ(sq_get_stack_object(vm(), -1).toString(), "x");
  sq_pop(vm(), 2);
}

TEST_F(AiHelpersTest, PushOfAMissingClassIsFatal)
{
  // Removing Walker from the root table does not stop the push, because the push finds the class
  // through the class registry.
  run("delete ::getroottable().Walker");
  // The class registry still has the class: pushing needs no root-table name.
  AiTestWalker *w = new AiTestWalker;
  sq_push_walker(vm(), w);
  EXPECT_EQ(sq_gettype(vm(), -1), OT_INSTANCE);
  sq_pop(vm(), 1);
  // Deleting the registry slot keyed by the Walker type tag leaves the push no class to
  // instantiate, and the push is fatal.
  EXPECT_SQ_FATAL_MSG(
    {
      SquirrelVM::getClassRegistry().push();
      sq_pushinteger(vm(), sq_type_tag_key(SqClassTag<Walker>::tag()));
      sq_deleteslot(vm(), -2, SQFalse);
      sq_push_walker(vm(), w);
    },
    "exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"Walker\"))");
}
