#pragma once
#include <generic/ost_tab.h>
#include <math/ost_color.h>
#include <pblock/ost_simplePBlock.h>

// Physical materials: the table read from "config/physmat.blk" at each level load. Every
// collidable surface names a material; the rest of the engine refers to it by PhysMatId, its index
// in the table. Materials are grouped into body-feedback classes; each unordered pair of classes
// has one InteractProps record (pair (a, b) at index n * max(a, b) + min(a, b), n classes).
// Without a file the table holds the template alone, so every name resolves to material 0.

typedef int PhysMatId;

struct PhysMat
{
  int id = -1;
  int bfClass = 0;
  char *name = nullptr; // owned
  float iak = 0.05f, iwk = 0.0f, rbk = 1.0f, shakeFactor = 1.0f;
  bool makeDamage = true, dontTrace = false, clippable = true;
  float autoReset = -1.0f;
  bool disableControl = false, invisibleClipping = false, physObjOnly = false;
  Z3DCOLOR color = Z3DCOLOR(255, 0, 255, 127);
  float damageK = 1.0f;
  bool flyThroughClip = false;
  float stickK = 1.0f, lifeTime = 5.0f;
  bool cameraCollision = true, physicsCollision = true, bulletsCollision = true;
  bool charactersCollision = true, charactersCollision2 = true, charactersCollision3 = true;
  float directOcclusion = 1.0f, reverbOcclusion = 1.0f;
  char *soundMaterial = nullptr; // owned; null when empty
  int physMaterialIndex = 0; // the physics world's material made for it by the level set-up
};

struct CollisionFX
{
  enum
  {
    TYPE_TIRES,
    TYPE_DUST,
    TYPE_SPARKS,
    TYPE_SPLASH,
    TYPE_TRASH,
    TYPE_COUNT
  };
  char *name = nullptr; // owned
  int type = 0;
  SimplePBlock params;
};

struct InteractProps
{
  int id = -1;
  float bk = 0, fk = 0;
  bool en = true;
  Tab<CollisionFX *> fx;
};

// The loaded table; read directly by the game when it builds its physics world.
struct PhysMatTable
{
  Tab<char *> bfClasses;           // owned names, 0 is "DefPhysMat"
  Tab<PhysMat> mats;               // by PhysMatId
  Tab<CollisionFX *> fxList;       // owned
  Tab<InteractProps *> interact;   // n x n records, owned
  int classCount() const { return bfClasses.size(); }
  InteractProps *pair(int a, int b) const
  {
    int hi = a > b ? a : b, lo = a > b ? b : a;
    return interact[classCount() * hi + lo];
  }
};
extern PhysMatTable phys_mats;

// Loads the whole table; a missing or unreadable file leaves the template alone.
void load_phys_mats(const char *file_name);
void release_phys_mats();
// First material named so (case-insensitive); 0 for null, empty and unknown names.
PhysMatId get_phys_mat_id(const char *name);
// Fatal "invalid phys-material: %d, count = %d" out of range.
const PhysMat &get_phys_mat(PhysMatId id);
inline int get_phys_mat_count() { return phys_mats.mats.size(); }
