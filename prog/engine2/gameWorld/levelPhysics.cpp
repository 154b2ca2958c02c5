// The level's physics world: materials from the engine's physical materials, the collision
// filter of their pairs, the level collision body and the game's ray-cast record.
#include <gameWorld/ost_levelPhysics.h>
#include <physics/ost_physMesh.h>
#include <phys/ost_physMat.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <ioSys/ost_dataBlock.h>
#include <memory/ost_mem.h>
#include <math.h>

PhysRayCast *gameRayCast = nullptr;
int levelCollisionMaterial = -1;
unsigned levelPhysWorldSerial = 0;
Point3 worldUp(0, 1, 0);
bool worldUpTilted = false;

void set_phys_gravity(const Point3 &g)
{
  physModule.gravity = g;
  float len = sqrtf(g.x * g.x + g.y * g.y + g.z * g.z);
  worldUp = len > 0 && isfinite(len) ? Point3(-g.x / len, -g.y / len, -g.z / len) : Point3(0, 0, 0);
  worldUpTilted = worldUp.y < 0.99999f;
}

// The pair record of two engine materials, looked up through their body-feedback classes (the
// pair table is kept per pair of classes); null when the table has no such record.
static const InteractProps *material_pair(const PhysMat &a, const PhysMat &b)
{
  int n = phys_mats.classCount();
  if (a.bfClass < 0 || b.bfClass < 0 || a.bfClass >= n || b.bfClass >= n)
    return nullptr;
  int hi = a.bfClass > b.bfClass ? a.bfClass : b.bfClass, lo = a.bfClass + b.bfClass - hi;
  int64_t at = int64_t(n) * hi + lo;
  return at < phys_mats.interact.size() ? phys_mats.interact[int(at)] : nullptr;
}

static void drop_world_and_record()
{
  levelPhysWorldSerial++;
  del_obj(gameRayCast);
  gameRayCast = nullptr;
  if (currentPhysWorld)
  {
    del_obj(currentPhysWorld);
    currentPhysWorld = nullptr;
  }
}

void createPhysWorldForLevel()
{
  drop_world_and_record(); // a set-up without a release in between replaces the old world
  currentPhysWorld = new_obj<PhysWorld>();
  levelPhysWorldSerial++;
  set_phys_time_step(0.05f);

  DataBlock params;
  {
    BlkReportsOff quiet(BlkReportsOff::MISSING | BlkReportsOff::BAD);
    params.load("config/GameParams.blk");
  }
  const DataBlock *phys = params.getBlockByName("physics");
  if (!phys)
    phys = params.addBlock("physics");
  physModule.gravity = phys ? phys->getPoint3("gravity", Point3(0, -9.81f, 0)) : Point3(0, -9.81f, 0);

  gameRayCast = new_obj<PhysRayCast>();
  gameRayCast->init(Point3(0, 1, 0), Point3(0, 0, 0), 1.0f, nullptr);

  Tab<PhysMat> &mats = phys_mats.mats;
  for (int i = 0; i < mats.size(); i++)
  {
    const InteractProps *p = material_pair(mats[0], mats[i]);
    float fk = p ? p->fk : 0.f, bk = p ? p->bk : 0.f;
    mats[i].physMaterialIndex = addPhysMaterial(fk, fk, bk);
  }
  for (int j = 0; j < mats.size(); j++)
    for (int k = 0; k < mats.size(); k++)
    {
      const InteractProps *p = material_pair(mats[j], mats[k]);
      setPhysCollisionFilter(mats[j].physMaterialIndex, mats[k].physMaterialIndex, p ? p->en : true);
    }
}

bool setupLevelPhysics()
{
  createPhysWorldForLevel();
  levelCollisionMaterial = -1;
  StaticRayTracerSlot *first = nullptr;
  for (StaticRayTracerSlot &s : static_ray_tracers)
    if (s.tracer)
    {
      first = &s;
      break;
    }
  if (!first)
    return true;
  bool ok = buildLevelPhysCollision(first);
  if (ok)
    levelCollisionMaterial = addPhysMaterial(0, 0, 0);
  return ok;
}

void releasePhysWorldForLevel()
{
  clear_static_ray_tracers();
  drop_world_and_record();
}
