/*
 * Float 3D point with access by index, plus free helpers that zero a point or copy one element of
 * an array.
 */
#pragma once

// Minimal 3-component vector (the math module extends it).
struct Point3
{
  float x, y, z;

  Point3() = default;
  constexpr Point3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

  float &operator[](int i) { return (&x)[i]; }
  const float &operator[](int i) const { return (&x)[i]; }
  void zero() { x = y = z = 0.f; }
};

inline void point3_zero(Point3 &p) { p.zero(); }
// No bounds check: i must index a valid element of arr.
inline void point3_from_array(Point3 &dst, const Point3 *arr, int i) { dst = arr[i]; }
