#pragma once
#include <math/ost_point3.h>

// Ken Perlin's reference gradient noise; init_perlin_noise fills its tables from a fixed
// seed and must run before the first perlin_noise3.
void init_perlin_noise();
float perlin_noise3(const Point3 &p);

// Perlin's improved noise in four dimensions (fixed permutation, no initialisation).
float perlin_noise4(float x, float y, float z, float w);
