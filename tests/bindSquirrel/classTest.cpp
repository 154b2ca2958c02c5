/*
 * Tests the Squirrel class bindings: defining classes and their registry entries, member variables
 * bound by offset into the native object, checks on vector values written to members, pushes by
 * copy and by reference, and testing instance arguments by type tag. Gadget and Rider are plain
 * native structs exposed through ScriptClassDef, and the tests read their fields directly to see
 * what script writes reach. Fatal binding errors are matched by EXPECT_SQ_FATAL against the
 * raising source location and exception text. Several tests replace the class registry with an
 * empty table so that class lookups fail.
 */
#include "sqTestUtil.h"
#include <math/ost_bsphere.h>

// Every field has a default, so reads can be checked before any write; for example, level reads
// 1.5 and pos reads (1, 2, 3).
struct Gadget
{
  int id = 0;
  float level = 1.5f;
  bool on = true;
  Point3 pos = Point3(1, 2, 3);
  Color3 tint = Color3(0.5f, 0.25f, 1.f);
};

TEST_F(SqTest, AClassWithAMissingBaseIsNeitherCreatedNorRegistered)
{
  int regs = SquirrelVM::getClassRegistry().len();
  // The base name is unknown, so cls stays null, nothing is put in the root table and the registry
  // keeps its size.
  ScriptClassDef<Gadget> def("Gadget", "NoSuchBase");
  EXPECT_TRUE(def.cls.isNull());
  EXPECT_FALSE(SquirrelVM::getRootTable().exists("Gadget"));
  EXPECT_EQ(SquirrelVM::getClassRegistry().len(), regs);

  ScriptClassDef<Gadget> ok("Gadget");
  EXPECT_EQ(ok.cls.getType(), OT_CLASS);
  EXPECT_EQ(SquirrelVM::getClassRegistry().len(), regs + 1);
  // The registry entry is keyed by the class's type tag.
  EXPECT_TRUE(SquirrelVM::getClassRegistry().getValue(sq_type_tag_key(SqClassTag<Gadget>::tag())).getType() == OT_CLASS);
  // the generic constructor takes no arguments and owns a default object
  EXPECT_EQ(err("Gadget(1)"), "wrong number of parameters");
  EXPECT_TRUE(b("Gadget() instanceof Gadget"));
}

TEST_F(SqTest, MemberVariablesReadAndWriteTheNativeObject)
{
  ScriptClassDef<Gadget> def("Gadget");
  SQUserPointer tag = SqClassTag<Gadget>::tag();
  // Each member is bound by its byte offset inside Gadget, together with the class tag used to
  // find the native object.
  sq_register_member_float(def.cls, tag, offsetof(Gadget, level), "level");
  sq_register_member_bool(def.cls, tag, offsetof(Gadget, on), "on");
  sq_register_member_point3(def.cls, tag, offsetof(Gadget, pos), "pos");
  sq_bind_member_color3(def.cls, tag, offsetof(Gadget, tint), "tint");
  run("g <- Gadget()");
  // The native Gadget the instance owns, so script writes can be checked on the C++ side.
  Gadget *g = (Gadget *)SquirrelVM::getRootTable().getValue("g").getInstanceUP();
  ASSERT_NE(g, nullptr);

  EXPECT_FLOAT_EQ(f("g.level"), 1.5f);
  EXPECT_TRUE(b("g.on"));
  run("g.level = 4\ng.on = 1");
  EXPECT_FLOAT_EQ(g->level, 4.f);
  EXPECT_FALSE(g->on); // only the boolean true stores true

  // a bound Point3 member refers to the native member
  run("p <- g.pos\np.x = 10");
  EXPECT_FLOAT_EQ(g->pos.x, 10.f);
  run("g.pos = Point3(7, 8, 9)");
  EXPECT_FLOAT_EQ(g->pos.z, 9.f);
  // p still refers to g's pos after the whole Point3 is assigned, so the assignment copies into
  // the native member rather than replacing it.
  EXPECT_FLOAT_EQ(f("p.y"), 8.f);
  run("g.tint.g = 0.75");
  EXPECT_FLOAT_EQ(g->tint.g, 0.75f);

  // several members share one pair of handlers; an unbound name is simply missing
  EXPECT_NE(err("g.nothing"), "");
  EXPECT_NE(err("g.nothing = 1"), "");
  // Assigning a value of the wrong type to a bound instance member is fatal rather than a script
  // error.
  EXPECT_SQ_FATAL(run("g.pos = 5"), "sqplus/SqPlus.cpp", 113,
    "exception: SquirrelError(_T(\"INSTANCE type assignment mismatch\"))");
  EXPECT_SQ_FATAL(run("g.tint = Point3()"), "sqplus/SqPlus.cpp", 113,
    "exception: SquirrelError(_T(\"INSTANCE type assignment mismatch\"))");
}

// Vector members (points, matrices and both colours) and vector variables take what vector
// arguments take: a refused value leaves the native value as it was, and the write says why.
TEST_F(SqTest, VectorMembersRefuseNonFiniteValuesByName)
{
  ScriptClassDef<Gadget> def("Gadget");
  SQUserPointer tag = SqClassTag<Gadget>::tag();
  sq_register_member_point3(def.cls, tag, offsetof(Gadget, pos), "pos");
  sq_bind_member_color3(def.cls, tag, offsetof(Gadget, tint), "tint");
  // Static so that the address handed to the root table outlives the test body.
  static TMatrix view;
  view.identity();
  // The callback copies a whole TMatrix from source to destination.
  sq_register_global_instance(SquirrelVM::getRootTable(), "view", &view, SqClassTag<TMatrix>::tag(),
    [](void *d, const void *s) { memcpy(d, s, sizeof(TMatrix)); }, sizeof(TMatrix), "TMatrix");
  // far holds a component of 2e9 in one row, beyond the 1e9 bound.
  run("g <- Gadget(); nan <- 1.0e300 - 1.0e300; inf <- 1.0e300 * 10; far <- TMatrix(); far[3] = Point3(0, 2.0e9, 0)");
  Gadget *g = (Gadget *)SquirrelVM::getRootTable().getValue("g").getInstanceUP();
  ASSERT_NE(g, nullptr);
  struct
  {
    const char *code, *name;
  } cases[] = {{"g.pos = Point3(nan, 0, 0)", "pos"}, {"g.pos = Point3(0, 0, -inf)", "pos"},
    {"g.pos += Point3(0, inf, 0)", "pos"}, {"g.tint = Color3(1, nan, 1)", "tint"}, {"g.tint = Color3(2.0e9, 0, 0)", "tint"},
    {"view = far", "view"}};
  for (auto &c : cases)
    EXPECT_EQ(err(c.code), std::string("Incorrect value for '") + c.name + "': a component is not finite or beyond 1e9")
      << c.code;
  // Each refused write left the native values at their defaults.
  EXPECT_EQ(g->pos.x, 1.f);
  EXPECT_EQ(g->pos.z, 3.f);
  EXPECT_EQ(g->tint.g, 0.25f);
  EXPECT_EQ(view.m[3][1], 0.f);
  // a refused value is not stored in a root slot of the same name either
  run("::pos <- 5");
  EXPECT_NE(run("return (function() { try { this.pos = Point3(nan, 0, 0) } catch (e) { return e } }).call(g)").toString(),
    nullptr);
  EXPECT_EQ(i("::pos"), 5);
  // sane values still pass, and other failed writes keep their index error
  run("g.pos = Point3(1.0e9, -1.0e9, 0); g.tint = Color3(0.5, 0.5, 0.5)");
  EXPECT_EQ(g->pos.x, 1e9f);
  EXPECT_EQ(g->tint.r, 0.5f);
  EXPECT_EQ(err("g.nothing = Point3(nan, 0, 0)"), "the index 'nothing' does not exist");
}

TEST_F(SqTest, AMemberInstanceKeepsItsOwnerAlive)
{
  // .c of a temporary sphere returns a member instance; reading and writing it after a collection
  // shows that the instance keeps the sphere alive.
  run("function member() { return BSphere3(Point3(1, 2, 3), 4).c }");
  run("kept <- member()\ncollectgarbage()\nkept.x = 5");
  EXPECT_FLOAT_EQ(f("kept.x + kept.y"), 7.f);
  // Fifty such member instances are dropped and collected without harming later calls.
  run("many <- []\nfor (local i = 0; i < 50; i++) many.append(member())\nmany = null\ncollectgarbage()");
  EXPECT_FLOAT_EQ(f("member().z"), 3.f);
}

// An object of a checked class, counted while it lives.
struct Rider
{
  // Rises on construction and falls on destruction, so the test can see when the script releases
  // its object.
  static inline int alive = 0;
  Point3 pos = Point3(1, 2, 3);
  Rider() { alive++; }
  ~Rider() { alive--; }
};

// Passed to sq_register_checked_tag; it returns the pointer it is given unchanged.
static void *resolve_rider(void *p) { return p; }

// Weak, so it is null unless the leak sanitizer is linked, and the check at the end runs only
// under that sanitizer.
extern "C" int __lsan_do_recoverable_leak_check(void) __attribute__((weak));

// A Point3 member of a checked class (whose instances may outlive their object) reads as a copy:
// ten thousand reads leave the heap's live blocks as they were and nothing for the leak check,
// and no copy keeps the owner alive.
TEST_F(SqTest, MemberCopiesOfACheckedClassAreReleased)
{
  ScriptClassDef<Rider> def("Rider");
  SQUserPointer tag = SqClassTag<Rider>::tag();
  sq_register_checked_tag(tag, resolve_rider);
  sq_register_member_point3(def.cls, tag, offsetof(Rider, pos), "pos");
  run("r <- Rider()\n"
      "function readPos(n) { local s = 0.0; for (local i = 0; i < n; i++) s += r.pos.y; return s }");
  // pos.y is 2, so 100 reads sum to 200.
  EXPECT_FLOAT_EQ(f("readPos(100)"), 200.f);
  // Collecting before the snapshot keeps garbage from the warm-up out of the count.
  run("collectgarbage()");
  MemStats before, after;
  get_mem_stats(before);
  EXPECT_FLOAT_EQ(f("readPos(10000)"), 20000.f);
  run("collectgarbage()");
  get_mem_stats(after);
  // Equal live-block counts mean each of the ten thousand copies was freed.
  EXPECT_EQ(after.ptrNow, before.ptrNow);

  run("p <- r.pos\np.x = 10");
  // p is a copy, so setting p.x to 10 leaves r.pos.x at 1.
  EXPECT_FLOAT_EQ(f("r.pos.x"), 1.f);
  EXPECT_EQ(Rider::alive, 1);
  run("r = null\ncollectgarbage()");
  EXPECT_EQ(Rider::alive, 0);
  // p still reads after its owner is gone, so the copy does not depend on the Rider.
  EXPECT_FLOAT_EQ(f("p.x"), 10.f);
  if (__lsan_do_recoverable_leak_check)
  {
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  }
}

TEST_F(SqTest, PushingCopiesAndReferences)
{
  HSQUIRRELVM v = vm();
  Point3 p(1, 2, 3);
  // Pushing a value makes a script-owned copy, so the write to pushed.x leaves p unchanged.
  Push(v, p);
  SquirrelRef inst;
  inst.setFromStack(-1);
  sq_pop(v, 1);
  SquirrelVM::getRootTable().setValue("pushed", inst);
  run("pushed.x = 100");
  EXPECT_FLOAT_EQ(p.x, 1.f);
  EXPECT_FLOAT_EQ(((Point3 *)inst.getInstanceUP())->x, 100.f);

  int top = sq_gettop(v);
  // A null pointer pushes null rather than an instance.
  Push(v, (DataBlock *)nullptr);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_settop(v, top);

  static int native_value = 5;
  ASSERT_TRUE(create_native_class_instance(v, SqClassTag<Point3>::tag(), &native_value));
  EXPECT_EQ(sq_gettype(v, -1), OT_INSTANCE);
  sq_settop(v, top);
  // Gadget has no class defined in this test, so the call fails and leaves the stack at its old
  // top.
  EXPECT_FALSE(create_native_class_instance(v, SqClassTag<Gadget>::tag(), &native_value));
  EXPECT_EQ(sq_gettop(v), top);
}

TEST_F(SqTest, ACopyOfAClassMissingFromTheRegistryFails)
{
  HSQUIRRELVM v = vm();
  // An empty registry means no class can be found by its tag.
  SquirrelVM::getClassRegistry() = SquirrelVM::createTable();
  int top = sq_gettop(v);
  // The copy helper reports the failure by returning false and pushes nothing, while Push of a
  // copy is fatal.
  EXPECT_FALSE(sq_push_color4_copy(v, Color4(1, 1, 1, 1)));
  EXPECT_EQ(sq_gettop(v), top);
  EXPECT_SQ_FATAL(Push(v, Point3(0, 0, 0)), "bindSquirrel/ost_sqBind.h", 161,
    "exception: SquirrelError(_T(\"Push(): could not create INSTANCE copy of \" \"Point3\"))");
  TMatrix tm;
  tm.identity();
  EXPECT_SQ_FATAL(Push(v, tm), "bindSquirrel/ost_sqBind.h", 160,
    "exception: SquirrelError(_T(\"Push(): could not create INSTANCE copy of \" \"TMatrix\"))");
}

TEST_F(SqTest, APushByReferenceOfAMissingClassIsFatal)
{
  static DataBlock blk;
  SquirrelVM::getClassRegistry() = SquirrelVM::createTable();
  EXPECT_SQ_FATAL(Push(vm(), &blk), "bindSquirrel/ost_sqBind.h", 164,
    "exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"DataBlock\"))");
}

// Returns "yes" when the argument has the Color3 tag, and otherwise "?" or "no" depending on
// whether sq_get_instance_or_null still finds an object.
static SQInteger probe_color3(HSQUIRRELVM v)
{
  sq_pushstring(v, sq_is_instance<Color3>(v, 2) ? "yes" : (sq_get_instance_or_null<Color3>(v, 2) ? "?" : "no"), -1);
  return 1;
}
// GetInstance is fatal when the argument is not a Color3 instance.
static SQInteger require_color3(HSQUIRRELVM v) { return sq_pushfloat(v, GetInstance<Color3>(v, 2)->g), 1; }

TEST_F(SqTest, InstanceArgumentsAreTestedByTypeTag)
{
  register_global_function(probe_color3, "probe", "*");
  register_global_function(require_color3, "requireColor", "*");
  run("class MyColor extends Color3 {}\nclass Bare extends Color3 { constructor() {} }");
  EXPECT_EQ(s("probe(Color3())"), "yes");
  EXPECT_EQ(s("probe(MyColor(0, 1, 0))"), "yes");
  EXPECT_EQ(s("probe(Bare())"), "no"); // no native object attached
  EXPECT_EQ(s("probe({})"), "no");
  EXPECT_EQ(s("probe(Color4())"), "no");
  // The class itself is not an instance, so it is refused.
  EXPECT_EQ(s("probe(Color3)"), "no");
  EXPECT_FLOAT_EQ(f("requireColor(MyColor(0, 0.5, 0))"), 0.5f);
  EXPECT_SQ_FATAL(run("requireColor({})"), "sqplus/SqPlus.h", 538,
    "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
  EXPECT_SQ_FATAL(run("requireColor(Bare())"), "sqplus/SqPlus.h", 538,
    "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
}

TEST_F(SqTest, AMemberOfAnInstanceWithoutANativeObjectIsAnError)
{
  // The constructor never calls the base one, so no native Point3 is attached and any member
  // access is an error.
  run("class Hollow extends Point3 { constructor() {} }");
  EXPECT_NE(err("Hollow().x"), "");
  EXPECT_NE(err("Hollow().x = 1"), "");
}

TEST_F(SqTest, AConstructorCalledWithoutAnInstanceReleasesItsObject)
{
  // The object cannot be attached: it is freed (no leak) and the class is left as it was.
  EXPECT_TRUE(b("Point3.constructor(1, 2, 3) == null"));
  EXPECT_TRUE(b("DataBlock.constructor() == null"));
  EXPECT_FLOAT_EQ(f("Point3(1, 2, 3).y"), 2.f);
}
