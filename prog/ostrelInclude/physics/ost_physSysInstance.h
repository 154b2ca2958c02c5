#pragma once
#include <physics/ost_physObject.h>
#include <math/ost_tmatrix.h>

// Physics-system descriptions turned into live objects of the current world: the bodies, their
// named frames and the joints of one description (PhysBodySet), and the ragdoll form that trades
// poses with an animated character's node tree (PhysSysInstance).

class PhysicsResource;
class GeomNodeTree;
namespace AnimV20
{
class IAnimCharacter2;
}

class PhysBodySet
{
public:
  struct Entry
  {
    PhysObject *object = nullptr; // owned
    TMatrix *frameTms = nullptr; // world matrices of the body's named frames, in description order
    int frameCount = 0;
  };

  PhysicsResource *desc; // holds a reference
  Entry *entries = nullptr; // one per described body
  int entryCount = 0;
  Tab<PhysJointHandle *> joints; // owned, in creation order

  // Bodies, frames and joints of the description; a joint naming a body outside the list, or whose
  // factory answers null, is skipped.
  PhysBodySet(PhysicsResource *desc, PhysWorld *world);
  ~PhysBodySet();
  PhysBodySet(const PhysBodySet &) = delete;
  PhysBodySet &operator=(const PhysBodySet &) = delete;

  // Body i goes to (its description matrix) followed by tm; the frames follow.
  void setTm(const TMatrix &tm);
  // The current world matrix of the first named frame so named (bodies, then frames, in order).
  TMatrix *findFrameTm(const char *name);
  // Every frame matrix from its body's current world matrix.
  void updateFrameTms();
  // The first body with a frame of that name is placed at inverse(frame) followed by earlier_tm,
  // then at inverse(frame) followed by node_tm; false when no body has such a frame.
  bool placeBodyAtFramePose(const TMatrix &node_tm, const TMatrix &earlier_tm, const char *name);
  void setCollisionMask(int mask);
  PhysBody *body(int i) const { return entries[i].object->body; }
};

class PhysSysInstance
{
public:
  PhysicsResource *desc; // holds a reference
  PhysBodySet *bodySet = nullptr;
  PhysWorld *world;
  Point3 startVelocity = Point3(0, 0, 0);
  TMatrix **nodeMatches = nullptr; // per node: the frame matrix that drives it, or null
  int nodeMatchCount = 0;
  TMatrix *recordedPose = nullptr; // node world matrices of the first synchronisation
  int recordedCount = 0;

  explicit PhysSysInstance(PhysicsResource *desc);
  virtual ~PhysSysInstance();
  PhysSysInstance(const PhysSysInstance &) = delete;
  PhysSysInstance &operator=(const PhysSysInstance &) = delete;

  // Called by the animated character holding the instance, in this slot order.
  virtual void attach(AnimV20::IAnimCharacter2 *) {}
  virtual void detach(AnimV20::IAnimCharacter2 *) { clearNodeMatches(); }
  virtual void afterAnimPose(GeomNodeTree *) {}
  // Once per frame after the node world matrices: records the animated pose on the first call,
  // starts the bodies from it on the next call with dt > 0, and from then on writes the bodies'
  // frames into the matched nodes.
  virtual void syncWithNodeTree(float dt, GeomNodeTree *tree);

  // Creates the body set once (collision mask 194) and forgets any recorded pose.
  void createBodies();
  // Back to the state without bodies.
  void release();
  void setBodyGroup(PhysBodyGroup *group);
  void clearNodeMatches();

private:
  void freeRecordedPose();
};

// A new instance in the current world.
PhysSysInstance *createPhysSysInstance(PhysicsResource *desc);
