/*
 * Checks the effect factory list helpers. add_effect_factory refuses names that differ only in
 * case but accepts the same factory object again without adding a slot, and find_effect_factory
 * matches whole names regardless of case. release_effect_factories and clear_effect_factories call
 * release once per factory and null or free the slots. NamedFactory counts its releases so the
 * tests can see each factory released exactly once.
 */
#include "fxTestUtil.h"
#include <gameRes/ost_gameResFactories.h>
#include <string>

namespace
{
// create returns nullptr, so these tests exercise only the list bookkeeping.
class NamedFactory final : public EffectFactory
{
public:
  const char *name;
  int releases = 0;
  explicit NamedFactory(const char *n) : name(n) {}
  EffectObject *create() override { return nullptr; }
  void release() override { releases++; }
  const char *getName() override { return name; }
  bool isSubOf(uint32_t id) override { return id == EFFECT_CLASS_ID; }
};
} // namespace

TEST(EffectFactoryList, CaseTwinsAreRefusedTheSameFactoryAddsNoSlotAndNullsAreSkipped)
{
  Tab<EffectFactory *> list;
  NamedFactory a("FlareFx"), twin("flarefx"), b("FlowPs"), unnamed(nullptr);
  EXPECT_TRUE(add_effect_factory(list, &a));
  EXPECT_FALSE(add_effect_factory(list, &twin)) << "a name differing only in case";
  EXPECT_TRUE(add_effect_factory(list, &a)) << "the same factory again";
  // A factory with a null name and a null factory are both refused.
  EXPECT_FALSE(add_effect_factory(list, &unnamed));
  EXPECT_FALSE(add_effect_factory(list, nullptr));
  EXPECT_EQ(list.size(), 1);
  list.push_back(nullptr); // a slot cleared by a release
  // b is appended after the null slot rather than placed into it, giving size 3 with b at index 2.
  EXPECT_TRUE(add_effect_factory(list, &b));
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[2], &b);
  EXPECT_GE(list.total, 20) << "grown by 20 slots";

  EXPECT_EQ(find_effect_factory(list, "flarefx"), &a);
  EXPECT_EQ(find_effect_factory(list, "FLOWPS"), &b);
  // A prefix is not a match: "Flow" does not find FlowPs.
  EXPECT_EQ(find_effect_factory(list, "Flow"), nullptr);
  EXPECT_EQ(find_effect_factory(list, nullptr), nullptr);

  // Clearing releases each listed factory and frees the storage, leaving size, capacity and data
  // all zero.
  clear_effect_factories(list);
  EXPECT_EQ(list.size(), 0);
  EXPECT_EQ(list.total, 0);
  EXPECT_EQ(list.data, nullptr);
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 1);
  // twin was refused, so it is never released.
  EXPECT_EQ(twin.releases, 0);
}

TEST(EffectFactoryList, ReleaseClearsEverySlotOnce)
{
  NamedFactory a("A"), b("B");
  EffectFactory *slots[3] = {&a, nullptr, &b};
  release_effect_factories(3, slots);
  // The second call meets only null slots, so no factory is released twice.
  release_effect_factories(3, slots);
  EXPECT_EQ(a.releases, 1);
  EXPECT_EQ(b.releases, 1);
  EXPECT_EQ(slots[0], nullptr);
  EXPECT_EQ(slots[2], nullptr);
}

TEST(EffectFactoryList, CommonFactoriesRegisterOnceAndFlowPsIsFoundInAnyCase)
{
  Tab<EffectFactory *> &list = effect_factory_list();
  register_common_fx_factories();
  int n = list.size();
  register_common_fx_factories();
  EXPECT_EQ(list.size(), n) << "each factory is found by identity";
  EffectFactory *f = find_effect_factory(list, "flowps");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->getName(), "FlowPs");
  EXPECT_TRUE(f->isSubOf(EFFECT_CLASS_ID));
  // The factory reports only the plain effect class, yet the object it creates also reports the
  // particle effect class.
  EXPECT_FALSE(f->isSubOf(PARTICLE_EFFECT_CLASS_ID));
  EffectObject *fx = f->create();
  ASSERT_NE(fx, nullptr);
  EXPECT_TRUE(fx->isSubOf(EFFECT_CLASS_ID));
  EXPECT_TRUE(fx->isSubOf(PARTICLE_EFFECT_CLASS_ID));
  EXPECT_FALSE(fx->isSubOf(TRAIL_EFFECT_CLASS_ID));
  delete fx;
  clear_effect_factories(list);
  // After clearing the global list, FlowPs is no longer found.
  EXPECT_EQ(find_effect_factory(list, "FlowPs"), nullptr);
}
