// A level physics world for tests: static-scene tracers built from triangle lists, then the
// level set-up over them. Link the test program with gameWorld and level_writers.
#pragma once
#include <gameWorld/ost_levelPhysics.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <ioSys/ost_memIo.h>
#include <rtDumpWriter.h>
#include <vector>

// A square floor of two triangles facing +y at height y, from -half to +half in x and z.
inline void level_phys_add_floor(RtDumpDesc &d, float y, float half, uint8_t flags = 3)
{
  float a[3] = {-half, y, -half}, b[3] = {-half, y, half}, c[3] = {half, y, half}, e[3] = {half, y, -half};
  d.addTriangle(a, b, c, flags);
  d.addTriangle(a, c, e, flags);
}

// A wall of two triangles facing -x at x, covering y and z in [-half, half].
inline void level_phys_add_wall_x(RtDumpDesc &d, float x, float half, uint8_t flags = 3)
{
  float a[3] = {x, -half, -half}, b[3] = {x, half, -half}, c[3] = {x, half, half}, e[3] = {x, -half, half};
  d.addTriangle(a, c, b, flags);
  d.addTriangle(a, e, c, flags);
}

// Empties the static scene, adds one tracer made of desc's triangles and sets up the level
// physics over it (an empty desc: a level without static collision). Answers the set-up's result.
inline bool setup_test_level_physics(const RtDumpDesc &desc)
{
  clear_static_ray_tracers();
  if (desc.faceCount())
  {
    RtDumpDesc d = desc;
    if (d.matNames.empty())
      d.matNames = {"default"};
    std::vector<uint8_t> e = write_rt_entry(d, true, false);
    InPlaceMemLoadCB cb(e.data(), int(e.size()));
    if (add_static_ray_tracer(cb) < 0)
      return false;
  }
  return setupLevelPhysics();
}

// The world, the ray-cast record and the tracers go away.
inline void release_test_level_physics() { releasePhysWorldForLevel(); }

// Set up for one scope.
struct TestLevelPhysics
{
  bool ok;
  explicit TestLevelPhysics(const RtDumpDesc &desc) : ok(setup_test_level_physics(desc)) {}
  ~TestLevelPhysics() { release_test_level_physics(); }
  TestLevelPhysics(const TestLevelPhysics &) = delete;
  TestLevelPhysics &operator=(const TestLevelPhysics &) = delete;
};
