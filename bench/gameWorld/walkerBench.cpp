// 100 walkers (20-node skeleton characters, native controllers walking circles at 2 m/s) on a
// 100,000-triangle terrain: the physics step plus every walker's act (ground probes, spring,
// velocity, drawn matrix, node update), against Bullet's btKinematicCharacterController moving
// 100 capsules of the same size over the same triangles (btBvhTriangleMeshShape, one 0.05 s step
// each). Alternated rounds of 20 steps on scenes kept between rounds; reported: the ratio of the
// median round times (limit 2.0).
#include "../common/alternated.h"
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_levelPhysics.h>
#include <physics/ost_physSolver.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <nodeTreeWriter.h>
#include <rtDumpWriter.h>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>
#include <math.h>
#include <string.h>
#include <vector>

namespace
{
// One step is 0.05 s for both scenes: ours passes it to the physics update and to every walker's
// act, and Bullet's world steps by it once per call, so the two scenes cover the same simulated
// time.
const float STEP = 0.05f;
const int WALKERS = 100, STEPS_PER_ROUND = 20;
// The grid spans x from -125 to 125 and z from -100 to 100, centred on the origin; 250 x 200 quads
// of two triangles each make the 100,000.
const int NX = 250, NZ = 200; // quads of 1 m: 100,000 triangles
const float CAP_R = 0.35f, CAP_H = 1.8f, SPEED = 2.f, TURN = 0.5f;

// The three wave amplitudes sum to 1.3, so heights stay within [-1.3, 1.3]. The same function
// samples the terrain, places the walkers and checks them at the end.
float ground(float x, float z) { return 0.6f * sinf(x * 0.21f) + 0.5f * cosf(z * 0.17f) + 0.2f * sinf((x + z) * 0.5f); }

RtDumpDesc terrain()
{
  RtDumpDesc d;
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 4.f;
  // Holds one height per grid corner, row by row with x fastest: 251 x 201 = 50,451 samples.
  std::vector<float> h((NX + 1) * (NZ + 1));
  float x0 = -NX * 0.5f, z0 = -NZ * 0.5f;
  for (int k = 0; k <= NZ; k++)
    for (int i = 0; i <= NX; i++)
      h[k * (NX + 1) + i] = ground(x0 + i, z0 + k);
  d.addHeightGrid(x0, z0, 1.f, NX, NZ, h.data());
  return d;
}

// Lays the walkers on a 10-column grid 6 m apart, on the ground; i = 23 gives x = -30 + 3 * 6 =
// -12 and z = -30 + 2 * 6 = -18.
Point3 start_pos(int i)
{
  float x = -30.f + (i % 10) * 6.f, z = -30.f + (i / 10) * 6.f;
  return Point3(x, ground(x, z), z);
}

// Walks a circle: turns at TURN rad/s and asks for SPEED along the facing direction.
struct CircleController final : AnimCharController
{
  float angle = 0.f;
  void update(float dt, int, AnimCharState &st, TpsHeroInput &) override
  {
    angle += TURN * dt;
    // All three directions get the same horizontal unit vector, so the walker faces, looks and
    // moves along its circle's tangent.
    st.dir = st.lookDir = st.moveDir = Point3(cosf(angle), 0, sinf(angle));
  }
  bool checkClass(int) override { return false; }
  void setState(int, float) override {}
  // Only the horizontal part is asked for; y stays 0.
  Point3 getVelocity(AnimCharState &st) override { return Point3(st.dir.x * SPEED, 0, st.dir.z * SPEED); }
};

struct BenchChar final : AnimV20::AnimCharacter2
{
  BenchChar() : AnimCharacter2(false) {}
  IAnimCharacter2 *clone(bool) override { return nullptr; }
};

// A 20-node skeleton: a root, a spine of 5, two arms and two legs of 3, a head and its eyes,
// the capsule ends and the director.
IAnimCharacter2 *make_char()
{
  // The tree is written once into these bytes and reused by every call; each call loads its own
  // GeomNodeTree from them.
  static std::vector<uint8_t> bytes;
  if (bytes.empty())
  {
    NodeTreeSpec s;
    // Nodes get an identity rotation and an offset from their parent. Parent numbers are push
    // order, so each parent is added before its children.
    auto add = [&](const char *name, int parent, float x, float y, float z) {
      s.nodes.push_back({name, parent, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {x, y, z}}});
    };
    add("root", -1, 0, 0, 0);
    // The pelvis sits 1 m up, so the head ends at 1 + 4 * 0.15 + 0.15 = 1.75 m and the feet at 1 -
    // 0.5 - 0.45 = 0.05 m.
    add("pelvis", 0, 0, 1.f, 0);
    const char *spine[] = {"spine1", "spine2", "spine3", "neck"};
    for (int i = 0; i < 4; i++)
      add(spine[i], i + 1, 0, 0.15f, 0);
    add("head", 5, 0, 0.15f, 0);
    add("eyes", 6, 0, 0.1f, 0.1f);
    add("armL", 4, -0.2f, 0, 0), add("elbowL", 8, -0.3f, 0, 0), add("handL", 9, -0.3f, 0, 0);
    add("armR", 4, 0.2f, 0, 0), add("elbowR", 11, 0.3f, 0, 0), add("handR", 12, 0.3f, 0, 0);
    add("legL", 1, -0.1f, 0, 0), add("kneeL", 14, 0, -0.5f, 0), add("footL", 15, 0, -0.45f, 0);
    add("legR", 1, 0.1f, 0, 0), add("kneeR", 17, 0, -0.5f, 0), add("footR", 18, 0, -0.45f, 0);
    bytes = write_node_tree(s);
  }
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  GeomNodeTree tree;
  tree.load(cb);
  // World matrices are computed before the character is initialised from the tree.
  tree.calcWtm();
  auto *c = new BenchChar;
  c->initFromModel(nullptr, &tree);
  return c;
}

struct OurScene
{
  std::vector<Walker *> walkers;
  DataBlock blk;
  int clock = 0;
  OurScene()
  {
    // Clearing first leaves this terrain as the only static ray tracer.
    clear_static_ray_tracers();
    std::vector<uint8_t> e = write_rt_entry(terrain(), true, false);
    InPlaceMemLoadCB cb(e.data(), int(e.size()));
    add_static_ray_tracer(cb);
    setupLevelPhysics();
    const char *text = "walker{ clip{ rad:r=0.35; capsuleHeight:r=1.8; }\n"
                       " nodes{ clipcap0:t=\"pelvis\"; clipcap1:t=\"head\"; eyes:t=\"eyes\"; footL:t=\"footL\"; footR:t=\"footR\"; }\n}\n";
    blk.loadFromText(text, int(strlen(text)), "bench.blk");
    for (int i = 0; i < WALKERS; i++)
    {
      Walker *w = new Walker;
      // This is the scene's reference, released by delRef in the destructor.
      w->addRef();
      w->animChar = make_char();
      TMatrix m;
      m.identity();
      Point3 p = start_pos(i);
      m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
      w->animChar->setTm(m);
      w->charState.origin = p;
      // Both lookups use the blocks from the text above at scale 1.
      loadWalkerParams(*w->params, *blk.getBlockByName("walker")->getBlockByName("clip"), 1.f);
      lookupWalkerNodes(w->animChar, *blk.getBlockByName("walker")->getBlockByName("nodes"), 1.f, *w->nodes);
      w->physBody = new WalkerPhysBody(w, blk);
      CircleController *c = new CircleController;
      // These start angles match BulletScene's, so both scenes walk the same circles.
      c->angle = i * 0.7f;
      c->owner = w;
      w->animController = c;
      w->physBody->onAddedToScene();
      w->motionFacet.onPlaced();
      walkers.push_back(w);
    }
  }
  // Bodies leave the scene before the walkers are released, and level physics goes last.
  ~OurScene()
  {
    for (Walker *w : walkers)
    {
      w->physBody->onRemovedFromScene();
      w->delRef();
    }
    releasePhysWorldForLevel();
  }
  void steps(int n)
  {
    for (int s = 0; s < n; s++)
    {
      updatePhysWorld(STEP);
      // The clock counts milliseconds: 50 per 0.05 s step.
      clock += 50;
      for (Walker *w : walkers)
        w->act(STEP, clock);
    }
  }
};

// The members are constructed in declaration order and destroyed in reverse. So the configuration,
// dispatcher, broadphase and solver exist before the world that takes their addresses, and outlive
// it.
struct BulletScene
{
  // btTriangleIndexVertexArray keeps pointers into idx and desc.verts, so both stay members for
  // the scene's lifetime.
  RtDumpDesc desc = terrain();
  std::vector<int> idx;
  btTriangleIndexVertexArray *array;
  btBvhTriangleMeshShape *mesh;
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
  btGhostPairCallback ghostCallback;
  btCollisionObject *level;
  // Bullet's capsule height is the cylinder between the caps, 1.8 - 2 * 0.35 = 1.1, so its full
  // length is 1.8 like ours.
  btCapsuleShape capsule{CAP_R, CAP_H - 2 * CAP_R};
  std::vector<btPairCachingGhostObject *> ghosts;
  std::vector<btKinematicCharacterController *> chars;
  std::vector<float> angles;

  BulletScene()
  {
    idx.assign(desc.faces.begin(), desc.faces.end());
    array = new btTriangleIndexVertexArray(desc.faceCount(), idx.data(), 3 * sizeof(int), int(desc.verts.size() / 3),
      (btScalar *)desc.verts.data(), 3 * sizeof(float));
    mesh = new btBvhTriangleMeshShape(array, true);
    world.setGravity(btVector3(0, -9.81f, 0));
    // Without this callback the ghost objects would not cache their overlapping pairs, which the
    // kinematic controller reads.
    broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostCallback);
    level = new btCollisionObject;
    level->setCollisionShape(mesh);
    world.addCollisionObject(level, btBroadphaseProxy::StaticFilter, btBroadphaseProxy::AllFilter);
    for (int i = 0; i < WALKERS; i++)
    {
      Point3 p = start_pos(i);
      auto *g = new btPairCachingGhostObject;
      btTransform t;
      t.setIdentity();
      // The capsule centre starts half its height plus 0.5 m above the ground, so it falls during
      // the settle steps.
      t.setOrigin(btVector3(p.x, p.y + CAP_H * 0.5f + 0.5f, p.z));
      g->setWorldTransform(t);
      g->setCollisionShape(&capsule);
      g->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
      // The step height is 0.35 m and the up axis is y.
      auto *c = new btKinematicCharacterController(g, &capsule, 0.35f, btVector3(0, 1, 0));
      world.addCollisionObject(g, btBroadphaseProxy::CharacterFilter,
        btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter | btBroadphaseProxy::CharacterFilter);
      world.addAction(c);
      ghosts.push_back(g);
      chars.push_back(c);
      angles.push_back(i * 0.7f);
    }
  }
  // Controllers and ghosts leave the world before they are deleted. The mesh shape is deleted
  // before the array it reads.
  ~BulletScene()
  {
    for (size_t i = 0; i < chars.size(); i++)
    {
      world.removeAction(chars[i]);
      world.removeCollisionObject(ghosts[i]);
      delete chars[i];
      delete ghosts[i];
    }
    world.removeCollisionObject(level);
    delete level;
    delete mesh;
    delete array;
  }
  void steps(int n)
  {
    for (int s = 0; s < n; s++)
    {
      for (size_t i = 0; i < chars.size(); i++)
      {
        angles[i] += TURN * STEP;
        // The walk direction is a displacement per step: 2 * 0.05 = 0.1 m along the heading.
        chars[i]->setWalkDirection(btVector3(cosf(angles[i]), 0, sinf(angles[i])) * (SPEED * STEP));
      }
      // One substep of fixed length STEP, so each call advances exactly 0.05 s.
      world.stepSimulation(STEP, 1, STEP);
    }
  }
};
} // namespace

int main()
{
  OurScene ours;
  BulletScene bullet;
  ours.steps(10); // settle on the ground
  bullet.steps(10);
  // There are 5 runs of 9 rounds, each round 20 steps; the run fails if our median round exceeds
  // twice Bullet's.
  bool ok = report_alternated("100 walkers, act + physics step / btKinematicCharacterController", 5, 9, 2.0,
    [&] { ours.steps(STEPS_PER_ROUND); }, [&] { bullet.steps(STEPS_PER_ROUND); });

  // A walker counts as below when its origin is more than 0.1 m under the ground function. It
  // counts as off when its groundDist exceeds 0.1 m either way.
  int below = 0, off = 0;
  for (Walker *w : ours.walkers)
  {
    Point3 o = w->charState.origin;
    below += o.y < ground(o.x, o.z) - 0.1f;
    off += fabsf(w->groundDist) > 0.1f;
  }
  btVector3 b0 = bullet.ghosts[0]->getWorldTransform().getOrigin();
  printf("ours: %d walkers below the ground, %d off it; first at (%.2f %.2f %.2f), ground %.2f; bullet first at (%.2f %.2f "
         "%.2f)\n",
    below, off, ours.walkers[0]->charState.origin.x, ours.walkers[0]->charState.origin.y, ours.walkers[0]->charState.origin.z,
    ground(ours.walkers[0]->charState.origin.x, ours.walkers[0]->charState.origin.z), b0.x(), b0.y(), b0.z());
  // Only the timing limit sets the exit code; the ground counts are just printed.
  return ok ? 0 : 1;
}
