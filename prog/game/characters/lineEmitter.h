#pragma once
// Particle emitters on line segments between pairs of skeleton nodes, moving with the limbs; the
// humanoid's ghost trails.
#include <3d/ost_geomNodeTree.h>
#include <fx/ost_effectParams.h>
#include <generic/ost_tab.h>
#include <math/ost_colorF.h>
#include <math/ost_point3.h>

struct EmitterSegment
{
  GeomNodeTree::Node *node0 = nullptr, *node1 = nullptr;
  Point3 lastPos0 = Point3(0, 0, 0), lastPos1 = Point3(0, 0, 0);
  Point3 vel0 = Point3(0, 0, 0), vel1 = Point3(0, 0, 0);
  float share = 0.f; // summed length of this and the earlier segments over the total
};

class LineEmitter final : public EmitterObject
{
public:
  Tab<EmitterSegment> segments{container_allocator};
  Point3 baseVelocity = Point3(0, 0, 0);

  bool isSubOf(uint32_t id) override { return id == CLASS_ID; }
  EmitterObject *clone() override;
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  // HUID_UPDATE_VEL (float dt): node velocities from the moves since the last update, only for
  // dt > 0; HUID_VELOCITY (Point3): the base velocity. Others are ignored.
  void setParam(uint32_t id, void *value) override;
  void *getParam(uint32_t, void *) override { return nullptr; }
  // u picks the segment by its share, v the place along it; w is unused.
  void getEmitPoint(Point3 &pos, Point3 &normal, Point3 &vel, float u, float v, float w) override;
  void getEmitterCenter(Point3 &pos, float &radius) override
  {
    pos = Point3(0, 0, 0);
    radius = 0.f;
  }

  // Ignored when a node is missing.
  void addSegment(GeomNodeTree::Node *n0, GeomNodeTree::Node *n1);
  // Recomputes the shares; segments that all have length 0 share evenly ((i + 1) / n).
  void normalize();
};

// The ghost trails' effect: the trail operations of a scripted trail effect.
class IGhostTrailFx
{
public:
  virtual ~IGhostTrailFx() = default;
  // A new trail of that colour; -1 when the effect draws no trails.
  virtual int getNewTrailId(const Color4 &color, int frame) = 0;
  virtual void addTrailPoint(int id, const Point3 &pos, const Point3 &offset, const Point3 &bend) = 0;
};

class AnimCharLinked;
// Five trails streaming from a humanoid's fingertips and chest.
class GhostTrails
{
public:
  static constexpr int TRAILS = 5;

  IGhostTrailFx *fx;
  bool ownsFx = false;    // fx is deleted with the trails
  AnimCharLinked *owner; // the humanoid (not counted: it owns the trails)
  GeomNodeTree::Node *head = nullptr, *spine = nullptr, *fingerL = nullptr, *fingerR = nullptr;
  int trailIds[TRAILS] = {-1, -1, -1, -1, -1};
  Point3 offsets[TRAILS];

  // Looks up "Bip01 Head", "Bip01 Spine", "Bip01 L Finger00" and "Bip01 R Finger00" and opens the
  // trails (colour (1, 1, 1, 1), frame 0).
  GhostTrails(IGhostTrailFx *fx, AnimCharLinked *owner, bool owns_fx = false);
  GhostTrails(const GhostTrails &) = delete;
  GhostTrails &operator=(const GhostTrails &) = delete;
  virtual ~GhostTrails()
  {
    if (ownsFx)
      delete fx;
  }
  // forward: the humanoid's forward vector. Missing nodes count as the origin.
  void update(float step, const Point3 &forward);

  OST_OBJECT_MEMORY
};

// The nine segments of the burn effect: ("Bip01 " + first, "Bip01 " + second).
extern const char *const burn_segment_nodes[9][2];
