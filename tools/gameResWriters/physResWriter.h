#pragma once
#include "binWriter.h"

// Writer of physics-resource data: one block of tagged chunks. Strings are an int32 length
// and the characters. A null name or material leaves the optional string out.
class PhysResWriter
{
public:
  typedef float Tm[12];
  typedef float V3[3];

  PhysResWriter() { w.beginBlock(); }

  void beginBody(const std::string &name, const Tm tm, float mass, const V3 inertia);
  void marker(const std::string &name, const Tm tm);
  void material(const std::string &name);
  void sphere(const V3 center, float radius, const char *material = nullptr);
  void box(const Tm tm, const V3 size, const char *material = nullptr);
  void capsule(const V3 a, const V3 b, float radius, const char *material = nullptr);
  void endBody() { w.endBlock(); }

  void ballJoint(int body1, int body2, const Tm tm, const V3 v1, const V3 v2, float val1, float val2,
    const char *name = nullptr);
  void hingeJoint(int body1, int body2, const V3 v[4], float val1, float val2, const char *name = nullptr);
  void revJoint(int i1, int i2, const V3 p1, const V3 p2, const float vals[8], int16_t s1, int16_t s2,
    const char *name = nullptr);
  void sphJoint(int i1, int i2, const V3 p[3], const float vals[13], int16_t s1, int16_t s2, const char *name = nullptr);
  // A chunk (or, inside a body, a sub-chunk) of any tag and content.
  void rawChunk(const char *tag, const std::vector<uint8_t> &content);

  std::vector<uint8_t> finish()
  {
    w.endBlock();
    return w.buf;
  }

  BinWriter w;

private:
  void optString(const char *s)
  {
    if (s)
      w.lenString(s);
  }
};

// A humanoid ragdoll of 11 bodies standing on y = 0 around (x, z) = origin: pelvis, spine (a box),
// head (a sphere) and capsule limbs; each body has a named frame called as the body. Six ball
// joints, four hinge joints, and one each of the "Jsph" and "Jrev" records.
std::vector<uint8_t> write_sample_ragdoll(float origin_x = 0, float origin_z = 0);
// Names of its bodies (and frames), in body order.
extern const char *const SAMPLE_RAGDOLL_BODIES[11];
