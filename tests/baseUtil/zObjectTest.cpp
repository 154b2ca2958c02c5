/*
 * Tests the reference-counted object base. RefPtr holders raise and lower a counter on Thing, and
 * the last release runs the destructor, which the tests observe through the shared `destroyed`
 * list of ids. Further tests cover class-id queries along the declared base chain, the root
 * runtime descriptor, static-storage marking, the owned pointer list and two fatal misuse reports.
 * Each test clears `destroyed` before it depends on what is in it, because the list outlives every
 * test.
 */
#include <util/ost_zObject.h>
#include <gtest/gtest.h>
#include <new>
#include <vector>

namespace
{
// Ids in the order their destructors ran. Thing's destructor is the only writer.
std::vector<int> destroyed;

class Thing : public ZObject
{
public:
  // Declares Thing with id 0x100 and ZObject as its base. ClassIdsFollowTheBaseChain relies on
  // this id being reachable from SubThing.
  OST_DECLARE_ZOBJECT(Thing, ZObject, 0x100)
  explicit Thing(int id) : id(id) {}
  // Recording the id here is the only way a test can tell that destruction happened and in which
  // order.
  ~Thing() override { destroyed.push_back(id); }
  int id;
};

class SubThing : public Thing
{
public:
  // SubThing's id 0x101 chains to Thing's 0x100 and then to ZObject, which the cases expect to
  // answer for id 1.
  OST_DECLARE_ZOBJECT(SubThing, Thing, 0x101)
  explicit SubThing(int id) : Thing(id) {}
};

// The four overrides are empty, so an Fx can be built on the stack just to query its class id and
// reference count.
class Fx : public SceneFxObject
{
public:
  void create() override {}
  void destroyObj() override {}
  void update(float) override {}
  void render() override {}
};
} // namespace

TEST(ZObject, LastReferenceDestroys)
{
  destroyed.clear();
  MemStats s0;
  get_mem_stats(s0);
  Thing *t = new Thing(1);
  // A freshly allocated object starts at count 0. Only holders raise it, so the two holders below
  // bring it to exactly 2.
  EXPECT_EQ(t->getRefCount(), 0);
  RefPtr<Thing> a(t), b;
  b = t;
  EXPECT_EQ(t->getRefCount(), 2);
  // Drops a's reference and nulls a. The count goes from 2 to 1, so the destructor must not run
  // yet.
  a.release();
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(t->getRefCount(), 1);
  EXPECT_TRUE(destroyed.empty());
  // This is the last reference, so the count reaches 0 and both destruction and freeing happen
  // inside release.
  b.release();
  EXPECT_EQ(destroyed, std::vector<int>{1});
  MemStats s1;
  get_mem_stats(s1);
  // Equal ptrNow before and after shows the object's memory was returned, not just destructed.
  EXPECT_EQ(s1.ptrNow, s0.ptrNow); // the memory went back through the heap

  RefPtr<Thing> none;
  // Releasing an empty holder is a no-op and leaves it null.
  none.release();
  EXPECT_EQ(none.get(), nullptr);
}

TEST(ZObject, UnreferencedObjectMayBeDeleted)
{
  destroyed.clear();
  // An object whose count is 0 may be deleted directly or live on the stack without any
  // reference-count check firing.
  delete new Thing(2);
  EXPECT_EQ(destroyed, std::vector<int>{2});
  {
    Thing onStack(3);
  }
  EXPECT_EQ(destroyed, (std::vector<int>{2, 3}));
}

TEST(ZObject, ReassignmentReleasesTheOldObject)
{
  destroyed.clear();
  RefPtr<Thing> p(new Thing(4));
  // Assigning a new pointer releases the old object, whose only reference this was, so Thing 4 is
  // destroyed and Thing 5 is kept.
  p = new Thing(5);
  EXPECT_EQ(destroyed, std::vector<int>{4});
  // Assigning the held pointer to itself must leave the count at 1 and destroy nothing.
  p = p.get(); // the same object: kept
  EXPECT_EQ(p->getRefCount(), 1);
  // Moving transfers the reference without changing the count and leaves p null.
  RefPtr<Thing> q(std::move(p));
  EXPECT_EQ(p.get(), nullptr);
  EXPECT_EQ(q->getRefCount(), 1);
}

TEST(ZObject, PairAndArrayReleaseInOrder)
{
  destroyed.clear();
  RefPtr<Thing> first(new Thing(10)), second(new Thing(11));
  // The pair is released second first, so the expected order is 11 then 10.
  ref_pair_release(first, second);
  EXPECT_EQ(destroyed, (std::vector<int>{11, 10}));

  destroyed.clear();
  RefPtr<Thing> arr[3];
  arr[0] = new Thing(20);
  arr[2] = new Thing(22);
  // The null middle slot is skipped, the others are released in index order, and each slot is left
  // null.
  release_ptr_array(arr, 3);
  EXPECT_EQ(destroyed, (std::vector<int>{20, 22}));
  EXPECT_EQ(arr[2].get(), nullptr);

  struct Rec
  {
    RefPtr<Thing> ref;
    int extra;
  };
  destroyed.clear();
  Tab<Rec> recs;
  // push_back_uninit hands out raw storage, so each Rec is built with placement new rather than
  // assigned to.
  Rec *r = recs.push_back_uninit();
  new (r) Rec{new Thing(30), 0};
  r = recs.push_back_uninit();
  new (r) Rec{new Thing(31), 0};
  // Each record's ref is released in table order, then the table storage is freed, leaving data
  // null and num 0.
  release_ptr_tab(recs);
  EXPECT_EQ(destroyed, (std::vector<int>{30, 31}));
  EXPECT_EQ(recs.data, nullptr);
  EXPECT_EQ(recs.num, 0);
}

TEST(ZObject, ClassIdsFollowTheBaseChain)
{
  SubThing s(0);
  ZObject z;
  // z has ZObject's id 1 only. s answers for its own 0x101, Thing's 0x100 and the root's 1, but
  // not for the unrelated 0x102.
  struct Case
  {
    ZObject *obj;
    uint32_t id;
    bool sub;
  } cases[] = {
    {&z, 1, true}, {&z, 0x100, false}, {&s, 1, true}, {&s, 0x100, true}, {&s, 0x101, true}, {&s, 0x102, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.obj->isSubOf(c.id), c.sub) << c.obj->getClassName() << " " << c.id;
  EXPECT_STREQ(z.getClassName(), "ZObject");
  EXPECT_STREQ(s.getClassName(), "SubThing");
  // An interface id the object does not provide gives null.
  EXPECT_EQ(z.queryInterface(5), nullptr);
  destroyed.clear();
}

TEST(ZObject, RuntimeClassIsTheRootDescriptor)
{
  // ZObjectBase6 reports the same root descriptor that RuntimeClass.TheRootDescriptor checks
  // directly.
  ZObjectBase6 o;
  const RuntimeClassDesc *d = o.getRuntimeClass();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "ZRuntimeObject");
  EXPECT_EQ(d->size, 8);
  EXPECT_EQ(d->flags, 0xFFFF);
  EXPECT_EQ(d->create, nullptr);
  EXPECT_EQ(d->parent, nullptr);
}

TEST(ZObject, ClassIdObjects)
{
  Fx fx;
  EXPECT_TRUE(fx.isSubOf(0x738B5475));
  EXPECT_FALSE(fx.isSubOf(1));
  EXPECT_EQ(fx.getRefCount(), 0);
  ClassIdObject &root = fx;
  // The qualified call skips virtual dispatch. The base ClassIdObject rejects the id that Fx's own
  // override accepts.
  EXPECT_FALSE(root.ClassIdObject::isSubOf(0x738B5475));
}

TEST(ZObject, StaticallyMarkedObjectIsDestroyedWithoutFreeing)
{
  alignas(Thing) static unsigned char storage[sizeof(Thing)];
  destroyed.clear();
  // The object lives in static storage. Marking it makes the last release run the destructor
  // without handing the storage to the heap.
  Thing *t = new (storage) Thing(40);
  mark_static_object(t);
  RefPtr<Thing> p(t);
  p.release(); // freeing static storage would be caught by the sanitizer
  EXPECT_EQ(destroyed, std::vector<int>{40});
  // Unmarking after the check keeps the static mark from carrying into later tests.
  unmark_static_object(t);
}

TEST(ZObject, OwnedPtrListDestroysItsElements)
{
  destroyed.clear();
  {
    OwnedPtrList<Thing> list;
    list.list.push_back(new Thing(50));
    // The null entry is skipped on destruction, so only ids 50 and 52 are recorded, in list order.
    list.list.push_back(nullptr);
    list.list.push_back(new Thing(52));
    EXPECT_EQ(list.list.getAllocator(), container_allocator);
  }
  EXPECT_EQ(destroyed, (std::vector<int>{50, 52}));
}

using ZObjectDeathTest = ::testing::Test;

TEST_F(ZObjectDeathTest, ReleasingAtZeroIsFatal)
{
  Thing *t = new Thing(60);
  // The death check runs in a child process. In the parent t still has count 0, so the plain
  // delete after it is allowed.
  EXPECT_EXIT(t->delRef(), ::testing::ExitedWithCode(1),
    "prog/ostrelInclude/util/ost_zObject.h,[0-9]+:\n    BUG: ref_count already 0 Thing [0-9A-F]+");
  delete t;
}

TEST_F(ZObjectDeathTest, DestroyingAReferencedObjectIsFatal)
{
  Thing *t = new Thing(61);
  t->addRef();
  // In the parent, delRef takes the count from 1 to 0, which destroys and frees t, so no delete
  // follows.
  EXPECT_EXIT(delete t, ::testing::ExitedWithCode(1), "BUG: attempt to destroy ZObject\\([0-9A-F]+\\) with ref_count=1");
  t->delRef();
}
