/*
 * Float 2D point; default construction leaves x and y unset, and index 0 is x, 1 is y.
 */
#pragma once

struct Point2
{
  float x, y;

  Point2() = default;
  constexpr Point2(float ax, float ay) : x(ax), y(ay) {}

  float &operator[](int i) { return (&x)[i]; }
  const float &operator[](int i) const { return (&x)[i]; }
  bool operator==(const Point2 &b) const { return x == b.x && y == b.y; }
};
