// A followed entity with the camera facets, and static-scene set-up for the camera tests.
#pragma once
#include <gameWorld/ost_cameras.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <rtDumpWriter.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

class CamFakeTarget : public GameEntity, public ICameraTarget, public ICameraMotion
{
public:
  TMatrix tm, nodeTm;
  float inAir = 0.f;
  Point3 vel = Point3(0, 0, 0);
  int animTmCalls = 0, nodeTmCalls = 0;

  CamFakeTarget()
  {
    tm.identity();
    nodeTm.identity();
    addRef();
  }
  void *getCameraTargetFacet() override { return static_cast<ICameraTarget *>(this); }
  void *getMotionFacet() override { return static_cast<ICameraMotion *>(this); }
  Point3 getCameraTargetPos() override { return tmops::axis(tm, 3); }
  void getCameraTargetTm(TMatrix &m, bool anim) override
  {
    (anim ? animTmCalls : nodeTmCalls)++;
    m = anim ? tm : nodeTm;
  }
  // its body (none while bodyRadius is 0)
  Point3 bodyA = Point3(0, 0, 0), bodyB = Point3(0, 0, 0);
  float bodyRadius = 0.f;
  bool getCameraTargetBody(Point3 &a, Point3 &b, float &r) override
  {
    a = bodyA, b = bodyB, r = bodyRadius;
    return bodyRadius > 0.f;
  }
  float getInAirTime() override { return inAir; }
  Point3 getVel() override { return vel; }
};

inline void cam_drop_target(CamFakeTarget *t) { t->delRef(); }

inline std::unique_ptr<DataBlock> cam_blk(const std::string &text)
{
  auto b = std::make_unique<DataBlock>();
  EXPECT_TRUE(b->loadFromText(text.c_str(), int(text.size())));
  return b;
}

// One tracer of desc's triangles in the static scene (empty desc: none).
inline void cam_set_static_scene(const RtDumpDesc &desc)
{
  clear_static_ray_tracers();
  if (!desc.faceCount())
    return;
  RtDumpDesc d = desc;
  if (d.matNames.empty())
    d.matNames = {"default"};
  std::vector<uint8_t> e = write_rt_entry(d, true, false);
  InPlaceMemLoadCB cb(e.data(), int(e.size()));
  ASSERT_GE(add_static_ray_tracer(cb), 0);
}

// A wall across x and y at depth z (both sides), half size h.
inline void cam_add_wall_z(RtDumpDesc &d, float z, float h)
{
  float a[3] = {-h, -h, z}, b[3] = {h, -h, z}, c[3] = {h, h, z}, e[3] = {-h, h, z};
  d.addTriangle(a, b, c);
  d.addTriangle(a, c, e);
}

// A wall across y and z at x (both sides), half size h.
inline void cam_add_wall_x(RtDumpDesc &d, float x, float h)
{
  float a[3] = {x, -h, -h}, b[3] = {x, h, -h}, c[3] = {x, h, h}, e[3] = {x, -h, h};
  d.addTriangle(a, b, c);
  d.addTriangle(a, c, e);
}

inline void cam_add_floor(RtDumpDesc &d, float y, float h)
{
  float a[3] = {-h, y, -h}, b[3] = {-h, y, h}, c[3] = {h, y, h}, e[3] = {h, y, -h};
  d.addTriangle(a, b, c);
  d.addTriangle(a, c, e);
}
