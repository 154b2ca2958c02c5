/*
 * Tests BonusItem pickup, crate containment and drawing, its script constructors and class
 * registration, and SeagullEntity's circular flight. The fixture swaps the global container
 * callbacks for BiContainers' static stubs, registers the props script API and defines a script
 * callback ::t_pick that appends [x, y, z, name] to ::t_got. Tests place a hero through
 * scene->heroCache, build items from script and drive them by calling act, then read ::t_got and
 * the item's fields. TearDown restores the callbacks and releases the hero.
 */
#include "../../gameWorld/walkerTestUtil.h"
#include <bonusItem.h>
#include <paragraphWalker.h>
#include <props.h>
#include <math/ost_mathBase.h>
#include <math.h>
#include <string>
#include <vector>

namespace
{
using namespace tmops;

// Containers as the test sets them: the counter, the answer, and every question asked.
struct BiContainers
{
  // Per CrateTimeline, a counter of -1 stands for no static bodies yet and an answer of -2 for an
  // item outside any container; SetUp resets both each test.
  static inline int counter = -1;
  static inline int answer = -2;
  static inline std::vector<int> asked;
  static int breakCounter() { return counter; }
  // Records the last_id it is given: -1 on the first determination, then the previously found
  // index.
  static int findAtPoint(int last_id, const Point3 &)
  {
    asked.push_back(last_id);
    return answer;
  }
};

// The skeleton character with its draws counted.
struct BiDrawChar final : AnimV20::AnimCharacter2
{
  static inline int opaque = 0, trans = 0;
  BiDrawChar() : AnimCharacter2(false) {}
  // Clones are BiDrawChar too, and the counters are static, so draws by any copy are counted.
  IAnimCharacter2 *clone(bool) override { return new BiDrawChar; }
  void render(float) override { opaque++; }
  void renderTrans(float) override { trans++; }
};

class BonusItemTest : public WalkerCreateTest
{
protected:
  BonusContainers savedContainers{};
  Walker *hero = nullptr;

  void SetUp() override
  {
    WalkerCreateTest::SetUp();
    register_props_script_api();
    // Saved before the swap so TearDown can put back the real callbacks for later tests.
    savedContainers = bonus_containers;
    bonus_containers = {BiContainers::breakCounter, BiContainers::findAtPoint};
    BiContainers::counter = -1;
    BiContainers::answer = -2;
    BiContainers::asked.clear();
    run("::t_got <- []; ::t_pick <- function(p, name) { ::t_got.append([p.x, p.y, p.z, name]); }");
  }
  void TearDown() override
  {
    bonus_containers = savedContainers;
    // The scene's pointer is cleared before the hero's reference is dropped, so it never holds a
    // released walker.
    scene->heroCache = nullptr;
    if (hero)
      hero->delRef();
    WalkerCreateTest::TearDown();
  }
  // A hero at h, known to the scene (held by the test).
  template <class W = Walker>
  W *placeHero(const Point3 &h)
  {
    // The current scene is cleared while the walker is built and restored afterwards; the scene
    // learns of the hero only through heroCache.
    BaseGameScene *cur = BaseGameScene::currentScene;
    BaseGameScene::currentScene = nullptr;
    W *w = new W;
    BaseGameScene::currentScene = cur;
    // The test's own reference, released in TearDown.
    w->addRef();
    w->charState.origin = h;
    hero = w;
    scene->heroCache = w;
    return w;
  }
  // An item made by the script at p, its native object.
  BonusItem *scriptItem(const Point3 &p, const char *name = "coin")
  {
    // std::to_string prints six decimals, so an offset of 0.61f becomes "0.610000" in the script.
    run("::t_item <- BonusItem({}, \"hero_char\", Point3(" + std::to_string(p.x) + "," + std::to_string(p.y) + "," +
        std::to_string(p.z) + "), ::t_pick, \"" + name + "\")");
    return native<BonusItem>("::t_item");
  }
  static Point3 rootOf(BonusItem *e)
  {
    Point3 p;
    e->animChar->getPos(p, false);
    return p;
  }
};
} // namespace

// Relative to a hero at the origin, the box spans ±0.6 in x and z and -0.2 to 1.8 in y, inclusive;
// 0.01 beyond any face misses. The eight taken cases give eight ::t_got entries.
TEST_F(BonusItemTest, PickUpBoxIncludesItsBoundary)
{
  struct Case
  {
    Point3 off;
    bool taken;
  } cases[] = {
    {{0, 0, 0}, true},       {{0.6f, 0, 0}, true},   {{-0.6f, 0, 0}, true},  {{0, 0, 0.6f}, true},
    {{0, 0, -0.6f}, true},   {{0, -0.2f, 0}, true},  {{0, 1.8f, 0}, true},   {{0.6f, 1.8f, -0.6f}, true},
    {{0.61f, 0, 0}, false},  {{0, 0, -0.61f}, false}, {{0, -0.21f, 0}, false}, {{0, 1.81f, 0}, false},
  };
  placeHero(Point3(0, 0, 0));
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.off.x << "," << c.off.y << "," << c.off.z);
    BonusItem *e = scriptItem(c.off);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->animChar, nullptr);
    e->act(0.f, 0);
    Point3 p = rootOf(e);
    EXPECT_FLOAT_EQ(p.x, c.off.x);
    EXPECT_FLOAT_EQ(p.y, c.off.y);
    EXPECT_EQ(e->collected, c.taken);
    EXPECT_EQ(BaseGameScene::isQueuedForRemove(e), c.taken);
    // Drops the script's reference before the next case reuses ::t_item.
    run("::t_item = null");
  }
  EXPECT_EQ(i("::t_got.len()"), 8);
}

// The item sits at offset (0.5, 1.5, -0.5) from the hero, inside the box; the second act must not
// call again, and the reported position is the item's spawn point.
TEST_F(BonusItemTest, PickUpCallsOnceWithPositionAndNameAndFollowsTheHero)
{
  placeHero(Point3(4, 1, -2));
  BonusItem *e = scriptItem(Point3(4.5f, 2.5f, -2.5f), "gem");
  e->act(0.1f, 0);
  e->act(0.1f, 0);
  ASSERT_EQ(i("::t_got.len()"), 1);
  EXPECT_FLOAT_EQ(f("::t_got[0][0]"), 4.5f);
  EXPECT_FLOAT_EQ(f("::t_got[0][1]"), 2.5f);
  EXPECT_FLOAT_EQ(f("::t_got[0][2]"), -2.5f);
  EXPECT_EQ(s("::t_got[0][3]"), "gem");
  EXPECT_FALSE(e->onPickup.isBound()) << "released after the call";
  EXPECT_TRUE(BaseGameScene::isQueuedForRemove(e));
}

// Cut-scene mode blocks pickup only while set: the same item is taken on the next act once it is
// cleared.
TEST_F(BonusItemTest, HeroInCutSceneModeCollectsNothing)
{
  ParagraphWalker *pw = placeHero<ParagraphWalker>(Point3(0, 0, 0));
  pw->inCutSceneMode = true;
  BonusItem *e = scriptItem(Point3(0, 0.5f, 0));
  e->act(0.1f, 0);
  EXPECT_FALSE(e->collected);
  pw->inCutSceneMode = false;
  e->act(0.1f, 0);
  EXPECT_TRUE(e->collected);
}

TEST_F(BonusItemTest, NoHeroOrNoCharacterCollectsNothing)
{
  BonusItem *e = scriptItem(Point3(0, 0, 0));
  e->act(0.1f, 0);
  EXPECT_FALSE(e->collected) << "no hero";
  placeHero(Point3(0, 0, 0));
  run("::t_empty <- BonusItem({}, \"no_such_char\", Point3(0,0,0), ::t_pick, \"x\")");
  BonusItem *empty = native<BonusItem>("::t_empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->animChar, nullptr);
  // A counter of 0 would let a container lookup run, so an empty asked list shows the missing
  // character stops the lookup.
  BiContainers::counter = 0;
  empty->act(0.1f, 0);
  EXPECT_FALSE(empty->collected);
  EXPECT_TRUE(BiContainers::asked.empty()) << "an item without a character asks no container";
}

// Each act: the break counter and the containers' answer, then what the item asked, where it lies,
// whether the hero standing on it took it and whether it was drawn.
TEST_F(BonusItemTest, CrateTimeline)
{
  struct Act
  {
    int counter, answer;
    std::vector<int> asked;
    int index;
    bool collected, drawn;
  } acts[] = {
    {-1, 5, {}, -1, false, true},  // no static bodies yet: undetermined, drawn, not asked
    {0, 5, {-1}, 5, false, false}, // first determination: inside crate 5
    {0, 5, {}, 5, false, false},   // no break since
    {1, 5, {5}, 5, false, false},  // another crate broke: still inside
    {2, -2, {5}, -2, true, true},  // its crate broke: free and taken in the same act
    {3, 7, {}, -2, true, true},    // free for good: never asked again
  };
  BonusItem *e = scriptItem(Point3(0, 0.5f, 0));
  BiDrawChar *draw = new BiDrawChar;
  // The counting character reuses the item's node tree, then replaces the original, which is
  // destroyed first so it is not leaked.
  draw->initFromModel(nullptr, e->animChar->getNodeTree());
  e->animChar->destroy();
  e->animChar = draw;
  Walker *h = nullptr;
  int step = 0;
  for (const Act &a : acts)
  {
    SCOPED_TRACE(step++);
    BiContainers::counter = a.counter;
    BiContainers::answer = a.answer;
    BiContainers::asked.clear();
    // step is already 1 here because SCOPED_TRACE incremented it; the hero is placed from the
    // second act on, so the free first act collects nothing.
    if (step == 1)
      e->act(0.1f, 0); // the first act with no hero: undetermined counts as free
    else
    {
      if (!h)
        h = placeHero(Point3(0, 0, 0));
      e->act(0.1f, 0);
    }
    EXPECT_EQ(BiContainers::asked, a.asked);
    EXPECT_EQ(e->containerIndex, a.index);
    EXPECT_EQ(e->collected, a.collected);
    // Reset each act so only this act's render calls are compared.
    BiDrawChar::opaque = BiDrawChar::trans = 0;
    e->render();
    e->renderTrans();
    EXPECT_EQ(BiDrawChar::opaque, a.drawn ? 1 : 0);
    EXPECT_EQ(BiDrawChar::trans, a.drawn ? 1 : 0);
  }
  EXPECT_EQ(i("::t_got.len()"), 1);
}

// TMatrix takes four rows: the first gives m[0][2] = 1 and the fourth is the translation, so
// m[3][1] = 4; the Point3 form yields an identity rotation with the point as translation.
TEST_F(BonusItemTest, ScriptPlacesByPointOrMatrix)
{
  run("::t_a <- BonusItem({}, \"hero_char\", TMatrix(Point3(0,0,1), Point3(0,1,0), Point3(-1,0,0), Point3(3,4,5)),"
      " ::t_pick, \"m\")");
  BonusItem *a = native<BonusItem>("::t_a");
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->tm.m[0][2], 1.f);
  EXPECT_FLOAT_EQ(a->tm.m[3][1], 4.f);
  EXPECT_EQ(a->name, String("m"));
  EXPECT_EQ(a->containerIndex, -1);
  EXPECT_EQ(a->lastDestrChange, -1);
  EXPECT_TRUE(b("::t_a instanceof AnimEntity"));
  EXPECT_TRUE(BaseGameScene::isQueuedForAdd(a));
  run("::t_b <- BonusItem({}, \"hero_char\", Point3(7,8,9), ::t_pick, \"p\")");
  BonusItem *bi = native<BonusItem>("::t_b");
  ASSERT_NE(bi, nullptr);
  EXPECT_FLOAT_EQ(bi->tm.m[0][0], 1.f);
  EXPECT_FLOAT_EQ(bi->tm.m[3][2], 9.f);
}

TEST_F(BonusItemTest, ConstructorFatals)
{
  // The reported count is one more than the arguments written: four give 5, nine give 10.
  EXPECT_SQ_FATAL_MSG(run("BonusItem({}, \"hero_char\", 5, ::t_pick, \"n\")"), "bad pos/tm argument in BonusItem ctor");
  EXPECT_SQ_FATAL_MSG(run("BonusItem({}, \"hero_char\", Point3(0,0,0), ::t_pick)"), "Invalid param count 5");
  EXPECT_SQ_FATAL_MSG(run("SeagullEntity({}, \"hero_char\", Point3(0,0,0), 1, 2, 3, 4, 5, 6)"), "Invalid param count 10");
  EXPECT_SQ_FATAL_MSG(run("SeagullEntity({}, \"hero_char\", 1, 1, 2, 3, 4, 5, 6, Point3(0,0,0))"),
    "bad center/lightPoint argument in SeagullEntity ctor");
}

TEST_F(BonusItemTest, ClassesAreRegistered)
{
  for (const char *name : {"BonusItem", "SeagullEntity"})
  {
    SCOPED_TRACE(name);
    const RuntimeClassDesc *d = find_runtime_class(name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->parent, AnimEntity::classDesc());
    EXPECT_NE(d->create, nullptr);
  }
}

TEST_F(BonusItemTest, SeagullFliesItsEpicycle)
{
  // One value is drawn and the state rewound, so the constructor draws the same r that predicts
  // angle2.
  global_rnd_state = 12345;
  uint32_t saved = global_rnd_state;
  int r = global_rnd();
  global_rnd_state = saved;
  run("::t_gull <- SeagullEntity({}, \"hero_char\", Point3(1, 20, 2), 100, 90, 36, 10, 180, 2, Point3(0, 0, 0))");
  SeagullEntity *g = native<SeagullEntity>("::t_gull");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->lightingForced);
  // Degree arguments are scaled by 0.017453292 per degree, so 90 becomes a quarter turn in
  // radians.
  EXPECT_FLOAT_EQ(g->angle1, 90 * 0.017453292f);
  EXPECT_FLOAT_EQ(g->speed1, 36 * 0.017453292f);
  EXPECT_FLOAT_EQ(g->speed2, 180 * 0.017453292f);
  EXPECT_FLOAT_EQ(g->angle2, r * 0.0001917476f);
  EXPECT_FLOAT_EQ(g->scale, 2.f);

  g->angle1 = 0.f, g->angle2 = 0.f;
  g->act(0.5f, 0);
  // With both angles zeroed, half a second moves the outer angle 36°·0.5 = 18° and the inner one
  // 180°·0.5, a quarter turn; height stays at the center's 20.
  float a1 = 36 * 0.017453292f * 0.5f, a2 = 3.14159265f * 0.5f;
  EXPECT_NEAR(g->tm.m[3][0], 1 + 100 * cosf(a1) + 10 * cosf(a2), 1e-3f);
  EXPECT_FLOAT_EQ(g->tm.m[3][1], 20.f);
  EXPECT_NEAR(g->tm.m[3][2], 2 + 100 * sinf(a1) + 10 * sinf(a2), 1e-3f);
  // The yaw is the inner angle plus a half turn, and the rotation rows carry the scale of 2.
  float yaw = a2 + 3.14159265f;
  EXPECT_NEAR(g->tm.m[0][0], 2 * cosf(yaw), 1e-5f);
  EXPECT_NEAR(g->tm.m[0][2], 2 * sinf(yaw), 1e-5f);
  EXPECT_NEAR(g->tm.m[2][0], -2 * sinf(yaw), 1e-5f);
  EXPECT_FLOAT_EQ(g->tm.m[1][1], 2.f);
}

TEST(SeagullWrap, OneWrapStepPerAct)
{
  struct Case
  {
    float angle, speed, dt, expect;
  } cases[] = {
    {6.f, 1.f, 0.5f, 6.5f - 6.2831853f}, {-6.f, -1.f, 0.5f, -6.5f + 6.2831853f}, {1.f, 1.f, 0.5f, 1.5f},
    {6.2831853f, 0.f, 0.1f, 6.2831853f}, // not above 2 pi: kept
  };
  for (const Case &c : cases)
  {
    SeagullEntity g;
    g.angle1 = c.angle, g.speed1 = c.speed;
    g.angle2 = c.angle, g.speed2 = c.speed;
    g.act(c.dt, 0);
    EXPECT_NEAR(g.angle1, c.expect, 1e-5f) << c.angle;
    EXPECT_NEAR(g.angle2, c.expect, 1e-5f) << c.angle;
  }
}
