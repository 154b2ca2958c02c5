// Physics-resource data: loaded, then every body, shape, marker and joint read back and
// every marker looked up by name.
#include "fuzzCommon.h"
#include <ioSys/ost_memIo.h>
#include <phys/ost_physResource.h>
#include <string.h>

// The total of every read-back value is stored here at the end; the store is volatile, so it
// cannot be dropped and the reads that feed it stay in.
static volatile size_t sink;

// A null name counts as length 0, so an unnamed body, marker or joint still adds to the total.
static size_t len(const char *s) { return s ? strlen(s) : 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Inputs over 1 << 16 = 65536 bytes are skipped.
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, (int)size);
    RefPtr<PhysicsResource> res(load_physics_resource(cb));
    res->delRef();
    size_t n = 0;
    for (const PhysResBody *b : res->bodies)
    {
      n += len(b->name) + len(b->material);
      for (const PhysResMarker &m : b->markers)
        n += len(m.name) + b->findMarker(m.name);
      for (const PhysResSphere &s : b->spheres)
        n += len(s.material);
      for (const PhysResBox &s : b->boxes)
        n += len(s.material);
      for (const PhysResCapsule &s : b->capsules)
        n += len(s.material);
      // A null name and a fixed name are looked up on every body, so lookups that may find nothing
      // run even for bodies without markers.
      n += b->findMarker(nullptr) + b->findMarker("none");
    }
    for (const PhysResBallJoint &j : res->ballJoints)
      n += len(j.name) + j.body1 + j.body2;
    for (const PhysResHingeJoint &j : res->hingeJoints)
      n += len(j.name) + j.body1 + j.body2;
    for (const PhysResRevJoint &j : res->revJoints)
      n += len(j.name) + j.i1 + j.s2;
    for (const PhysResSphJoint &j : res->sphJoints)
      n += len(j.name) + j.i2 + j.s1;
    sink = n;
  });
  return 0;
}
