#pragma once
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <util/ost_zObject.h>

class IGenLoad;
class GeomNodeTree;
class FastPhysSystem;

// Cheap particle simulation of a character's loose parts: mass points moved by a list of
// actions that integrate, pin points to skeleton nodes, keep distances, collide with shapes
// carried by nodes and turn nodes after points. Init actions run once when a node tree is
// attached, update actions every step in list order.

struct FastPhysPoint
{
  Point3 pos, vel, acc; // acc: accelerations gathered for the next integration
  float gravity;        // subtracted from the y acceleration
  float damping;        // per second
  float windK;
};

class FastPhysAction
{
public:
  virtual ~FastPhysAction() = default;
  virtual void init(FastPhysSystem &sys) {}
  virtual void perform(FastPhysSystem &sys) = 0;
  virtual void reset(FastPhysSystem &sys) {}

  OST_OBJECT_MEMORY
};

enum
{
  FPACT_INTEGRATE = 1,
  FPACT_SET_POINT_TO_NODE,
  FPACT_MOVE_POINT_WITH_NODE,
  FPACT_RIGID_LINK,
  FPACT_LENGTH_LIMITS,
  FPACT_ORIENT_NODE,
  FPACT_CONE_COLLISION,
  FPACT_WEDGE_COLLISION,
  FPACT_DIR_SPRING,
  FPACT_LIMITED_LINK,
};

class FastPhysSystem
{
public:
  FastPhysSystem();
  ~FastPhysSystem();
  FastPhysSystem(const FastPhysSystem &) = delete;
  FastPhysSystem &operator=(const FastPhysSystem &) = delete;

  // Reads "fph3" data, replacing the points and both action lists. A wrong label is fatal
  // "bad file ID"; an unknown action kind, a negative count or a point index outside the
  // points is fatal "invalid action".
  void load(IGenLoad &cb);
  void init(GeomNodeTree *tree);
  void update(float dt);
  void reset();

  Tab<FastPhysPoint> points;
  GeomNodeTree *tree = nullptr; // not owned
  float dt = 0.f;
  Tab<FastPhysAction *> initActions, updateActions;

  // Wind settings (the loader leaves them alone); windStrength 0 switches the wind off.
  float windFreq = 5.f, windTurb = 0.f, windStrength = 0.f;
  Point3 windVel = Point3(0, 0, 0), windOfs = Point3(0, 0, 0);

  OST_OBJECT_MEMORY

private:
  void clearActions();
};

// True when |v| is below 2^-64.
inline bool fastphys_tiny(float v) { return v < 5.421010862427522e-20f && v > -5.421010862427522e-20f; }
