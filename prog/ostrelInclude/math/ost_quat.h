#pragma once

struct Quat
{
  float x, y, z, w;
};

// q = b + t' (a - b) with t corrected for the angle (c: the cosine between a and b, not
// negative), normalised; (0, 0, 0, 0) when its length is 0.
void quat_lerp_corrected(const Quat &a, const Quat &b, Quat &out, float t, float c);
// From a (t = 0) towards b (t = 1), with b negated when the two point into opposite half-spaces.
void quat_slerp_fast(const Quat &a, const Quat &b, Quat &out, float t);
