// Explosions push ragdoll bodies.
#include "walkerActTestUtil.h"
#include <math/ost_mathBase.h>
#include <physics/ost_physSysInstance.h>
#include <physics/ost_physWorld.h>

// Spawns a ragdoll walker, knocks it over with a huge hit, then sets off three blasts near the
// first ragdoll body and checks how that body's linear velocity changes after each one.
TEST_F(WalkerLevelTest, ExplosionPushesRagdollBodiesWithinOuterRad)
{
  Walker *w = spawn(Point3(0, 0, 0), "ragdollRes:t=\"doll\"\n");
  WalkerPhysBody *b = w->physBody.get();
  ASSERT_NE(b->ragdoll, nullptr);
  w->hitFacet.applyHit(500.f, HIT_Huge, nullptr, 0, Point3(0, 0, 1), 0);
  // The walker gets at most three cycles to start its ragdoll. The loop ends as soon as the flag
  // is set, and the assertion below fails if it never is.
  for (int i = 0; i < 3 && !w->charState.ragdollStarted; i++)
    cycle();
  ASSERT_TRUE(w->charState.ragdollStarted);
  PhysBodySet *set = b->ragdoll->bodySet;
  ASSERT_NE(set, nullptr);
  ASSERT_GT(set->entryCount, 0);
  PhysBodyDynamics *d = set->body(0)->dynamics;
  ASSERT_NE(d, nullptr);
  Point3 centre = set->body(0)->position;
  Point3 v0 = d->linearVelocity;
  // The generator state is saved before the blast so the test can show that makeExplosion drew
  // from the shared generator.
  uint32_t before = global_rnd_state;
  GameScene *s = currentGameScene;
  // the blast 1 m to the side of the first body, inside innerRad
  Point3 pos(centre.x - 1.f, centre.y, centre.z);
  // The blast sits 1 m on the body's -x side, so a push away from it must raise the x velocity.
  s->makeExplosion(pos, 2.f, 3.f, 10.f, 0, 0, nullptr, 50.f);
  EXPECT_GT(d->linearVelocity.x - v0.x, 0.f) << "pushed away from the blast";
  EXPECT_NE(global_rnd_state, before) << "the offsets drew from the shared generator";
  // impulse 0: the bodies are left alone
  Point3 v1 = d->linearVelocity;
  s->makeExplosion(pos, 2.f, 3.f, 10.f, 0, 0, nullptr, 0.f);
  EXPECT_EQ(d->linearVelocity.x, v1.x);
  // beyond outerRad nothing moves
  s->makeExplosion(Point3(centre.x - 100.f, centre.y, centre.z), 2.f, 3.f, 10.f, 0, 0, nullptr, 50.f);
  // This compares with v1, the velocity taken before the zero-impulse blast, so it also confirms
  // that neither later blast moved the body.
  EXPECT_EQ(d->linearVelocity.x, v1.x);
  despawn(w);
}
