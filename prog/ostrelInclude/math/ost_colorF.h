#pragma once

// Colours of floating-point components: 0 to 1 for display, any value in computations.
struct Color3
{
  float r, g, b;

  Color3() = default;
  constexpr Color3(float ar, float ag, float ab) : r(ar), g(ag), b(ab) {}
};

struct Color4
{
  float r, g, b, a;

  Color4() = default;
  constexpr Color4(float ar, float ag, float ab, float aa = 1.f) : r(ar), g(ag), b(ab), a(aa) {}
};
