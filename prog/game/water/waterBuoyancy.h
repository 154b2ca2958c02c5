#pragma once
// Water buoyancy: dynamic bodies inside water boxes are pushed up by how deep they sit and their
// motion is damped, at a fixed 0.01-second step whatever the frame rate. Main thread only (the
// game act); the object is made with the level on the loading thread.
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>

class PhysObject;
typedef struct SQVM *HSQUIRRELVM;

// The step every box update covers.
constexpr float WATER_BUOYANCY_STEP = 0.01f;

struct WaterBox
{
  TMatrix tm;       // rows 0-2 the full edge vectors, row 3 the centre (the debug view)
  float strength;   // s: full submersion lifts with 9.81 x s x 0.00125 (800 balances gravity)
  Point3 worldMin;  // the query box; worldMax.y is the water surface
  Point3 worldMax;
  Tab<PhysObject *> found; // refilled by every step
};

class WaterBuoyancy
{
public:
  float timeLeft = 0; // act time not stepped yet (may go slightly negative)
  Tab<WaterBox *> boxes; // owned

  virtual ~WaterBuoyancy();
};

// The level's object (null without a level).
extern WaterBuoyancy *water_buoyancy;

WaterBuoyancy *water_buoyancy_create();
void water_buoyancy_destroy(WaterBuoyancy *&wb);
// With timeLeft above 0: at least one step of every box, again while timeLeft stays above 0,
// taking 0.01 off per step.
void water_buoyancy_act(WaterBuoyancy &wb);
// One 0.01-second step of one box.
void water_box_update(WaterBox &box);
// The box's twelve edges in opaque green, depth-tested.
void draw_debug_box(const WaterBox &box);

