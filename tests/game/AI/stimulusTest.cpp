/*
 * Tests AI stimuli: the shared table that reference-counts stimulus names, subscription lists with
 * dispatch, subscribe and unsubscribe, broadcasting to scene walkers by team and distance, and the
 * script classes that build each kind of stimulus. Deliveries are observed through ai_received(),
 * a list of "receiver:name" strings. takeReceived drains that list, so each check sees only the
 * deliveries made since the last one. Some cases make receivers edit the list in the middle of a
 * dispatch. Others check that a wrong unsubscribe or a bad script argument raises the expected
 * fatal message.
 */
#include "aiTestUtil.h"

class AiStimulusTest : public AiScriptTest
{
protected:
  // An AI walker of the scene at a place, listening to the names.
  AiTestWalker *aiWalker(const char *who, Point3 pos, int team, std::initializer_list<const char *> names)
  {
    AiTestWalker *w = new AiTestWalker;
    w->pos = pos;
    w->team = team;
    AiTestController *c = new AiTestController(who);
    for (const char *n : names)
      c->subscribe(n);
    w->controller = c;
    return w;
  }
  static std::vector<std::string> takeReceived()
  {
    std::vector<std::string> r;
    // Swapping with an empty vector leaves the shared list empty, so later deliveries start from
    // nothing.
    r.swap(ai_received());
    return r;
  }
};

TEST_F(AiStimulusTest, NamesHoldOneReferencePerHolder)
{
  GlobalNameMap &m = ai_stimulus_names();
  EXPECT_STREQ(m.tableName(), "AIStimulus");
  int before;
  {
    PatrolStimulus a;
    // before is the count while one PatrolStimulus holds the name. A second one shares the same id
    // and adds one reference, and its destruction takes that reference back.
    before = m.getRefCount(a.name);
    EXPECT_STREQ(m.getName(a.name), "Patrol");
    {
      PatrolStimulus b;
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(m.getRefCount(a.name), before + 1);
    }
    EXPECT_EQ(m.getRefCount(a.name), before);
  }
  // A name that nothing else uses starts with one reference. Releasing that reference drops the
  // name, so getName returns null.
  int id = ai_stimulus_name_id("OnlyHere");
  EXPECT_EQ(m.getRefCount(id), 1);
  ai_stimulus_name_release(id);
  EXPECT_EQ(m.getRefCount(id), 0);
  EXPECT_EQ(m.getName(id), nullptr);
}

TEST_F(AiStimulusTest, DispatchReachesSubscribersOfTheName)
{
  AiTestController a("a"), b("b");
  a.subscribe("HoldPosition");
  a.subscribe("FollowWalker");
  a.subscribe("EnemyStatus");
  a.subscribe("HearSound");
  b.subscribe("Patrol");
  // Subscribing twice makes two list entries, so one dispatch delivers twice. One unsubscribe
  // removes one entry and one name reference, which leaves a single delivery.
  b.subscribe("Patrol");
  PatrolStimulus patrol;
  HoldPositionStimulus hold;
  ai_dispatch_stimulus(a.subs, &patrol);
  EXPECT_THAT(takeReceived(), ::testing::IsEmpty());
  ai_dispatch_stimulus(b.subs, &patrol);
  EXPECT_THAT(takeReceived(), ::testing::ElementsAre("b:Patrol", "b:Patrol"));
  ai_dispatch_stimulus(a.subs, &hold);
  EXPECT_THAT(takeReceived(), ::testing::ElementsAre("a:HoldPosition"));
  int patrolRefs = ai_stimulus_names().getRefCount(patrol.name);
  ai_unsubscribe_stimulus(b.subs, patrol.name, &b);
  EXPECT_EQ(ai_stimulus_names().getRefCount(patrol.name), patrolRefs - 1);
  ai_dispatch_stimulus(b.subs, &patrol);
  EXPECT_THAT(takeReceived(), ::testing::ElementsAre("b:Patrol"));
}

namespace
{
// On each stimulus: subscribes a newcomer (reached in the same dispatch), or unsubscribes itself.
class AiListChanger : public IStimulusReceiver
{
public:
  Tab<StimulusSubscription> *list = nullptr;
  IStimulusReceiver *newcomer = nullptr;
  int calls = 0;
  // Calls must not be nested on the same list: the change takes effect while ai_dispatch_stimulus
  // is still walking the list.
  void handleStimulus(BaseStimulus *s) override
  {
    calls++;
    if (newcomer)
      ai_subscribe_stimulus(*list, s->name, newcomer);
    else
      ai_unsubscribe_stimulus(*list, s->name, this);
  }
};
} // namespace

TEST_F(AiStimulusTest, ReceiversMayChangeTheListDuringADispatch)
{
  AiTestController tail("tail");
  AiListChanger adder, leaver;
  adder.list = leaver.list = &tail.subs;
  adder.newcomer = &tail;
  BaseStimulus s("Ping");
  // adder starts alone on the list. It adds tail while the dispatch is running, and tail still
  // receives the same stimulus, while adder is called only once.
  ai_subscribe_stimulus(tail.subs, s.name, &adder);
  ai_dispatch_stimulus(tail.subs, &s);
  EXPECT_EQ(adder.calls, 1);
  EXPECT_THAT(takeReceived(), ::testing::ElementsAre("tail:Ping"));
  ai_unsubscribe_stimulus(tail.subs, s.name, &adder);
  ai_unsubscribe_stimulus(tail.subs, s.name, &tail);
  // leaver, alone on the list, removes itself during the dispatch; the dispatch runs once and
  // leaves the list empty.
  ai_subscribe_stimulus(tail.subs, s.name, &leaver);
  ai_dispatch_stimulus(tail.subs, &s);
  EXPECT_EQ(leaver.calls, 1);
  EXPECT_EQ(tail.subs.num, 0);
}

TEST_F(AiStimulusTest, UnsubscribingWhatIsNotSubscribedIsFatal)
{
  AiTestController c;
  c.subscribe("Patrol");
  int id = ai_stimulus_name_id("HearSound");
  EXPECT_SQ_FATAL_MSG(ai_unsubscribe_stimulus(c.subs, id, &c), "Not subscribed for 'HearSound'");
  AiTestController other;
  int patrol = ai_stimulus_name_id("Patrol");
  EXPECT_SQ_FATAL_MSG(ai_unsubscribe_stimulus(c.subs, patrol, &other), "Not subscribed for 'Patrol'");
  // An id of -1 has no name, so the report quotes an empty one.
  EXPECT_SQ_FATAL_MSG(ai_unsubscribe_stimulus(c.subs, -1, &c), "Not subscribed for ''");
  ai_stimulus_name_release(id);
  ai_stimulus_name_release(patrol);
}

TEST_F(AiStimulusTest, BroadcastReachesAIWalkersCloserThanTenUnits)
{
  aiWalker("at10", Point3(10, 0, 0), 1, {"Hit"});
  aiWalker("at9.99", Point3(0, 0, 9.99f), 1, {"Hit"});
  aiWalker("team2", Point3(0, 3, 0), 2, {"Hit"});
  aiWalker("noteam", Point3(1, 1, 1), -1, {"Hit"});
  aiWalker("deaf", Point3(0, 0, 0), 1, {"Patrol"});
  AiTestWalker *hero = new AiTestWalker;
  hero->team = 1;
  hero->controller = new AiTestPlayerController;
  new AiTestWalker; // no controller
  new GameEntity;   // no team member
  scene->addAndRemoveQueuedObjects();
  // A null entity in the scene list must be skipped by the broadcast.
  scene->entities.push_back(nullptr);

  BaseStimulus hit("Hit");
  struct Case
  {
    int team;
    Point3 at;
    std::vector<std::string> expect;
  } cases[] = {
    {-1, Point3(0, 0, 0), {"at9.99:Hit", "team2:Hit", "noteam:Hit"}},
    {1, Point3(0, 0, 0), {"at9.99:Hit"}},
    {2, Point3(0, 0, 0), {"team2:Hit"}},
    {3, Point3(0, 0, 0), {}},
    {-1, Point3(10, 0, 0.5f), {"at10:Hit", "noteam:Hit"}},
    {-1, Point3(100, 0, 0), {}},
  };
  for (const Case &c : cases)
  {
    ai_broadcast_stimulus(&hit, c.team, c.at);
    EXPECT_EQ(takeReceived(), c.expect) << c.team;
  }
}

TEST_F(AiStimulusTest, BroadcastWithoutAScene)
{
  currentGameScene = nullptr;
  BaseStimulus hit("Hit");
  ai_broadcast_stimulus(&hit, -1, Point3(0, 0, 0));
  // The scene is restored before the check, so a failing check does not leave the global scene
  // null.
  currentGameScene = scene;
  EXPECT_THAT(takeReceived(), ::testing::IsEmpty());
}

TEST_F(AiStimulusTest, ScriptClassesMakeTheirStimuli)
{
  run("t_base <- BaseStimulus(); t_patrol <- PatrolStimulus(); t_patrol.addPoint(Point3(1, 2, 3));"
      "t_patrol.addPoint(Point3(4, 5, 6)); t_patrol.run = true");
  BaseStimulus *base = native<BaseStimulus>("t_base");
  ASSERT_NE(base, nullptr);
  // A plain BaseStimulus reports the text "none".
  EXPECT_EQ(ai_stimulus_text(base), "none");
  PatrolStimulus *patrol = native<PatrolStimulus>("t_patrol");
  ASSERT_NE(patrol, nullptr);
  EXPECT_EQ(ai_stimulus_text(patrol), "Patrol");
  ASSERT_EQ(patrol->points.num, 2);
  EXPECT_EQ(patrol->points[1].y, 5.f);
  EXPECT_TRUE(patrol->run);
  EXPECT_FALSE(patrol->fly);
  EXPECT_TRUE(b("t_patrol.run"));
  EXPECT_TRUE(b("t_patrol instanceof BaseStimulus"));
  EXPECT_EQ(native<BaseStimulus>("t_patrol"), patrol);

  run("t_hold <- HoldPositionStimulus(Point3(1, 0, 2), 3); t_move <- SetMoveTypeStimulus(4.9);"
      "t_anim <- PlayAnimStimulus(\"wave\", 1, 2.5); t_tm <- TMatrix(); t_tm[3] = Point3(7, 8, 9);"
      "t_area <- SetAreaStimulus(t_tm)");
  HoldPositionStimulus *hold = native<HoldPositionStimulus>("t_hold");
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(hold->point.z, 2.f);
  EXPECT_EQ(hold->radius, 3.f);
  EXPECT_EQ(ai_stimulus_text(hold), "HoldPosition");
  // The move type 4.9 is stored as the integer 4.
  EXPECT_EQ(native<SetMoveTypeStimulus>("t_move")->moveType, 4);
  PlayAnimStimulus *anim = native<PlayAnimStimulus>("t_anim");
  EXPECT_STREQ(anim->animName.str(), "wave");
  EXPECT_EQ(anim->value1, 1.f);
  EXPECT_EQ(anim->value2, 2.5f);
  EXPECT_FALSE(anim->callback.isBound());
  SetAreaStimulus *area = native<SetAreaStimulus>("t_area");
  // t_tm[3] sets row 3, so the y value 8 lands in m[3][1].
  EXPECT_EQ(area->area.m[3][1], 8.f);
  EXPECT_EQ(ai_stimulus_text(area), "SetArea");
}

TEST_F(AiStimulusTest, BhvClassSwitchComparesIgnoringCase)
{
  struct Case
  {
    const char *name;
    int expect;
  } cases[] = {{"attacker", 0}, {"sNiPeR", 1}, {"SNIPER", 1}, {"Defender", 2}};
  for (const Case &c : cases)
  {
    run(std::string("t_sw <- BhvClassSwitchStimulus(\"") + c.name + "\")");
    EXPECT_EQ(native<BhvClassSwitchStimulus>("t_sw")->bhvClass, c.expect) << c.name;
  }
  run("t_sw <- BhvClassSwitchStimulus(\"attacker\"); t_sw.setClass(\"sniper\")");
  EXPECT_EQ(native<BhvClassSwitchStimulus>("t_sw")->bhvClass, 1);
  EXPECT_EQ(ai_stimulus_text(native<BaseStimulus>("t_sw")), "BhvSwitch");
  // A non-string argument and a call on a non-instance are script errors. An unknown or empty
  // class name, or a constructor call with no name, is fatal.
  EXPECT_EQ(err("t_sw.setClass(1)"), "Incorrect function argument");
  EXPECT_EQ(err("BhvClassSwitchStimulus.setClass.call({}, \"sniper\")"), "the object is not a class instance");
  EXPECT_SQ_FATAL_MSG(run("BhvClassSwitchStimulus(\"archer\")"), "Invalid class 'archer'");
  EXPECT_SQ_FATAL_MSG(run("t_sw.setClass(\"\")"), "Invalid class ''");
  EXPECT_SQ_FATAL_MSG(run("BhvClassSwitchStimulus()"), "Invalid param count 1");
}

TEST_F(AiStimulusTest, AddPointWantsAPoint3)
{
  run("t_patrol <- PatrolStimulus()");
  struct Case
  {
    const char *arg;
  } cases[] = {{"1"}, {"null"}, {"\"p\""}, {"TMatrix()"}, {"t_patrol"}};
  for (const Case &c : cases)
    EXPECT_EQ(err(std::string("t_patrol.addPoint(") + c.arg + ")"), "Incorrect function argument") << c.arg;
  EXPECT_EQ(native<PatrolStimulus>("t_patrol")->points.num, 0);
  // Calling addPoint on a BaseStimulus instance is refused because the instance is not a
  // PatrolStimulus.
  EXPECT_EQ(err("PatrolStimulus.addPoint.call(BaseStimulus(), Point3())"), "Invalid Instance Type");
  EXPECT_EQ(err("PatrolStimulus.addPoint.call(1, Point3())"), "the object is not a class instance");
}

TEST_F(AiStimulusTest, ReachPointTakesOptionalSecondPointAndCallback)
{
  // t_cb counts its calls and records its this, so the test can show that the bound callback runs
  // with the root table as this. A null second point counts as no second point.
  run("t_calls <- 0; t_root <- null; function t_cb() { ::t_calls++; ::t_root = this; }"
      "t_a <- ReachPointStimulus(Point3(1, 2, 3)); t_b <- ReachPointStimulus(Point3(1, 2, 3), null);"
      "t_c <- ReachPointStimulus(Point3(1, 2, 3), Point3(4, 5, 6), t_cb)");
  ReachPointStimulus *a = native<ReachPointStimulus>("t_a"), *b2 = native<ReachPointStimulus>("t_b"),
                     *c = native<ReachPointStimulus>("t_c");
  EXPECT_FALSE(a->hasSecondPoint);
  EXPECT_FALSE(b2->hasSecondPoint);
  EXPECT_EQ(b2->point.y, 2.f);
  EXPECT_TRUE(c->hasSecondPoint);
  EXPECT_EQ(c->secondPoint.z, 6.f);
  EXPECT_FALSE(a->callback.isBound());
  ASSERT_TRUE(c->callback.isBound());
  c->callback();
  EXPECT_EQ(i("t_calls"), 1);
  EXPECT_TRUE(b("t_root == ::getroottable()"));
  // A third argument that is not a function, or a first argument that is not a Point3, is fatal.
  EXPECT_SQ_FATAL_MSG(run("ReachPointStimulus(Point3(), Point3(), 5)"), "exception: SquirrelError(_T(\"sq_get*() failed (type error)\"))");
  EXPECT_SQ_FATAL_MSG(run("ReachPointStimulus(1)"), "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
}

TEST_F(AiStimulusTest, FollowWalkerHoldsTheWalkerWeakly)
{
  AiTestWalker *w = scriptWalker("t_w");
  run("t_follow <- FollowWalkerStimulus(t_w)");
  FollowWalkerStimulus *f = native<FollowWalkerStimulus>("t_follow");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->walker.get(), w);
  EXPECT_EQ(ai_stimulus_text(f), "FollowWalker");

  // The walker dies before the dispatch: the stimulus arrives with no walker.
  struct WalkerSeen : IStimulusReceiver
  {
    int calls = 0;
    // seen starts at a non-null marker, so a null after the dispatch shows that the receiver
    // really read an empty walker.
    GameEntity *seen = (GameEntity *)1;
    void handleStimulus(BaseStimulus *s) override
    {
      calls++;
      seen = static_cast<FollowWalkerStimulus *>(s)->walker.get();
    }
  } seen;
  Tab<StimulusSubscription> list(container_allocator);
  ai_subscribe_stimulus(list, f->name, &seen);
  // The walker is killed before the dispatch, so the stimulus's weak reference to it has been
  // cleared when the receiver reads it.
  killWalker(w);
  ai_dispatch_stimulus(list, f);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.seen, nullptr);
  ai_unsubscribe_stimulus(list, f->name, &seen);
  EXPECT_SQ_FATAL_MSG(run("FollowWalkerStimulus(GameEntity())"), "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
  // After the kill, t_w is no longer a walker instance, so the constructor rejects it just as it
  // rejects a GameEntity.
  EXPECT_SQ_FATAL_MSG(run("FollowWalkerStimulus(t_w)"), "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
}

TEST_F(AiStimulusTest, ReleasedInstancesDeleteTheirStimuli)
{
  // The lookup itself takes a reference, which is dropped at the end. The script instance adds one
  // more reference, and clearing t_m gives it back.
  int id = ai_stimulus_name_id("SetMoveType");
  int refs = ai_stimulus_names().getRefCount(id);
  run("t_m <- SetMoveTypeStimulus(1)");
  EXPECT_EQ(ai_stimulus_names().getRefCount(id), refs + 1);
  run("t_m = null");
  EXPECT_EQ(ai_stimulus_names().getRefCount(id), refs);
  ai_stimulus_name_release(id);
}

TEST_F(AiStimulusTest, RegisteredAgainOnEveryLevelLoad)
{
  run("t_old <- PatrolStimulus()");
  // The classes are registered again here, and an instance made before that still works with the
  // new registration.
  register_game_script_api();
  run("t_new <- PatrolStimulus(); t_new.addPoint(Point3()); t_old.addPoint(Point3())");
  EXPECT_EQ(native<PatrolStimulus>("t_new")->points.num, 1);
  EXPECT_EQ(native<PatrolStimulus>("t_old")->points.num, 1);
}
