// Walker hits, death and ragdoll, contact hits, blood, and footsteps through the sound system.
#include "walkerActTestUtil.h"
#include "../sound/gameSoundRig.h"
#include <physics/ost_physSysInstance.h>
#include <workCycle/ost_workCycle.h>

using namespace tmops;

namespace
{
// A walker outside any scene that notes what it was told as an attacker.
struct HitNoteWalker : Walker
{
  float told = -1.f;
  bool victimDead = false;
  void onHitWalker(Walker *, float dealt, int, bool dead) override
  {
    told = dealt;
    victimDead = dead;
  }
};

// Builds a walker with no current scene by clearing BaseGameScene::currentScene only around the
// constructor and restoring it right after. The added reference is the caller's, released with
// delRef.
template <class W = Walker>
W *hit_walker(const Point3 &eye_pos)
{
  BaseGameScene *cur = BaseGameScene::currentScene;
  BaseGameScene::currentScene = nullptr;
  W *w = new W;
  BaseGameScene::currentScene = cur;
  w->addRef();
  // The origin doubles as the eye position, so HitAngle places its attackers through this
  // argument.
  w->charState.origin = eye_pos;
  return w;
}
} // namespace

// The victim has 20 life and takes 30: the attacker is told 20 (the damage clamped to the life
// left) and that the victim died, and life drops to -1. applyHit returns 0 when the hit is taken.
// Once dead, canBeHitBy refuses and a further hit returns 1 without touching lastHitArg.
TEST(WalkerHitsTest, DamageDeathAndTheAttackersNotice)
{
  Walker *v = hit_walker(Point3(0, 0, 0));
  HitNoteWalker *a = hit_walker<HitNoteWalker>(Point3(0, 0, 5));
  v->life = 20.f;
  EXPECT_TRUE(v->hitFacet.canBeHitBy(a));
  EXPECT_FALSE(v->hitFacet.canBeHitBy(v));
  EXPECT_EQ(v->hitFacet.applyHit(30.f, HIT_Average, a, 7, Point3(0, 0, -1), 0), 0);
  EXPECT_TRUE(v->hitPending);
  EXPECT_FLOAT_EQ(a->told, 20.f) << "the clamped damage";
  EXPECT_TRUE(a->victimDead);
  EXPECT_FLOAT_EQ(v->life, -1.f);
  EXPECT_EQ(v->lastAttacker, a);
  EXPECT_EQ(v->lastHitArg, 7);
  EXPECT_FALSE(v->hitFacet.canBeHitBy(a));
  EXPECT_EQ(v->hitFacet.applyHit(5.f, 1, a, 0, Point3(0, 0, 0), 0), 1) << "ignored once dead";
  EXPECT_EQ(v->lastHitArg, 7);

  // 1.2 - 0.5 leaves 0.7, which is under 1, so the walker still dies and life is set to -1.
  Walker *u = hit_walker(Point3(0, 0, 0));
  u->life = 1.2f;
  u->hitFacet.applyHit(0.5f, 0, nullptr, 0, Point3(0, 0, 0), 0);
  EXPECT_FLOAT_EQ(u->life, -1.f) << "below 1 is death";
  u->delRef();
  a->delRef();
  v->delRef();
}

TEST(WalkerHitsTest, HitAngle)
{
  // With an attacker, the angle comes from the attacker's eye relative to the victim. Without one,
  // it comes from dir, which points from the hit's source toward the victim. Angles run 0..2π:
  // from +z it is 0, from +x π/2, from -x 3π/2. An attacker straight behind on -z, or a zero dir,
  // gives π.
  struct
  {
    bool attacker;
    Point3 attackerEye, dir;
    float angle;
  } cases[] = {
    {true, Point3(0, 0, 5), Point3(0, 0, -1), 0.f},
    {true, Point3(5, 0, 0), Point3(-1, 0, 0), 1.5707964f},
    {true, Point3(-5, 0, 0), Point3(1, 0, 0), 4.712389f},
    {true, Point3(0, 3, -5), Point3(0, 0, 0), 3.1415927f},
    {false, Point3(), Point3(0, 0, 0), 3.1415927f},
    {false, Point3(), Point3(0, 0, -1), 0.f},
    {false, Point3(), Point3(-1, 0, 0), 1.5707964f},
  };
  for (auto &c : cases)
  {
    Walker *v = hit_walker(Point3(0, 0, 0));
    Walker *a = c.attacker ? hit_walker(c.attackerEye) : nullptr;
    v->hitFacet.applyHit(1.f, 0, a, 0, c.dir, 0);
    // The message prints the case's attacker x and dir, since the loop gives no other way to tell
    // which row failed.
    EXPECT_NEAR(v->hitAngle, c.angle, 1e-4f) << c.attackerEye.x << " " << c.dir.x << " " << c.dir.z;
    if (a)
      a->delRef();
    v->delRef();
  }
}

TEST(WalkerHitsTest, BloodOnlyForModestAmounts)
{
  // Records every blood effect the walker asks the world services for, with the last direction
  // passed.
  struct BloodRec : RecordingServices
  {
    std::vector<float> amounts;
    Point3 dir;
    void spawnBloodFx(const Point3 &, const Point3 &d, float amount) override
    {
      amounts.push_back(amount);
      dir = d;
    }
  } rec;
  // Routes spawnBloodFx to rec. The services are reset to nullptr at the end so no later test
  // calls into this stack object.
  set_game_world_services(&rec);
  Walker *w = hit_walker(Point3(0, 0, 0));
  // bloodEnabled is a global; it is saved and restored so other tests keep their setting.
  bool was = bloodEnabled;
  bloodEnabled = true;
  for (float a : {0.5f, 1.f, 499.f, 500.f})
    w->spawnBlood(a, Point3(0, 0, 2));
  // 0.5 and 500 are dropped while 1 and 499 pass, so only amounts in [1, 500) spawn blood.
  EXPECT_EQ(rec.amounts, (std::vector<float>{1.f, 499.f}));
  // The direction (0, 0, 2) arrives as z = 1, so it reaches the effect normalized.
  EXPECT_FLOAT_EQ(rec.dir.z, 1.f);
  bloodEnabled = false;
  w->spawnBlood(10.f, Point3(0, 0, 1));
  EXPECT_EQ(rec.amounts.size(), 2u);
  bloodEnabled = was;
  w->delRef();
  set_game_world_services(nullptr);
}

// Reactions are read from the script-side ::t_ctrl.states stack. HIT_Small pushes nothing.
// HIT_Huge pushes ANIM_STATE_HIT with 2 and sets painTime to 5. Damage of 200 exceeds the spawned
// walker's life, so it pushes ANIM_STATE_DIE with 0.
TEST_F(WalkerLevelTest, HitReactionsByKind)
{
  Walker *w = spawn(Point3(0, 0, 0));
  run("::t_ctrl.states.clear()");
  w->hitFacet.applyHit(1.f, HIT_Small, nullptr, 0, Point3(0, 0, 1), 0);
  EXPECT_EQ(i("::t_ctrl.states.len()"), 0) << "kind 0 asks no reaction";
  w->hitFacet.applyHit(1.f, HIT_Huge, nullptr, 0, Point3(0, 0, 1), 1);
  EXPECT_TRUE(b("::t_ctrl.states.top()[0] == ANIM_STATE_HIT && ::t_ctrl.states.top()[1] == 2"));
  EXPECT_FLOAT_EQ(w->painTime, 5.f);
  w->hitFacet.applyHit(200.f, HIT_Arrow, nullptr, 0, Point3(0, 0, 1), 0);
  EXPECT_TRUE(b("::t_ctrl.states.top()[0] == ANIM_STATE_DIE && ::t_ctrl.states.top()[1] == 0")) << "death";
}

TEST_F(WalkerLevelTest, DelayedRagdollAlongTheHit)
{
  Walker *w = spawn(Point3(0, 0, 0), "ragdollRes:t=\"doll\"\n");
  WalkerPhysBody *b = w->physBody.get();
  ASSERT_NE(b->ragdoll, nullptr);
  w->timeWaitOnDie = 2.f;
  // The death keeps the capsule and delays the ragdoll by timeWaitOnDie. The ragdoll is still off
  // after 39 cycles and on after 41.
  w->hitFacet.applyHit(500.f, HIT_Huge, nullptr, 0, Point3(0, 0, 3), 0);
  EXPECT_FALSE(w->charState.ragdollStarted);
  EXPECT_NE(b->physObject, nullptr);
  for (int i = 0; i < 39; i++)
    cycle();
  EXPECT_FALSE(w->charState.ragdollStarted);
  cycle();
  cycle();
  EXPECT_TRUE(w->charState.ragdollStarted);
  EXPECT_EQ(b->physObject, nullptr) << "the capsule left";
  // The ragdoll starts moving along the hit direction; here its start velocity has z = 5.
  EXPECT_NEAR(b->ragdoll->startVelocity.z, 5.f, 1e-5f);
  ASSERT_NE(b->ragdoll->bodySet, nullptr);
  // The ragdoll's bodies point back to the walker's body and share its collision group, and the
  // animation tree now listens to ragdollCtrl.
  EXPECT_EQ(b->ragdoll->bodySet->entries[0].object->ownerEntity, b);
  EXPECT_EQ(b->ragdoll->bodySet->body(0)->group, b->bodyGroup);
  EXPECT_EQ(w->animChar->getTreeListener(), &b->ragdollCtrl);
  for (int i = 0; i < 5; i++)
    cycle();
  // Once the ragdoll runs, the character state stops moving vertically.
  EXPECT_EQ(w->charState.vel.y, 0.f);
  despawn(w);
}

TEST_F(WalkerLevelTest, DeathWithoutRagdollResourceRemovesTheCapsule)
{
  Walker *w = spawn(Point3(0, 0, 0));
  int bodies = physModule.bodies.size();
  // Without a ragdoll resource, a death removes the capsule at once: one fewer body in physModule
  // and no ragdoll.
  w->hitFacet.applyHit(500.f, HIT_Huge, nullptr, 0, Point3(1, 0, 0), 0);
  EXPECT_EQ(w->physBody->physObject, nullptr);
  EXPECT_EQ(physModule.bodies.size(), bodies - 1);
  EXPECT_FALSE(w->charState.ragdollStarted);
  cycle();
  EXPECT_FLOAT_EQ(w->life, -1.f);
}

TEST_F(WalkerLevelTest, ContactRecordHitsOncePerRecord)
{
  // collision_callback makes the body the contact listener of its dynamics, which the next line
  // checks.
  Walker *w = spawn(Point3(0, 0, 0), "collision_callback:b=yes\n");
  WalkerPhysBody *b = w->physBody.get();
  EXPECT_EQ(physContactHolder(b->dynamics())->listener, b);
  PhysObject crate, other;
  Point3 o, v, zero(0, 0, 0);
  // A contact with no other object stands for the level and never makes a record.
  b->onPhysContact(nullptr, zero, zero, -1, -1, Point3(0, 0, 9), zero, zero, Point3(9, 0, 0));
  EXPECT_EQ(b->contacts.size(), 0) << "the level is ignored";
  b->onPhysContact(&crate, zero, zero, -1, -1, Point3(0, 0, -2), zero, zero, Point3(0, 0, 3));
  b->onPhysContact(&other, zero, zero, -1, -1, Point3(0, 0.1f, 0), zero, zero, Point3(0, 0, 3));
  // The hit is |impulse| × |relative speed|: the crate gives 2 × 3 = 6, so life goes 100 → 94. The
  // other object gives 0.1 × 3 = 0.3, under 1, so it does nothing. lastHitDir is the impulse
  // normalized, z = -1.
  b->step(0.05f, o, v);
  EXPECT_FLOAT_EQ(w->life, 94.f) << "|impulse| x speed, only at 1 or more";
  EXPECT_EQ(w->lastHitArg, 400);
  EXPECT_FLOAT_EQ(w->lastHitDir.z, -1.f);
  // Reporting the crate again refreshes its existing record; a record hits only once, however
  // large the new impulse.
  b->onPhysContact(&crate, zero, zero, -1, -1, Point3(0, 0, -5), zero, zero, Point3(0, 0, 3));
  b->step(0.05f, o, v);
  b->step(0.05f, o, v);
  EXPECT_FLOAT_EQ(w->life, 94.f) << "a refreshed record hits no more";
  int live = 0;
  for (auto *c : b->contacts)
    live += c != nullptr;
  EXPECT_EQ(live, 1) << "the other record went in the third step after its report";
  b->step(0.05f, o, v);
  live = 0;
  for (auto *c : b->contacts)
    live += c != nullptr;
  EXPECT_EQ(live, 0);
  b->onPhysContact(&crate, zero, zero, -1, -1, Point3(0, 0, -1), zero, zero, Point3(0, 0, 3));
  // New records take the first empty slot in contacts, here slot 0.
  EXPECT_EQ(b->contacts[0]->other, &crate) << "the first empty slot";
  b->step(0.05f, o, v);
  // A fresh record hits again: 1 × 3 = 3, so life goes 94 → 91.
  EXPECT_FLOAT_EQ(w->life, 91.f) << "a new record hits again";
}

// --- footsteps ------------------------------------------------------------------------------

namespace
{
// Builds a sound project as text: a footsteps group holding player (ground and stone) and npc
// (ground only). Each material group holds walk, run and crouch events looping dc.wav. Because the
// events loop, instances started by earlier steps keep playing, and counts can be compared before
// and after a step.
std::string footstep_project()
{
  std::string events;
  for (const char *e : {"walk", "run", "crouch"})
    events += std::string("event{ name:t=\"") + e + "\"; maxInstances:i=8; sound{ wave:t=\"dc.wav\"; loop:b=yes; } }\n";
  std::string ground = "group{ name:t=\"ground\"\n" + events + "}\n";
  std::string stone = "group{ name:t=\"stone\"\n" + events + "}\n";
  return "name:t=\"sounds\"\ngroup{ name:t=\"footsteps\"\n group{ name:t=\"player\"\n" + ground + stone +
         "}\n group{ name:t=\"npc\"\n" + ground + "}\n}\n";
}

// Playing instances of an event, by its full path. The handle asked for once per path holds an
// instance of its own (never started), through which the event's playing instances are counted.
int fs_playing(const char *path)
{
  // The cache belongs to one event system. It is cleared when a new rig brings a new one, so no
  // handle from a destroyed system is reused.
  static std::map<std::string, FMOD::Event *> handles;
  static FMOD::EventSystem *owner = nullptr;
  if (owner != soundSystemHandles.eventSystem)
    handles.clear(), owner = soundSystemHandles.eventSystem;
  FMOD::Event *&e = handles[path];
  // When getEvent fails, -1 is returned and the null handle stays cached, so the lookup is tried
  // again on the next call.
  if (!e && soundSystemHandles.eventSystem->getEvent(path, FMOD_EVENT_DEFAULT, &e) != FMOD_OK)
    return -1;
  FMOD_EVENT_INFO info;
  e->getInfo(nullptr, nullptr, &info);
  return info.instancesactive;
}
} // namespace

TEST_F(WalkerLevelTest, FootstepsByWhoMaterialAndMove)
{
  GameSoundRig rig;
  rig.wav("dc.wav", game_sound_dc(0.5f));
  std::string proj = footstep_project();
  rig.project("sounds.fev", proj.c_str());

  Walker *w = spawn(Point3(0, 0, 0));
  GeomNodeTree::Node foot = wk_node(Point3(-5, 0, 0)); // over stone
  // Raises the foot to y_above, then lowers it to 0.1. Positions subtract 0.1 because the ray
  // starts 0.1 above the foot, so the heights read back are y_above and then 0.1. st carries the
  // foot state between the two checks.
  auto step_at = [&](Point3 p, float y_above) {
    float st = 0.f;
    set_axis(foot.wtm, 3, Point3(p.x, p.y + y_above - 0.1f, p.z));
    w->checkFoot(&foot, st); // lifted
    set_axis(foot.wtm, 3, Point3(p.x, p.y + 0.1f - 0.1f, p.z));
    w->checkFoot(&foot, st); // down
  };
  struct
  {
    bool hero;
    int move;
    bool turbo;
    Point3 at;
    const char *path;
  } cases[] = {
    {true, CMT_CROUCH, false, Point3(-5, 0, 0), "sounds/footsteps/player/stone/crouch"},
    {true, CMT_WALK, false, Point3(3, 0, 0), "sounds/footsteps/player/ground/walk"}, // metal: no group
    {true, CMT_WALK, false, Point3(10, LEDGE_LOW, 0), "sounds/footsteps/player/ground/walk"}, // no name
    {false, CMT_RUN, true, Point3(-5, 0, 0), "sounds/footsteps/npc/ground/run"},      // npc has no stone
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.path);
    scene->heroCache = c.hero ? w : nullptr;
    w->charState.charMoveType = c.move;
    w->charState.turbo = c.turbo;
    int before = fs_playing(c.path);
    step_at(c.at, 0.35f);
    // Exactly one new instance of the expected path must start per step.
    EXPECT_EQ(fs_playing(c.path), before + 1);
  }

  // A foot at 0.35 then 0.2 plays once; standing plays nothing; a gap in 0.25..0.3 keeps the state.
  struct
  {
    std::vector<float> heights;
    int plays;
  } seq[] = {{{0.35f, 0.2f}, 1}, {{0.05f, 0.05f, 0.1f, 0.05f}, 0}, {{0.35f, 0.27f, 0.2f}, 1}, {{0.35f, 0.6f, 0.2f}, 1},
    {{0.26f, 0.2f}, 0}};
  scene->heroCache = w;
  w->charState.charMoveType = CMT_WALK;
  w->charState.turbo = false;
  for (auto &q : seq)
  {
    float st = 0.f;
    int before = fs_playing("sounds/footsteps/player/stone/walk");
    for (float h : q.heights)
    {
      set_axis(foot.wtm, 3, Point3(-5, h - 0.1f, 0)); // the ray starts 0.1 above the foot
      w->checkFoot(&foot, st);
    }
    EXPECT_EQ(fs_playing("sounds/footsteps/player/stone/walk") - before, q.plays) << q.heights[0] << " " << q.heights[1] << " " << q.heights.size();
  }
  scene->heroCache = nullptr;
}

TEST_F(WalkerLevelTest, FootstepScheduleAndSoundOff)
{
  Walker *w = spawn(Point3(-5, 0, 0));
  GeomNodeTree::Node l = wk_node(Point3(-5, 0.3f, 0)), r = wk_node(Point3(-5, 0.3f, 1));
  w->nodes->footL = &l;
  w->nodes->footR = &r;
  // No rig exists yet, so the event system is null and updateFootsteps returns before touching
  // counter or foot states.
  ASSERT_EQ(soundSystemHandles.eventSystem, nullptr);
  w->updateFootsteps();
  EXPECT_EQ(w->footstepCounter, 0) << "sound off: nothing is looked at";
  EXPECT_EQ(w->footStateR, 0.f);

  // The rig brings up an event system, so updates from here on trace the feet.
  GameSoundRig rig;
  std::vector<std::pair<float, float>> states;
  for (int i = 0; i < 6; i++)
  {
    w->updateFootsteps();
    states.push_back({w->footStateR, w->footStateL});
  }
  // right foot on the first act of three, left on the third
  EXPECT_NEAR(states[0].first, 0.4f, 1e-4f);
  EXPECT_EQ(states[1].second, 0.f);
  EXPECT_NEAR(states[2].second, 0.4f, 1e-4f);
  EXPECT_EQ(w->footstepCounter, 0);
  // l and r are locals, so the walker's foot nodes are pointed back at the animation tree's nodes
  // before they go out of scope.
  w->nodes->footL = w->animChar->findNode("footL");
  w->nodes->footR = w->animChar->findNode("footR");
}

TEST_F(WalkerLevelTest, ScriptNatives)
{
  Walker *w = spawn(Point3(0, 0, 0));
  set_script_walker("t_w", w);
  // The script call applies 30 damage of kind 1 with argument 5: life 100 → 70, with the same
  // painTime and lastHitArg as a native hit.
  run("::t_w.applyHit(30.0, 1, null, 5, Point3(0, 0, 1), true)");
  EXPECT_FLOAT_EQ(w->life, 70.f);
  EXPECT_FLOAT_EQ(w->painTime, 5.f);
  EXPECT_EQ(w->lastHitArg, 5);
  // A non-Point3 direction or too few arguments raise a script error and leave life unchanged.
  EXPECT_NE(err("::t_w.applyHit(1.0, 1, null, 5, 3, true)"), "");
  EXPECT_NE(err("::t_w.applyHit(1.0, 1)"), "");
  EXPECT_FLOAT_EQ(w->life, 70.f);
  run("::t_w.setMaterial(\"stone\")");
  EXPECT_EQ(w->physBody->body()->materialIndex, phys_mats.mats[get_phys_mat_id("stone")].physMaterialIndex);
  run("::t_w.enablePhysBody(false)");
  // Disabling the body only takes effect once the queued main-thread actions run.
  run_main_thread_actions();
  EXPECT_EQ(w->physBody.get(), nullptr);
  // The mass is still reported with the body gone.
  EXPECT_TRUE(b("::t_w.getMass() == 100"));
  run("::t_w.spawnBleed(\"nosuch_fx\", 3.0, \"eye\", Point3(0, 1, 0))");
  EXPECT_EQ(w->bleedFx, nullptr) << "no such effect";
}

TEST_F(WalkerLevelTest, MissingBodyResourcesAreFatal)
{
  // The threadsafe style re-executes the test binary for each death check, so the fatal spawns run
  // away from the fixture's own threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_WORLD_FATAL(spawn(Point3(0, 0, 0), "ragdollRes:t=\"nosuch\"\n"), "cant find ragdoll resource <nosuch>");
  EXPECT_WORLD_FATAL(spawn(Point3(0, 0, 0), "fastPhysRes:t=\"hero_char\"\n"), "cant find fastphys resource <hero_char>");
}
