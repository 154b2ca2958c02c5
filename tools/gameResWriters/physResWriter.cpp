// Physics-resource chunk writer.
#include "physResWriter.h"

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
  w.beginBlock(tag);
  w.bytes(content.data(), content.size());
  w.endBlock();
}
