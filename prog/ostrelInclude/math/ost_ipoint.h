/*
 * Integer points of two and three components: plain aggregates with access by index and equality
 * compared component by component.
 */
#pragma once

struct IPoint2
{
  int x, y;

  IPoint2() = default;
  constexpr IPoint2(int ax, int ay) : x(ax), y(ay) {}

  /* Index i counts members from x (0 is x, 1 is y, 2 is z in IPoint3), with no range check. */
  int &operator[](int i) { return (&x)[i]; }
  const int &operator[](int i) const { return (&x)[i]; }
  bool operator==(const IPoint2 &b) const { return x == b.x && y == b.y; }
};

struct IPoint3
{
  int x, y, z;

  IPoint3() = default;
  constexpr IPoint3(int ax, int ay, int az) : x(ax), y(ay), z(az) {}

  int &operator[](int i) { return (&x)[i]; }
  const int &operator[](int i) const { return (&x)[i]; }
  bool operator==(const IPoint3 &b) const { return x == b.x && y == b.y && z == b.z; }
};
