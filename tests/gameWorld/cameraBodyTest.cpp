// The third-person camera against the bodies of the scene's walkers: another character's body
// blocks its clip as a wall does.
#include "gameSceneScriptTestUtil.h"
#include "cameraTestUtil.h"

using namespace tmops;

// A walker of the scene 1.5 m behind the followed point (its clip capsule from 0.5 to 1.5 m up,
// radius 0.4): the camera stops in front of its body; the followed walker's own body does not
// block it, nor a walker without its capsule's nodes.
TEST_F(GameSceneScriptTest, TheFollowCameraStopsInFrontOfAnotherBody)
{
  static GeomNodeTree::Node node{};
  auto b = cam_blk("offset:p3=0,1,0\ntarget_inertia:r=100\n");
  CamFakeTarget *target = new CamFakeTarget;
  GsWalker *other = addWalker(Point3(0, 0, -1.5f));
  other->clipCapsule.set(Point3(0, 0.5f, -1.5f), Point3(0, 1.5f, -1.5f), 1.f, 0.4f);
  other->clipCapsuleValid = true;
  {
    TpsCamera c(target, b.get());
    c.act(0.1f);
    EXPECT_FLOAT_EQ(c.dist, 2.5f) << "a walker without the capsule's nodes";
  }
  other->nodes->clipcap0 = other->nodes->clipcap1 = &node;
  {
    TpsCamera c(target, b.get());
    c.act(0.1f);
    EXPECT_LE(c.dist, 1.1f);
    EXPECT_GE(c.dist, 1.1f - (2.5f - 0.5f) / 64);
  }
  {
    TpsCamera c(other, b.get()); // following it: its own body
    EXPECT_FALSE(c.isBlocked(Point3(0, 1, -1.5f), 0.6f));
  }
  other->nodes->clipcap0 = other->nodes->clipcap1 = nullptr;
  cam_drop_target(target);
}
