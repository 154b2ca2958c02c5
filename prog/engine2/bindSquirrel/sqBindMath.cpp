/*
 * Gives scripts value classes for vectors, colours, matrices, bounding spheres and Bezier splines.
 * Each constructor dispatches on the stack size, where 1 means self alone, allocates the value
 * from object_allocator and attaches it to the instance. Operators never change their operands:
 * each result is pushed as a new copied instance through the sq_push_*_copy helpers. A TMatrix is
 * four rows of three floats: rows 0 to 2 are the axes, row 3 is the position, and points multiply
 * it as row vectors. register_sq_math registers each class and then calls register_sq_math_table.
 */
#include <bezier/ost_bezierSpline.h>
#include <bindSquirrel/ost_sqBind.h>
#include <debug/ost_fatal.h>
#include <math/ost_bsphere.h>
#include <math.h>
#include <stddef.h>

// Math classes of scripts: Point3, Color3, Color4, TMatrix, BSphere3 and BezierSpline.

bool sq_push_point3_copy(HSQUIRRELVM v, const Point3 &p) { return sq_push_copy(v, SqClassTag<Point3>::tag(), &p, sizeof(p)); }
bool sq_push_tmatrix_copy(HSQUIRRELVM v, const TMatrix &tm) { return sq_push_copy(v, SqClassTag<TMatrix>::tag(), &tm, sizeof(tm)); }
bool sq_push_color3_copy(HSQUIRRELVM v, const Color3 &c) { return sq_push_copy(v, SqClassTag<Color3>::tag(), &c, sizeof(c)); }
bool sq_push_color4_copy(HSQUIRRELVM v, const Color4 &c) { return sq_push_copy(v, SqClassTag<Color4>::tag(), &c, sizeof(c)); }

void Push(HSQUIRRELVM v, const Point3 &p)
{
  // A copy that cannot be made is passed to sq_binding_failure instead of leaving the stack
  // without a value.
  if (!sq_push_point3_copy(v, p))
    sq_binding_failure("bindSquirrel/ost_sqBind.h", 161,
      "exception: SquirrelError(_T(\"Push(): could not create INSTANCE copy of \" \"Point3\"))",
      "Push(): could not create INSTANCE copy of Point3");
}

void Push(HSQUIRRELVM v, const TMatrix &tm)
{
  if (!sq_push_tmatrix_copy(v, tm))
    sq_binding_failure("bindSquirrel/ost_sqBind.h", 160,
      "exception: SquirrelError(_T(\"Push(): could not create INSTANCE copy of \" \"TMatrix\"))",
      "Push(): could not create INSTANCE copy of TMatrix");
}

// Records this file and the caller's line, then reports through fatal; a wrong argument count to a
// constructor is not turned into a script error.
#define BAD_PARAM_COUNT(top) (set_fatal_location("bindSquirrel/sqBindMath.cpp", __LINE__), fatal("Invalid param count %d", (int)(top)))

static inline Point3 p3_add(const Point3 &a, const Point3 &b) { return Point3(a.x + b.x, a.y + b.y, a.z + b.z); }
static inline Point3 p3_sub(const Point3 &a, const Point3 &b) { return Point3(a.x - b.x, a.y - b.y, a.z - b.z); }
static inline Point3 p3_mul(const Point3 &a, float k) { return Point3(a.x * k, a.y * k, a.z * k); }
static inline float p3_dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static inline Point3 p3_cross(const Point3 &a, const Point3 &b)
{
  return Point3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Row vector times matrix, plus row 3. Example: the identity with row 3 = (1,2,3) maps (1,0,0) to
// (2,2,3).
static Point3 tm_point(const TMatrix &m, const Point3 &p)
{
  Point3 r;
  for (int c = 0; c < 3; c++)
    r[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
  return r;
}

// The same product without row 3, so a direction is rotated and scaled but not moved.
static Point3 tm_dir(const TMatrix &m, const Point3 &p)
{
  Point3 r;
  for (int c = 0; c < 3; c++)
    r[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c];
  return r;
}

static Point3 tm_row(const TMatrix &m, int i) { return Point3(m.m[i][0], m.m[i][1], m.m[i][2]); }
static void tm_set_row(TMatrix &m, int i, const Point3 &p)
{
  m.m[i][0] = p.x;
  m.m[i][1] = p.y;
  m.m[i][2] = p.z;
}

// Applies b first, then a.
static TMatrix tm_compose(const TMatrix &a, const TMatrix &b, bool with_pos)
{
  // Each axis of b is mapped by a as a direction, and b's position as a point; without with_pos
  // the result's position is zero.
  TMatrix r;
  for (int i = 0; i < 3; i++)
    tm_set_row(r, i, tm_dir(a, tm_row(b, i)));
  tm_set_row(r, 3, with_pos ? tm_point(a, tm_row(b, 3)) : Point3(0.f, 0.f, 0.f));
  return r;
}

static TMatrix tm_inverse(const TMatrix &tm)
{
  const float(*a)[3] = tm.m;
  // The 3x3 part is inverted through its adjugate divided by the determinant.
  float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
              a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  float k = 1.f / det;
  TMatrix r;
  r.m[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) * k;
  r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
  r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
  r.m[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) * k;
  r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
  r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
  r.m[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) * k;
  r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
  r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
  // The inverse position is minus the old position mapped by the inverted 3x3 part. Example: a
  // pure translation by (1,2,3) has determinant 1 and an identity 3x3 part, so row 3 becomes
  // (-1,-2,-3).
  tm_set_row(r, 3, p3_mul(tm_dir(r, tm_row(tm, 3)), -1.f));
  return r;
}

template <class T>
static T *new_value()
{
  // The value is placement-constructed in object_allocator memory, and sq_set_instance attaches it
  // to the instance.
  return new (object_allocator->alloc(sizeof(T))) T;
}

// Point3

static SQInteger point3_ctor(HSQUIRRELVM v)
{
  int top = sq_gettop(v);
  Point3 p(0.f, 0.f, 0.f);
  // A single argument must be a Point3 and is copied; three arguments are taken as x, y and z.
  if (top == 2)
    p = *GetInstance<Point3>(v, 2);
  else if (top == 4)
    p = Point3(sq_number_or_zero(v, 2), sq_number_or_zero(v, 3), sq_number_or_zero(v, 4));
  else if (top != 1)
    BAD_PARAM_COUNT(top);
  Point3 *np = new_value<Point3>();
  *np = p;
  return sq_set_instance(v, np);
}

static SQInteger point3_add(HSQUIRRELVM v) { return Push(v, p3_add(*GetInstance<Point3>(v, 1), *GetInstance<Point3>(v, 2))), 1; }
static SQInteger point3_sub(HSQUIRRELVM v) { return Push(v, p3_sub(*GetInstance<Point3>(v, 1), *GetInstance<Point3>(v, 2))), 1; }

static SQInteger point3_mul(HSQUIRRELVM v)
{
  const Point3 &a = *GetInstance<Point3>(v, 1);
  // Point3 * Point3 is the dot product and returns a float; any other right-hand side scales the
  // vector.
  if (Point3 *b = sq_get_instance_or_null<Point3>(v, 2))
    return sq_pushfloat(v, p3_dot(a, *b)), 1;
  return Push(v, p3_mul(a, sq_number_or_zero(v, 2))), 1;
}

// The % operator is the cross product. Example: (1,0,0) % (0,1,0) gives (0,0,1).
static SQInteger point3_modulo(HSQUIRRELVM v) { return Push(v, p3_cross(*GetInstance<Point3>(v, 1), *GetInstance<Point3>(v, 2))), 1; }
static SQInteger point3_unm(HSQUIRRELVM v) { return Push(v, p3_mul(*GetInstance<Point3>(v, 1), -1.f)), 1; }

static float point3_length(Point3 *p) { return sqrtf(p3_dot(*p, *p)); }
static float point3_length_sq(Point3 *p) { return p3_dot(*p, *p); }
static Point3 point3_norm(Point3 *p)
{
  float l = point3_length(p);
  // A zero-length vector gives the zero vector instead of dividing by zero.
  return l > 0.f ? p3_mul(*p, 1.f / l) : Point3(0.f, 0.f, 0.f);
}
// normalize changes the instance in place, while norm returns a new copy.
static void point3_normalize(Point3 *p) { *p = point3_norm(p); }

// Color3 and Color4

static SQInteger color3_ctor(HSQUIRRELVM v)
{
  int top = sq_gettop(v);
  // With no arguments the colour is white.
  Color3 c(1.f, 1.f, 1.f);
  if (top == 2)
    c = *GetInstance<Color3>(v, 2);
  else if (top == 4)
    c = Color3(sq_number_or_zero(v, 2), sq_number_or_zero(v, 3), sq_number_or_zero(v, 4));
  else if (top != 1)
    BAD_PARAM_COUNT(top);
  Color3 *nc = new_value<Color3>();
  *nc = c;
  return sq_set_instance(v, nc);
}

static SQInteger color4_ctor(HSQUIRRELVM v)
{
  int top = sq_gettop(v);
  Color4 c(1.f, 1.f, 1.f, 1.f);
  if (top == 2)
    c = *GetInstance<Color4>(v, 2);
  else if (top == 4 || top == 5)
    c = Color4(sq_number_or_zero(v, 2), sq_number_or_zero(v, 3), sq_number_or_zero(v, 4), top == 5 ? sq_number_or_zero(v, 5) : 1.f);
  else if (top != 1)
    BAD_PARAM_COUNT(top);
  Color4 *nc = new_value<Color4>();
  *nc = c;
  return sq_set_instance(v, nc);
}

// Component-wise on the floats of a colour.
template <class C>
static C color_op(const C &a, const C &b, int op)
{
  C r;
  const float *pa = &a.r, *pb = &b.r;
  float *pr = &r.r;
  // The colour is read as consecutive floats from r, three for Color3 and four for Color4. op 0
  // adds, op 1 subtracts, and any other op multiplies.
  for (int i = 0; i < int(sizeof(C) / sizeof(float)); i++)
    pr[i] = op == 0 ? pa[i] + pb[i] : (op == 1 ? pa[i] - pb[i] : pa[i] * pb[i]);
  return r;
}

template <class C>
static SQInteger push_color(HSQUIRRELVM v, const C &c)
{
  // The copy helper is chosen by the type's size. A failed copy returns SQ_ERROR, not a binding
  // failure as Push does.
  if constexpr (sizeof(C) == sizeof(Color3))
    return sq_push_color3_copy(v, c) ? 1 : SQ_ERROR;
  else
    return sq_push_color4_copy(v, c) ? 1 : SQ_ERROR;
}

template <class C>
static SQInteger color_mul(HSQUIRRELVM v)
{
  const C &a = *GetInstance<C>(v, 1);
  if (C *b = sq_get_instance_or_null<C>(v, 2))
    return push_color(v, color_op(a, *b, 2));
  // A number scales every component, alpha included. Example: Color4(1,1,1,1) * 0.5 gives
  // (0.5,0.5,0.5,0.5).
  float k = sq_number_or_zero(v, 2);
  C s;
  float *ps = &s.r;
  for (int i = 0; i < int(sizeof(C) / sizeof(float)); i++)
    ps[i] = k;
  return push_color(v, color_op(a, s, 2));
}
template <class C>
static SQInteger color_add(HSQUIRRELVM v)
{
  return push_color(v, color_op(*GetInstance<C>(v, 1), *GetInstance<C>(v, 2), 0));
}
template <class C>
static SQInteger color_sub(HSQUIRRELVM v)
{
  return push_color(v, color_op(*GetInstance<C>(v, 1), *GetInstance<C>(v, 2), 1));
}

// TMatrix

static SQInteger tmatrix_ctor(HSQUIRRELVM v)
{
  int top = sq_gettop(v);
  TMatrix tm;
  tm.identity();
  // With no arguments the matrix is the identity; four Point3 arguments are rows 0 to 3.
  if (top == 2)
    tm = *GetInstance<TMatrix>(v, 2);
  else if (top == 5)
    for (int i = 0; i < 4; i++)
      tm_set_row(tm, i, *GetInstance<Point3>(v, 2 + i));
  else if (top != 1)
    BAD_PARAM_COUNT(top);
  TMatrix *ntm = new_value<TMatrix>();
  *ntm = tm;
  return sq_set_instance(v, ntm);
}

static TMatrix tm_scaled(const TMatrix &a, float k)
{
  TMatrix r;
  // The position row is scaled as well as the axes.
  for (int i = 0; i < 4; i++)
    for (int c = 0; c < 3; c++)
      r.m[i][c] = a.m[i][c] * k;
  return r;
}

static SQInteger tmatrix_mul(HSQUIRRELVM v)
{
  const TMatrix &a = *GetInstance<TMatrix>(v, 1);
  // Checked in this order: a Point3 is transformed as a point, a TMatrix is composed with its
  // position, and anything else is a number that scales the whole matrix.
  if (Point3 *p = sq_get_instance_or_null<Point3>(v, 2))
    return Push(v, tm_point(a, *p)), 1;
  if (TMatrix *b = sq_get_instance_or_null<TMatrix>(v, 2))
    return Push(v, tm_compose(a, *b, true)), 1;
  return Push(v, tm_scaled(a, sq_number_or_zero(v, 2))), 1;
}

static SQInteger tmatrix_modulo(HSQUIRRELVM v)
{
  const TMatrix &a = *GetInstance<TMatrix>(v, 1);
  // With %, a Point3 is transformed as a direction, and a matrix is composed with a zero position.
  if (Point3 *p = sq_get_instance_or_null<Point3>(v, 2))
    return Push(v, tm_dir(a, *p)), 1;
  return Push(v, tm_compose(a, *GetInstance<TMatrix>(v, 2), false)), 1;
}

static SQInteger tmatrix_addsub(HSQUIRRELVM v, float sign)
{
  const TMatrix &a = *GetInstance<TMatrix>(v, 1);
  const TMatrix &b = *GetInstance<TMatrix>(v, 2);
  TMatrix r;
  for (int i = 0; i < 4; i++)
    for (int c = 0; c < 3; c++)
      r.m[i][c] = a.m[i][c] + sign * b.m[i][c];
  return Push(v, r), 1;
}
static SQInteger tmatrix_add(HSQUIRRELVM v) { return tmatrix_addsub(v, 1.f); }
static SQInteger tmatrix_sub(HSQUIRRELVM v) { return tmatrix_addsub(v, -1.f); }

// Row indices outside 0..3 are refused.
static SQInteger tmatrix_get(HSQUIRRELVM v)
{
  const TMatrix &a = *GetInstance<TMatrix>(v, 1);
  if (!match_script_number(v, 2))
    return sq_throwerror(v, "Incorrect function argument");
  int i = get_script_int(v, 2);
  if (i < 0 || i > 3)
    return sq_throwerror(v, "Incorrect function argument");
  // tm[i] returns a copy of the row, so changing a component of it leaves the matrix unchanged; a
  // whole row is written with tm[i] = p.
  return Push(v, tm_row(a, i)), 1;
}

static SQInteger tmatrix_set(HSQUIRRELVM v)
{
  TMatrix &a = *GetInstance<TMatrix>(v, 1);
  int i = match_script_number(v, 2) ? get_script_int(v, 2) : 0;
  if (i < 0 || i > 3)
    return sq_throwerror(v, "Incorrect function argument");
  tm_set_row(a, i, *GetInstance<Point3>(v, 3));
  return 0;
}

static TMatrix tmatrix_inverse(TMatrix *tm) { return tm_inverse(*tm); }
static void tmatrix_identity(TMatrix *tm) { tm->identity(); }

// BSphere3

static SQInteger bsphere3_ctor(HSQUIRRELVM v)
{
  int top = sq_gettop(v);
  BSphere3 s;
  if (top == 2)
    s = *GetInstance<BSphere3>(v, 2);
  else if (top == 3)
    s = BSphere3(*GetInstance<Point3>(v, 2), sq_number_or_zero(v, 3));
  else if (top != 1)
    BAD_PARAM_COUNT(top);
  BSphere3 *ns = new_value<BSphere3>();
  *ns = s;
  return sq_set_instance(v, ns);
}

// BezierSpline

static SQInteger bezier_release(SQUserPointer p, SQInteger)
{
  // The spline made by new_bezier_spline is handed back through delete_camera_path_object.
  delete_camera_path_object((BezierSpline *)p);
  return 1;
}

static SQInteger bezier_ctor(HSQUIRRELVM v)
{
  int top = sq_gettop(v);
  if (top != 2 && top != 3)
    BAD_PARAM_COUNT(top);
  bool closed = top == 3 && get_script_bool_strict(v, 3);
  SQObjectType t = sq_gettype(v, 2);
  // The point list must be an array or a table; its size n is the number of points.
  int n = (t == OT_ARRAY || t == OT_TABLE) ? sq_getsize(v, 2) : -1;
  if (n < 0)
    return sq_throwerror(v, "Incorrect function argument");

  struct Points
  {
    Point3 *p;
    ~Points() { container_allocator->free(p); }
  } tmp{n ? (Point3 *)container_allocator->alloc(mem_array_size(n, sizeof(Point3))) : nullptr};
  Point3 *points = tmp.p;
  // Every slot must be filled from a key within 0..n-1.
  bool ok = true;
  int filled = 0;
  sq_pushnull(v);
  while (ok && SQ_SUCCEEDED(sq_next(v, 2)))
  {
    int key = -1;
    if (match_script_number(v, -2))
      key = get_script_int(v, -2);
    // Keys are distinct in an array or table, so with every key inside 0..n-1, filled == n means
    // each slot was written once. Example: a table {0 = p, 2 = q} has n = 2 and fails at key 2.
    if (key < 0 || key >= n)
      ok = false;
    else
    {
      points[key] = *GetInstance<Point3>(v, -1);
      filled++;
    }
    // Pops the value and key; the key that sq_next leaves is popped with them, and the null
    // iterator is popped after the loop.
    sq_pop(v, 2);
  }
  sq_pop(v, 1);
  if (!ok || filled != n)
    return sq_throwerror(v, "Incorrect function argument");
  BezierSpline *spline = new_bezier_spline();
  build_bezier_spline(points, *spline, n, closed);
  // The instance owns the spline from here, and bezier_release frees it.
  return sq_post_construct(v, SqClassTag<BezierSpline>::tag(), bezier_release, spline);
}

// A spline built from fewer than two points has no curve to query.
static Point3 bezier_get_point(BezierSpline *s, float dist)
{
  if (s->segCount < 1)
    return sq_arg_error(), Point3(0.f, 0.f, 0.f);
  return s->getPoint(dist);
}

static Point3 bezier_get_dir(BezierSpline *s, float dist)
{
  if (s->segCount < 1)
    return sq_arg_error(), Point3(0.f, 0.f, 0.f);
  return s->getTangent(dist);
}

void register_sq_math_table();

void register_sq_math()
{
  {
    ScriptClassDef<Point3> def("Point3");
    const SquirrelRef &c = def.cls;
    SQUserPointer tag = SqClassTag<Point3>::tag();
    bind_table_method(c, "normalize", point3_normalize);
    register_table_function(c, SQ_NATIVE(point3_ctor), "constructor", "*");
    register_table_function(c, SQ_NATIVE(point3_add), "_add", "*");
    register_table_function(c, SQ_NATIVE(point3_sub), "_sub", "*");
    register_table_function(c, SQ_NATIVE(point3_mul), "_mul", "*");
    register_table_function(c, SQ_NATIVE(point3_modulo), "_modulo", "*");
    register_table_function(c, SQ_NATIVE(point3_unm), "_unm", "*");
    bind_table_method(c, "norm", point3_norm);
    bind_table_method(c, "length", point3_length);
    bind_table_method(c, "lengthSq", point3_length_sq);
    // Members are registered by offset, so p.x reads and writes the instance's own memory.
    sq_register_member_float(c, tag, offsetof(Point3, x), "x");
    sq_register_member_float(c, tag, offsetof(Point3, y), "y");
    sq_register_member_float(c, tag, offsetof(Point3, z), "z");
  }
  {
    ScriptClassDef<Color3> def("Color3");
    const SquirrelRef &c = def.cls;
    SQUserPointer tag = SqClassTag<Color3>::tag();
    register_table_function(c, SQ_NATIVE(color3_ctor), "constructor", "*");
    register_table_function(c, SQ_NATIVE(color_mul<Color3>), "_mul", "*");
    register_table_function(c, SQ_NATIVE(color_add<Color3>), "_add", "*");
    register_table_function(c, SQ_NATIVE(color_sub<Color3>), "_sub", "*");
    sq_register_member_float(c, tag, offsetof(Color3, r), "r");
    sq_register_member_float(c, tag, offsetof(Color3, g), "g");
    sq_register_member_float(c, tag, offsetof(Color3, b), "b");
  }
  {
    ScriptClassDef<Color4> def("Color4");
    const SquirrelRef &c = def.cls;
    SQUserPointer tag = SqClassTag<Color4>::tag();
    register_table_function(c, SQ_NATIVE(color4_ctor), "constructor", "*");
    register_table_function(c, SQ_NATIVE(color_mul<Color4>), "_mul", "*");
    register_table_function(c, SQ_NATIVE(color_add<Color4>), "_add", "*");
    register_table_function(c, SQ_NATIVE(color_sub<Color4>), "_sub", "*");
    sq_register_member_float(c, tag, offsetof(Color4, r), "r");
    sq_register_member_float(c, tag, offsetof(Color4, g), "g");
    sq_register_member_float(c, tag, offsetof(Color4, b), "b");
    sq_register_member_float(c, tag, offsetof(Color4, a), "a");
  }
  {
    ScriptClassDef<TMatrix> def("TMatrix");
    const SquirrelRef &c = def.cls;
    bind_table_method(c, "identity", tmatrix_identity);
    register_table_function(c, SQ_NATIVE(tmatrix_ctor), "constructor", "*");
    register_table_function(c, SQ_NATIVE(tmatrix_mul), "_mul", "*");
    register_table_function(c, SQ_NATIVE(tmatrix_add), "_add", "*");
    register_table_function(c, SQ_NATIVE(tmatrix_sub), "_sub", "*");
    register_table_function(c, SQ_NATIVE(tmatrix_modulo), "_modulo", "*");
    register_table_function(c, SQ_NATIVE(tmatrix_set), "_set", "*");
    bind_table_method(c, "inverse", tmatrix_inverse);
    register_table_function(c, SQ_NATIVE(tmatrix_get), "_get", "*");
  }
  {
    ScriptClassDef<BSphere3> def("BSphere3");
    const SquirrelRef &c = def.cls;
    SQUserPointer tag = SqClassTag<BSphere3>::tag();
    // c is exposed as a Point3 member, and r and r2 as floats, each at its offset in the sphere.
    sq_register_member_point3(c, tag, offsetof(BSphere3, c), "c");
    sq_register_member_float(c, tag, offsetof(BSphere3, r), "r");
    sq_register_member_float(c, tag, offsetof(BSphere3, r2), "r2");
    register_table_function(c, SQ_NATIVE(bsphere3_ctor), "constructor", "*");
  }
  {
    ScriptClassDef<BezierSpline> def("BezierSpline");
    const SquirrelRef &c = def.cls;
    register_table_function(c, SQ_NATIVE(bezier_ctor), "constructor", "*");
    bind_table_method(c, "getPoint", bezier_get_point);
    bind_table_method(c, "getDir", bezier_get_dir);
    // len is a float member of the spline, exposed by offset.
    sq_register_member_float(c, SqClassTag<BezierSpline>::tag(), offsetof(BezierSpline, len), "len");
  }
  register_sq_math_table();
}
