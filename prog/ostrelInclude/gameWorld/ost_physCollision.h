#pragma once
#include <math/ost_point3.h>

// Ray queries of game code against the static level scene (flags bit value 2) and the physics
// bodies (every other flags bit is a collision mask). dir must be a unit vector; dist is the
// maximum distance on entry and the nearest hit's distance on return (unchanged without a hit).
bool phys_trace_ray(const Point3 &dir, const Point3 &start, int flags, float &dist);
bool phys_trace_ray_normal(const Point3 &start, const Point3 &dir, int flags, float &dist, Point3 &normal);
// Whether the static scene blocks the segment from start along vector, |vector|·scale long.
bool phys_rayhit_static(const Point3 &vector, const Point3 &start, float scale);
