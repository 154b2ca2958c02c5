#pragma once
// The physics debug view: every registered body's collision shape as coloured lines (red: sleep
// bit 0x4000000, blue: 0x8000000, green otherwise), then the level's water-buoyancy volumes as
// green boxes. Switched by the console command "ph d".
#include <math/ost_bbox.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

struct WaterBox;

// Where the view draws; the default goes to the debug lines of the render driver.
class PhysDebugDraw
{
public:
  virtual void sphere(const Point3 &c, float r, uint32_t color) = 0;
  virtual void capsule(const Point3 &a, const Point3 &b, float r, uint32_t color) = 0;
  virtual void bbox(const TMatrix &tm, const BBox3 &box, uint32_t color) = 0;
  // Cylinders: lines and 24-segment circles between begin and end, identity transform.
  virtual void begin() = 0;
  virtual void line(const Point3 &a, const Point3 &b, uint32_t color) = 0;
  virtual void circle(const Point3 &c, const Point3 &u, const Point3 &v, float r, uint32_t color) = 0;
  virtual void end() = 0;
  // A water volume's twelve edges.
  virtual void waterBox(const WaterBox &box) = 0;

protected:
  ~PhysDebugDraw() = default;
};

// The toggle that "ph d" flips; off at start.
extern bool phys_debug_enabled;
// One frame of the view into out (null: the debug lines).
void draw_physics_debug(PhysDebugDraw *out = nullptr);
// Console handler: "ph" with "d" flips phys_debug_enabled; answers true when it took the command.
bool phys_debug_console_command(const char *const *argv, int argc);
