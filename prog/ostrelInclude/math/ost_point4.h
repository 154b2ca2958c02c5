/*
 * Float 4D point; index 0 to 3 selects x, y, z, w, and equality is exact per component, so NaN
 * never compares equal.
 */
#pragma once

struct Point4
{
  float x, y, z, w;

  Point4() = default;
  constexpr Point4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

  float &operator[](int i) { return (&x)[i]; }
  const float &operator[](int i) const { return (&x)[i]; }
  bool operator==(const Point4 &b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }
};
