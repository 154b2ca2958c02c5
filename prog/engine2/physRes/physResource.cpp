// Physics resource: bodies with shapes and markers, and four joint kinds, from tagged chunks.
#include <phys/ost_physResource.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_tmatrixOps.h>
#include <string.h>

namespace
{
constexpr uint32_t tag4(const char *t)
{
  // The first character goes in the low byte, so "body" puts 'b' lowest, matching the value
  // beginTaggedBlock returns.
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

// int32 length and the characters; grown with what the stream holds.
char *read_string(IGenLoad &cb)
{
  // Starts from a 1-byte buffer so a zero length yields an empty string. The callback reallocates
  // to size + 1 for the terminator and stores the result in s, so the catch always frees the
  // current buffer.
  int n = cb.readInt();
  if (n < 0)
    OST_STREAM_RAISE(IGenLoad::LoadException("bad string length",cb.tell()));
  char *s = (char *)string_allocator->alloc(1);
  try
  {
    read_growing(cb, n, [&](int64_t size) { return s = (char *)string_allocator->realloc(s, size_t(size) + 1); });
  }
  catch (...)
  {
    // launcher build: a short read throws; the string is not anyone's yet
    string_allocator->free(s);
    throw;
  }
  s[n] = 0;
  return s;
}

// The rest of a chunk: a name when bytes remain, else null.
char *read_optional_string(IGenLoad &cb) { return cb.getBlockRest() > 0 ? read_string(cb) : nullptr; }

void free_str(char *s) { string_allocator->free(s); }

template <class T>
void read_raw(IGenLoad &cb, T &v)
{
  // Copies sizeof(v) bytes exactly as stored, with no conversion, so field sizes must match the
  // stream's layout.
  cb.read(&v, sizeof(v));
}

void read_body(IGenLoad &cb, PhysResBody &b)
{
  // A fixed header of name, matrix, mass and inertia comes first, then tagged sub-chunks until the
  // body chunk ends; endBlock skips any unknown tag.
  b.name = read_string(cb);
  read_raw(cb, b.tm);
  read_raw(cb, b.mass);
  read_raw(cb, b.inertia);
  // A matrix that cannot be inverted gets identity as its inverse.
  if (!tmops::inverse_tm(b.tm, b.invTm))
    b.invTm.identity();
  while (cb.getBlockRest() > 0)
  {
    uint32_t tag = uint32_t(cb.beginTaggedBlock());
    if (tag == tag4("Htm "))
    {
      PhysResMarker m;
      m.name = read_string(cb);
      b.markers.push_back(m, 8); // before the matrix: freed with the body should the read fail
      read_raw(cb, b.markers.back().tm);
    }
    else if (tag == tag4("Mat "))
    {
      free_str(b.material);
      // Nulled before the read so a failed read leaves no freed pointer for free_body. A repeated
      // Mat chunk replaces the earlier one.
      b.material = nullptr;
      b.material = read_string(cb);
    }
    else if (tag == tag4("Csph"))
    {
      // Shapes are pushed only after their last field, the optional material, has been read.
      PhysResSphere s = {};
      read_raw(cb, s.center);
      read_raw(cb, s.radius);
      s.material = read_optional_string(cb);
      b.spheres.push_back(s, 8);
    }
    else if (tag == tag4("Cbox"))
    {
      PhysResBox s = {};
      read_raw(cb, s.tm);
      read_raw(cb, s.size);
      s.material = read_optional_string(cb);
      b.boxes.push_back(s, 8);
    }
    else if (tag == tag4("Ccap"))
    {
      PhysResCapsule s = {};
      read_raw(cb, s.a);
      read_raw(cb, s.b);
      read_raw(cb, s.radius);
      s.material = read_optional_string(cb);
      b.capsules.push_back(s, 8);
    }
    cb.endBlock();
  }
}

void free_body(PhysResBody *b)
{
  free_str(b->name);
  free_str(b->material);
  for (PhysResMarker &m : b->markers)
    free_str(m.name);
  for (PhysResSphere &s : b->spheres)
    free_str(s.material);
  for (PhysResBox &s : b->boxes)
    free_str(s.material);
  for (PhysResCapsule &s : b->capsules)
    free_str(s.material);
  delete b;
}
} // namespace

int PhysResBody::findMarker(const char *n) const
{
  // Null names compare as empty on both sides, so findMarker(nullptr) finds an unnamed marker; the
  // first match wins.
  const char *want = n ? n : "";
  for (int i = 0; i < markers.size(); i++)
    if (strcmp(markers[i].name ? markers[i].name : "", want) == 0)
      return i;
  return -1;
}

PhysicsResource::~PhysicsResource() OST_ZOBJECT_DTOR_THROWS
{
  for (PhysResBody *b : bodies)
    free_body(b);
  for (PhysResBallJoint &j : ballJoints)
    free_str(j.name);
  for (PhysResHingeJoint &j : hingeJoints)
    free_str(j.name);
  for (PhysResRevJoint &j : revJoints)
    free_str(j.name);
  for (PhysResSphJoint &j : sphJoints)
    free_str(j.name);
}

void PhysicsResource::load(IGenLoad &cb)
{
  // One outer block holds tagged chunks, each read in full and closed by endBlock, which also
  // skips unknown tags. Chunk order sets the order within each list.
  cb.beginBlock();
  while (cb.getBlockRest() > 0)
  {
    uint32_t tag = uint32_t(cb.beginTaggedBlock());
    if (tag == tag4("body"))
    {
      PhysResBody *b = new PhysResBody;
      bodies.push_back(b, 8); // owned from here, so a failed read frees it with the resource
      read_body(cb, *b);
    }
    else if (tag == tag4("RJba"))
    {
      PhysResBallJoint j = {};
      read_raw(cb, j.body1);
      read_raw(cb, j.body2);
      read_raw(cb, j.tm);
      read_raw(cb, j.vec1);
      read_raw(cb, j.vec2);
      read_raw(cb, j.val1);
      read_raw(cb, j.val2);
      j.name = read_optional_string(cb);
      ballJoints.push_back(j, 20);
    }
    else if (tag == tag4("RJhi"))
    {
      PhysResHingeJoint j = {};
      read_raw(cb, j.body1);
      read_raw(cb, j.body2);
      read_raw(cb, j.vec1);
      read_raw(cb, j.vec2);
      read_raw(cb, j.vec3);
      read_raw(cb, j.vec4);
      read_raw(cb, j.val1);
      read_raw(cb, j.val2);
      j.name = read_optional_string(cb);
      hingeJoints.push_back(j, 20);
    }
    else if (tag == tag4("Jrev"))
    {
      PhysResRevJoint j = {};
      read_raw(cb, j.i1);
      read_raw(cb, j.i2);
      read_raw(cb, j.p1);
      read_raw(cb, j.p2);
      // The stream order differs from the struct: seven 4-byte values fill the first slots of
      // vals, then come s1 and s2, then the eighth slot.
      cb.read(j.vals, 7 * 4);
      read_raw(cb, j.s1);
      read_raw(cb, j.s2);
      read_raw(cb, j.vals[7]);
      j.name = read_optional_string(cb);
      revJoints.push_back(j, 4);
    }
    else if (tag == tag4("Jsph"))
    {
      PhysResSphJoint j = {};
      read_raw(cb, j.i1);
      read_raw(cb, j.i2);
      read_raw(cb, j.p1);
      read_raw(cb, j.p2);
      read_raw(cb, j.p3);
      // Thirteen 4-byte values go straight into vals, between p3 and s1.
      cb.read(j.vals, 13 * 4);
      read_raw(cb, j.s1);
      read_raw(cb, j.s2);
      j.name = read_optional_string(cb);
      sphJoints.push_back(j, 4);
    }
    cb.endBlock();
  }
  cb.endBlock();
}

PhysicsResource *load_physics_resource(IGenLoad &cb)
{
  PhysicsResource *res = new PhysicsResource;
  RefPtr<PhysicsResource> guard(res); // frees it when the launcher build's load throws
  res->load(cb);
  // This added reference is the one the caller holds once the guard ends.
  res->addRef();
  return res;
}
