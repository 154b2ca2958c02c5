/*
 * Script table "math": a shared 15-bit pseudo-random generator, Gaussian-shaped samples read from
 * a piecewise-linear table, angle wrapping into [-pi, pi], axis-angle rotation matrices and
 * colour-matrix builders. Every random function, native or script, advances the one global seed,
 * so init_rnd or randomize reseeds them all alike. register_sq_math_table binds the thin sq_
 * wrappers into the root table's math table and creates that table when it is absent.
 */
#include <bindSquirrel/ost_sqBind.h>
#include <math/ost_colorMatrix.h>
#include <math/ost_gaussTable.h>
#include <perfMon/ost_perfTimer.h>
#include <math.h>

// The engine's functions of the script table "math".

uint32_t math_rnd_seed = 1233453241u;

static int math_rnd()
{
  // Linear congruential step modulo 2^32 through unsigned wrap; the result keeps bits 16..30, so
  // it lies in 0..32767.
  math_rnd_seed = math_rnd_seed * 1103515245u + 12345u;
  return int((math_rnd_seed >> 16) & 0x7FFF);
}


float gauss_rnd_value(int n)
{
  // Any n outside 0..2 is clamped to the nearest of the three tables.
  if (n < 0)
    n = 0;
  else if (n > 2)
    n = 2;
  int r = math_rnd();
  // The high 8 bits of r pick one of 256 segments and the low 7 bits a position in it; e.g. r =
  // 300 gives segment 2 and offset 44, returning seg[0]*44 + seg[1].
  const float *seg = gauss_table[n][r >> 7];
  return seg[0] * float(r & 127) + seg[1];
}

float norm_s_ang(float a)
{
  // Far from zero a step of one turn no longer changes the float: reduce such angles by whole
  // turns first (exactly, in double), then step as for ordinary angles.
  if (!isfinite(a))
    return a;
  if (fabsf(a) > 256.f)
    a = (float)fmod((double)a, (double)6.2831855f);
  // After the fmod above, a lies in (-2pi, 2pi), so each loop then runs at most once; e.g. 1000
  // becomes about 0.9735, and 7 becomes about 0.7168 after one step.
  while (a > 3.1415927f)
    a -= 6.2831855f;
  while (a < -3.1415927f)
    a += 6.2831855f;
  return a;
}

TMatrix make_rotation_tm(const Point3 &axis, float angle)
{
  TMatrix tm;
  tm.identity();
  float l = sqrtf(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  // A zero-length axis, or a NaN one (the negated compare catches it), yields the identity.
  if (!(l > 0.f))
    return tm;
  float x = axis.x / l, y = axis.y / l, z = axis.z / l;
  float c = cosf(angle), s = sinf(angle), d = 1.f - c;
  // Rotation about the unit axis by angle; e.g. axis (0,0,1) and angle pi/2 give c=0, s=1, so
  // m[0][1]=1, m[1][0]=-1 and m[2][2]=1.
  tm.m[0][0] = x * x * d + c, tm.m[0][1] = x * y * d + z * s, tm.m[0][2] = x * z * d - y * s;
  tm.m[1][0] = x * y * d - z * s, tm.m[1][1] = y * y * d + c, tm.m[1][2] = y * z * d + x * s;
  tm.m[2][0] = x * z * d + y * s, tm.m[2][1] = y * z * d - x * s, tm.m[2][2] = z * z * d + c;
  tm.m[3][0] = tm.m[3][1] = tm.m[3][2] = 0.f;
  return tm;
}

static float sq_norm_s_ang(float a) { return norm_s_ang(a); }
static float sq_frnd() { return float(math_rnd()) / 32768.f; }
// Maps 0..32767 to [-1, 32766/32768]; e.g. 16384 gives 0.
static float sq_srnd() { return float(2 * math_rnd() - 32768) / 32768.f; }
static int sq_rnd() { return math_rnd(); }
static void sq_randomize() { math_rnd_seed = (uint32_t)game_time_msec(); }
static void sq_init_rnd(int seed) { math_rnd_seed = (uint32_t)seed; }
static TMatrix sq_make_tm(const Point3 &axis, float angle) { return make_rotation_tm(axis, angle); }

static SQInteger sq_gauss_rnd(HSQUIRRELVM v)
{
  int n = 0;
  // Index 1 holds the table the function was called on, so n is the optional argument 2; if it is
  // missing or not a number, n stays 0.
  if (sq_gettop(v) >= 2 && match_script_number(v, 2))
    n = get_script_int(v, 2);
  return sq_pushfloat(v, gauss_rnd_value(n)), 1;
}

static inline Point3 rgb(const Color3 &c) { return Point3(c.r, c.g, c.b); }
static TMatrix sq_brightness(const Color3 &k) { return make_brightness_color_matrix(rgb(k)); }
static TMatrix sq_contrast(const Color3 &k, const Color3 &pivot) { return make_contrast_color_matrix(rgb(k), rgb(pivot)); }
static TMatrix sq_saturation(const Color3 &k, const Color3 &w) { return make_saturation_color_matrix(rgb(k), rgb(w)); }
static TMatrix sq_hue_shift(float degrees) { return make_hue_shift_color_matrix(degrees); }
static TMatrix sq_blend_to_color(const Color3 &c, float t) { return make_blend_to_color_matrix(rgb(c), t); }

void register_sq_math_table()
{
  SquirrelRef &root = SquirrelVM::getRootTable();
  SquirrelRef math = root.getValue("math");
  if (math.isNull())
  {
    math = SquirrelVM::createTable();
    root.setValue("math", math);
  }
  bind_table_native(math, sq_norm_s_ang, "norm_s_ang");
  bind_table_native(math, sq_frnd, "frnd");
  bind_table_native(math, sq_srnd, "srnd");
  bind_table_native(math, sq_rnd, "rnd");
  register_table_function(math, SQ_NATIVE(sq_gauss_rnd), "gauss_rnd", "*");
  bind_table_native(math, sq_randomize, "randomize");
  bind_table_native(math, sq_init_rnd, "init_rnd");
  bind_table_native(math, sq_make_tm, "makeTM");
  bind_table_native(math, sq_brightness, "make_brightness_color_matrix");
  bind_table_native(math, sq_contrast, "make_contrast_color_matrix");
  bind_table_native(math, sq_saturation, "make_saturation_color_matrix");
  bind_table_native(math, sq_hue_shift, "make_hue_shift_color_matrix");
  bind_table_native(math, sq_blend_to_color, "make_blend_to_color_matrix");
}
