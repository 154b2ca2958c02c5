// Physics-resource chunk writer.
#include "physResWriter.h"

// Opens the "body" block and leaves it open. Markers and shapes written next become its sub-chunks
// until endBody closes it.
void PhysResWriter::beginBody(const std::string &name, const Tm tm, float mass, const V3 inertia)
{
  w.beginBlock("body");
  w.lenString(name);
  w.floats(tm, 12);
  w.f32(mass);
  w.floats(inertia, 3);
}

void PhysResWriter::marker(const std::string &name, const Tm tm)
{
  // The marker chunk is closed at once, so it nests inside whichever block is open.
  w.beginBlock("Htm ");
  w.lenString(name);
  w.floats(tm, 12);
  w.endBlock();
}

void PhysResWriter::material(const std::string &name)
{
  w.beginBlock("Mat ");
  w.lenString(name);
  w.endBlock();
}

void PhysResWriter::sphere(const V3 center, float radius, const char *material)
{
  // The material string is appended only when it is non-null, so a shape chunk is shorter without
  // one.
  w.beginBlock("Csph");
  w.floats(center, 3);
  w.f32(radius);
  optString(material);
  w.endBlock();
}

void PhysResWriter::box(const Tm tm, const V3 size, const char *material)
{
  w.beginBlock("Cbox");
  w.floats(tm, 12);
  w.floats(size, 3);
  optString(material);
  w.endBlock();
}

void PhysResWriter::capsule(const V3 a, const V3 b, float radius, const char *material)
{
  w.beginBlock("Ccap");
  w.floats(a, 3);
  w.floats(b, 3);
  w.f32(radius);
  optString(material);
  w.endBlock();
}

void PhysResWriter::ballJoint(int body1, int body2, const Tm tm, const V3 v1, const V3 v2, float val1, float val2,
  const char *name)
{
  // Layout: two body indices, the 12-float frame, two 3-float vectors, two floats, then the
  // optional name.
  w.beginBlock("RJba");
  w.i32(body1);
  w.i32(body2);
  w.floats(tm, 12);
  w.floats(v1, 3);
  w.floats(v2, 3);
  w.f32(val1);
  w.f32(val2);
  optString(name);
  w.endBlock();
}

void PhysResWriter::hingeJoint(int body1, int body2, const V3 v[4], float val1, float val2, const char *name)
{
  // The four 3-float vectors follow the body indices in array order.
  w.beginBlock("RJhi");
  w.i32(body1);
  w.i32(body2);
  for (int i = 0; i < 4; i++)
    w.floats(v[i], 3);
  w.f32(val1);
  w.f32(val2);
  optString(name);
  w.endBlock();
}

void PhysResWriter::revJoint(int i1, int i2, const V3 p1, const V3 p2, const float vals[8], int16_t s1, int16_t s2,
  const char *name)
{
  w.beginBlock("Jrev");
  w.i32(i1);
  w.i32(i2);
  w.floats(p1, 3);
  w.floats(p2, 3);
  // Only the first seven values come before the two int16s, which are written as their uint16 bit
  // patterns. vals[7] is written after them.
  w.floats(vals, 7);
  w.u16(uint16_t(s1));
  w.u16(uint16_t(s2));
  w.f32(vals[7]);
  optString(name);
  w.endBlock();
}

void PhysResWriter::sphJoint(int i1, int i2, const V3 p[3], const float vals[13], int16_t s1, int16_t s2,
  const char *name)
{
  // Unlike Jrev, all 13 floats precede the two int16s, and no float follows them.
  w.beginBlock("Jsph");
  w.i32(i1);
  w.i32(i2);
  for (int i = 0; i < 3; i++)
    w.floats(p[i], 3);
  w.floats(vals, 13);
  w.u16(uint16_t(s1));
  w.u16(uint16_t(s2));
  optString(name);
  w.endBlock();
}

void PhysResWriter::rawChunk(const char *tag, const std::vector<uint8_t> &content)
{
  // Content is written uninterpreted. Inside an open body it becomes a sub-chunk of that body.
  w.beginBlock(tag);
  w.bytes(content.data(), content.size());
  w.endBlock();
}

const char *const SAMPLE_RAGDOLL_BODIES[11] = {"pelvis", "spine", "head", "upperarm_l", "upperarm_r", "forearm_l",
  "forearm_r", "thigh_l", "thigh_r", "shin_l", "shin_r"};

std::vector<uint8_t> write_sample_ragdoll(float ox, float oz)
{
  typedef PhysResWriter::Tm Tm;
  typedef PhysResWriter::V3 V3;
  struct Body
  {
    float x, y, mass;
    int kind; // 0 capsule, 1 box, 2 sphere
    float hx, hy, r;
  } bodies[11] = {
    {0, 1.0f, 10, 0, 0.15f, 0, 0.12f},
    {0, 1.35f, 12, 1, 0.3f, 0.35f, 0.2f},
    {0, 1.75f, 4, 2, 0, 0, 0.12f},
    {-0.35f, 1.45f, 2, 0, -0.13f, 0, 0.05f},
    {0.35f, 1.45f, 2, 0, 0.13f, 0, 0.05f},
    {-0.65f, 1.45f, 1.5f, 0, -0.13f, 0, 0.045f},
    {0.65f, 1.45f, 1.5f, 0, 0.13f, 0, 0.045f},
    {-0.1f, 0.7f, 6, 0, 0, -0.18f, 0.07f},
    {0.1f, 0.7f, 6, 0, 0, -0.18f, 0.07f},
    {-0.1f, 0.3f, 4, 0, 0, -0.18f, 0.055f},
    {0.1f, 0.3f, 4, 0, 0, -0.18f, 0.055f},
  };
  PhysResWriter w;
  const Tm unit = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 11; i++)
  {
    const Body &b = bodies[i];
    // Each body frame is an identity rotation placed at the body's (x, y), shifted by ox and oz.
    Tm tm = {1, 0, 0, 0, 1, 0, 0, 0, 1, ox + b.x, b.y, oz};
    // The diagonal inertia is 2% of the mass: the pelvis gets 10 * 0.02 = 0.2 on each axis.
    float m = b.mass, e = m * 0.02f;
    V3 inertia = {e, e, e};
    w.beginBody(SAMPLE_RAGDOLL_BODIES[i], tm, m, inertia);
    w.marker(SAMPLE_RAGDOLL_BODIES[i], unit);
    V3 zero = {0, 0, 0};
    // A box takes hx, hy and r as its three sizes; for the spine that is 0.3, 0.35, 0.2.
    if (b.kind == 1)
    {
      V3 size = {b.hx, b.hy, b.r};
      w.box(unit, size);
    }
    else if (b.kind == 2)
      w.sphere(zero, b.r);
    else
    {
      // A capsule runs from the body origin to (hx, hy, 0) with radius r. For example, the left
      // upper arm spans 0 to -0.13 along x with radius 0.05.
      V3 half = {b.hx, b.hy, 0};
      w.capsule(zero, half, b.r);
    }
    w.endBody();
  }
  struct Ball
  {
    int a, b;
    float x, y;
  } balls[6] = {{0, 1, 0, 1.15f}, {1, 2, 0, 1.58f}, {1, 3, -0.2f, 1.45f}, {1, 4, 0.2f, 1.45f}, {0, 7, -0.1f, 0.9f},
    {0, 8, 0.1f, 0.9f}};
  for (const Ball &j : balls)
  {
    // Rotation rows (0, -1, 0), (1, 0, 0), (0, 0, 1), placed at the joint point shifted by ox and
    // oz.
    Tm frame = {0, -1, 0, 1, 0, 0, 0, 0, 1, ox + j.x, j.y, oz};
    V3 lo = {-0.5f, -0.6f, -0.6f}, hi = {0.5f, 0.6f, 0.6f};
    // Limits are ±0.5 on the first axis and ±0.6 on the other two, the same for all six joints.
    w.ballJoint(j.a, j.b, frame, lo, hi, 0.1f, 0.1f);
  }
  struct Hinge
  {
    int a, b;
    float x, y;
    V3 axis, ref;
  } hinges[4] = {{3, 5, -0.5f, 1.45f, {0, 0, 1}, {-1, 0, 0}}, {4, 6, 0.5f, 1.45f, {0, 0, 1}, {1, 0, 0}},
    {7, 9, -0.1f, 0.5f, {1, 0, 0}, {0, -1, 0}}, {8, 10, 0.1f, 0.5f, {1, 0, 0}, {0, -1, 0}}};
  for (const Hinge &j : hinges)
  {
    // Order: world position, axis, then the reference vector written twice.
    V3 v[4] = {{ox + j.x, j.y, oz}, {j.axis[0], j.axis[1], j.axis[2]}, {j.ref[0], j.ref[1], j.ref[2]},
      {j.ref[0], j.ref[1], j.ref[2]}};
    w.hingeJoint(j.a, j.b, v, 1.2f, 0.1f);
  }
  V3 p3[3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
  float v13[13] = {}, v8[8] = {};
  // One zero-valued Jsph between bodies 0 and 1, and one Jrev between 7 and 9 using the first two
  // p3 vectors.
  w.sphJoint(0, 1, p3, v13, 0, 0);
  w.revJoint(7, 9, p3[0], p3[1], v8, 0, 0);
  // Closes the outer block that the constructor opened.
  return w.finish();
}
