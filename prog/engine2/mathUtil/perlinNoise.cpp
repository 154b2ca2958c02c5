/*
 * Two gradient noise functions. perlin_noise3 reads tables that init_perlin_noise fills from a
 * fixed seed, while perlin_noise4 reads a constant permutation and needs no setup.
 * init_perlin_noise must run before perlin_noise3; until then the zero-filled tables make it
 * return 0. Both hash the lattice corners through a permutation, take the dot product of each
 * corner gradient with the offset to the point, and blend the results with a smooth curve on each
 * axis.
 */
#include <math/ost_noise.h>
#include <math.h>
#include <stdint.h>

// Reference gradient noise: lattice of 256, tables doubled (plus two) so that sums of
// two indices stay inside.
static constexpr int NB = 0x100;
static constexpr int NBM = 0xFF;

static int perm[NB + NB + 2];
static float grad1[NB + NB + 2];
static float grad2[NB + NB + 2][2];
static float grad3[NB + NB + 2][3];

namespace
{
// The C library's classic generator.
struct ClassicRand
{
  uint32_t x;
  int next()
  {
    x = x * 1103515245u + 12345u;
    return int((x >> 16) & 0x7FFF);
  }
  // next() % 512 - 256, divided by 256, gives a component in [-1, 255/256].
  float gradValue() { return float(next() % (NB + NB) - NB) / float(NB); }
};

void normalize(float *v, int n)
{
  float s = 0.f;
  for (int i = 0; i < n; i++)
    s += v[i] * v[i];
  s = sqrtf(s);
  if (s > 0.f)
    for (int i = 0; i < n; i++)
      v[i] /= s;
}
} // namespace

void init_perlin_noise()
{
  ClassicRand rnd{1120272305u};
  int i;
  for (i = 0; i < NB; i++)
  {
    perm[i] = i;
    grad1[i] = rnd.gradValue();
    for (int j = 0; j < 2; j++)
      grad2[i][j] = rnd.gradValue();
    normalize(grad2[i], 2);
    for (int j = 0; j < 3; j++)
      grad3[i][j] = rnd.gradValue();
    normalize(grad3[i], 3);
  }
  // Swaps each entry from 255 down to 1 with an entry picked from the whole table, so perm stays a
  // permutation of 0..255.
  while (--i)
  {
    int k = perm[i];
    int j = rnd.next() % NB;
    perm[i] = perm[j];
    perm[j] = k;
  }
  // Copying entries 0..257 into 256..513 lets sums like perm[i + by0] and grad3[b00 + bz0], which
  // reach 510, index without wrapping.
  for (i = 0; i < NB + 2; i++)
  {
    perm[NB + i] = perm[i];
    grad1[NB + i] = grad1[i];
    for (int j = 0; j < 2; j++)
      grad2[NB + i][j] = grad2[i][j];
    for (int j = 0; j < 3; j++)
      grad3[NB + i][j] = grad3[i][j];
  }
}

// A lattice coordinate (a whole number as float) modulo 256; 0 for NaN and infinities,
// so that no input converts out of the int range.
static inline int wrap256(float c)
{
  // Example: c = -1 gives -1 - 256 * (-1) = 255.
  float m = c - 256.f * floorf(c * (1.f / 256.f));
  return (m >= 0.f && m < 256.f) ? int(m) : 0;
}

// Cell of v: v - 0.5 rounded to nearest through the float addition trick (exact for
// |v| below 2^22).
static inline void lattice(float v, int &b0, int &b1, float &r0, float &r1)
{
  const float magic = 12582912.f; // 1.5 * 2^23
  // The volatile store forces the addition to round to a float. Ties go to even, so v = 3 gives
  // cell 2 with r0 = 1 and v = 4 gives cell 4 with r0 = 0; both reach the same lattice corner's
  // value. A plainer case: v = 2.3 gives cell 2, r0 = 0.3, r1 = -0.7.
  volatile float t = (v - 0.5f) + magic;
  float cell = t - magic;
  b0 = wrap256(cell);
  b1 = (b0 + 1) & NBM;
  r0 = v - cell;
  r1 = r0 - 1.f;
}

static inline float s_curve(float t) { return t * t * (3.f - 2.f * t); }
static inline float lerpf(float t, float a, float b) { return a + t * (b - a); }
static inline float at3(const float *q, float rx, float ry, float rz) { return rx * q[0] + ry * q[1] + rz * q[2]; }

float perlin_noise3(const Point3 &p)
{
  int bx0, bx1, by0, by1, bz0, bz1;
  float rx0, rx1, ry0, ry1, rz0, rz1;
  lattice(p.x, bx0, bx1, rx0, rx1);
  lattice(p.y, by0, by1, ry0, ry1);
  lattice(p.z, bz0, bz1, rz0, rz1);

  int i = perm[bx0], j = perm[bx1];
  int b00 = perm[i + by0], b10 = perm[j + by0], b01 = perm[i + by1], b11 = perm[j + by1];
  float t = s_curve(rx0), sy = s_curve(ry0), sz = s_curve(rz0);

  float u = at3(grad3[b00 + bz0], rx0, ry0, rz0), v = at3(grad3[b10 + bz0], rx1, ry0, rz0);
  float a = lerpf(t, u, v);
  u = at3(grad3[b01 + bz0], rx0, ry1, rz0), v = at3(grad3[b11 + bz0], rx1, ry1, rz0);
  float b = lerpf(t, u, v);
  float c = lerpf(sy, a, b);

  u = at3(grad3[b00 + bz1], rx0, ry0, rz1), v = at3(grad3[b10 + bz1], rx1, ry0, rz1);
  a = lerpf(t, u, v);
  u = at3(grad3[b01 + bz1], rx0, ry1, rz1), v = at3(grad3[b11 + bz1], rx1, ry1, rz1);
  b = lerpf(t, u, v);
  float d = lerpf(sy, a, b);

  return lerpf(sz, c, d);
}

static const unsigned char improved_perm[256] = {151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225,
  140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219,
  203, 117, 35, 11, 32, 57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139,
  48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102,
  143, 54, 65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86,
  164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207,
  206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101,
  155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228,
  251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181,
  199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114, 67, 29, 24, 72,
  243, 141, 128, 195, 78, 66, 215, 61, 156, 180};

// Masking with 255 lets sums such as ip(X) + Y run past 255 and wrap around.
static inline int ip(int i) { return improved_perm[i & 255]; }
// Quintic curve 6t^5 - 15t^4 + 10t^3, whose first and second derivatives are zero at 0 and 1.
static inline float fade(float t) { return t * t * t * (t * (t * 6.f - 15.f) + 10.f); }

static inline float grad4(int hash, float x, float y, float z, float w)
{
  // The low five hash bits choose the gradient. Bits 3 and 4 pick which three of the four offsets
  // are used (y, z, w for 0 and 3; w, x, y for 1; z, w, x for 2), and bits 0 to 2 give their
  // signs.
  int h = hash & 31;
  float a = y, b = z, c = w;
  switch (h >> 3)
  {
    case 1: a = w, b = x, c = y; break;
    case 2: a = z, b = w, c = x; break;
    default: break;
  }
  return ((h & 4) ? a : -a) + ((h & 2) ? b : -b) + ((h & 1) ? c : -c);
}

float perlin_noise4(float x, float y, float z, float w)
{
  float fx = floorf(x), fy = floorf(y), fz = floorf(z), fw = floorf(w);
  // Coordinates are wrapped to the 256 lattice before hashing, so the pattern repeats every 256
  // units on each axis.
  int X = wrap256(fx), Y = wrap256(fy), Z = wrap256(fz), W = wrap256(fw);
  x -= fx, y -= fy, z -= fz, w -= fw;
  float u = fade(x), v = fade(y), t = fade(z), s = fade(w);

  int A = ip(X) + Y, AA = ip(A) + Z, AB = ip(A + 1) + Z;
  int B = ip(X + 1) + Y, BA = ip(B) + Z, BB = ip(B + 1) + Z;
  int AAA = ip(AA) + W, AAB = ip(AA + 1) + W, ABA = ip(AB) + W, ABB = ip(AB + 1) + W;
  int BAA = ip(BA) + W, BAB = ip(BA + 1) + W, BBA = ip(BB) + W, BBB = ip(BB + 1) + W;

  // slice blends one w face. Adding dw to AAA and its siblings adds it to W, so dw = 0 uses corner
  // W with offset w and dw = 1 uses corner W + 1 with offset w - 1.
  auto slice = [&](int dw, float ww) {
    return lerpf(t,
      lerpf(v, lerpf(u, grad4(ip(AAA + dw), x, y, z, ww), grad4(ip(BAA + dw), x - 1, y, z, ww)),
        lerpf(u, grad4(ip(ABA + dw), x, y - 1, z, ww), grad4(ip(BBA + dw), x - 1, y - 1, z, ww))),
      lerpf(v, lerpf(u, grad4(ip(AAB + dw), x, y, z - 1, ww), grad4(ip(BAB + dw), x - 1, y, z - 1, ww)),
        lerpf(u, grad4(ip(ABB + dw), x, y - 1, z - 1, ww), grad4(ip(BBB + dw), x - 1, y - 1, z - 1, ww))));
  };
  return lerpf(s, slice(0, w), slice(1, w - 1.f));
}
