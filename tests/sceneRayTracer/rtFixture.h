/*
 * Shared helpers for the ray-tracer tests: loading an entry from memory into a slot, adding single
 * triangles, building seeded random scenes, and a brute-force nearest-hit reference that applies
 * the same face filter as the tracer.
 */
#pragma once
#include <scene/ost_staticSceneRayTracer.h>
#include <ioSys/ost_memIo.h>
#include <rtDumpWriter.h>
#include <math.h>
#include <random>
#include <vector>

// Loads one entry from memory into a slot.
inline void load_entry(const std::vector<uint8_t> &bytes, StaticRayTracerSlot &slot)
{
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  load_static_scene_ray_tracer(cb, slot);
}

// The default flags 3 set both side bits, which brute_trace reads as a two-sided triangle.
inline void add_tri(RtDumpDesc &d, float ax, float ay, float az, float bx, float by, float bz, float cx, float cy,
  float cz, uint8_t flags = 3, uint8_t mat = 0)
{
  float a[3] = {ax, ay, az}, b[3] = {bx, by, bz}, c[3] = {cx, cy, cz};
  d.addTriangle(a, b, c, flags, mat);
}

// Random triangles of various sizes in [-10, 10]^3, random side bits and a few other flags.
inline RtDumpDesc random_scene(unsigned seed, int count)
{
  // A fixed seed makes each scene reproducible, so images built from it can be compared byte for
  // byte.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-10, 10), size(0.2f, 3.0f), unit(-1, 1);
  RtDumpDesc d;
  d.cellSize[0] = 1.5f;
  d.cellSize[1] = 2.0f;
  d.cellSize[2] = 1.25f;
  d.blockShift = 2;
  d.leafSize = 3;
  for (int i = 0; i < count; i++)
  {
    float c[3] = {pos(rng), pos(rng), pos(rng)}, s = size(rng);
    float v[3][3];
    for (auto &p : v)
      for (int k = 0; k < 3; k++)
        p[k] = c[k] + unit(rng) * s;
    // The low two bits are random side bits from 0 to 3; a face with 0 is never hit by
    // brute_trace. About one face in four gets NO_PHYSICS and one in three gets CAMERA.
    uint8_t flags = uint8_t(rng() % 4) | (rng() % 4 == 0 ? StaticSceneRayTracer::FLG_NO_PHYSICS : 0) |
                    (rng() % 3 == 0 ? StaticSceneRayTracer::FLG_CAMERA : 0);
    // Materials cycle over the three names set below.
    d.addTriangle(v[0], v[1], v[2], flags, uint8_t(i % 3));
  }
  d.matNames = {"stone", "wood", "glass"};
  return d;
}

struct BruteHit
{
  int face = -1;
  float t = 0, u = 0, v = 0;
};

// Nearest hit by testing every triangle of the builder's list with the tracer's filter.
inline BruteHit brute_trace(const RtDumpDesc &d, const Point3 &dir, const Point3 &o, float mt, uint8_t inc, uint8_t exc,
  uint8_t force)
{
  BruteHit h;
  float best = mt;
  for (int f = 0; f < d.faceCount(); f++)
  {
    uint8_t fl = d.faceFlags[f];
    // A face is skipped if it has any excluded bit, no included bit, or no side bit.
    if ((fl & exc) || !(fl & inc) || !(fl & 3))
      continue;
    // force adds side bits, so it can turn a one-sided face two-sided.
    int sides = (fl | force) & 3;
    const float *v0 = &d.verts[d.faces[f * 3] * 3], *v1 = &d.verts[d.faces[f * 3 + 1] * 3],
                *v2 = &d.verts[d.faces[f * 3 + 2] * 3];
    Point3 e1(v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]), e2(v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]);
    Point3 p0(v0[0], v0[1], v0[2]);
    float u, v;
    bool hit = false;
    // Two-sided test: the determinant may have either sign, so both windings hit.
    if (sides == 3)
    {
      Point3 p(dir.y * e2.z - dir.z * e2.y, dir.z * e2.x - dir.x * e2.z, dir.x * e2.y - dir.y * e2.x);
      float det = e1.x * p.x + e1.y * p.y + e1.z * p.z;
      // Skips rays nearly parallel to the triangle's plane.
      if (fabsf(det) < 1e-6f)
        continue;
      float inv = 1.0f / det;
      Point3 s(o.x - p0.x, o.y - p0.y, o.z - p0.z);
      u = (s.x * p.x + s.y * p.y + s.z * p.z) * inv;
      if (u < -1e-6f || u > 1.000001f)
        continue;
      Point3 q(s.y * e1.z - s.z * e1.y, s.z * e1.x - s.x * e1.z, s.x * e1.y - s.y * e1.x);
      v = (dir.x * q.x + dir.y * q.y + dir.z * q.z) * inv;
      if (v < -1e-6f || u + v > 1.000001f)
        continue;
      float t = (e2.x * q.x + e2.y * q.y + e2.z * q.z) * inv;
      // Only hits strictly ahead of the origin and nearer than the best so far count, so the loop
      // ends with the nearest face.
      if (!(t > 0 && t < best))
        continue;
      best = t;
      hit = true;
    }
    else if (sides == 1)
      hit = ray_intersect_triangle(e1, e2, p0, o, dir, best, u, v);
    else
      hit = ray_intersect_triangle(e2, e1, p0, o, dir, best, v, u);
    if (hit)
    {
      h.face = f;
      h.t = best;
      h.u = u;
      h.v = v;
    }
  }
  return h;
}
