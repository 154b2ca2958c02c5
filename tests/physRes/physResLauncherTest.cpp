// Launcher build: a short read is a load exception; nothing read so far stays behind (the
// leak check of the sanitizer build catches a lost string).
#include <ioSys/ost_genIo.h>
#include <ioSys/ost_memIo.h>
#include <phys/ost_physResource.h>
#include <physResWriter.h>
#include <gtest/gtest.h>

TEST(PhysicsResourceLauncher, EveryTruncationThrowsAndFreesWhatWasRead)
{
  const PhysResWriter::Tm unit = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const PhysResWriter::V3 v = {1, 2, 3};
  PhysResWriter w;
  w.beginBody("torso", unit, 70.f, v);
  w.marker("head", unit);
  w.sphere(v, 0.5f, "bone");
  w.endBody();
  w.ballJoint(0, 0, unit, v, v, 0.1f, 0.2f, "shoulder");
  std::vector<uint8_t> f = w.finish();
  // a string whose stored length runs past the data: its buffer grows before the short read
  std::vector<uint8_t> long_name = f;
  int32_t huge = 0x7FFFFF00;
  memcpy(&long_name[12], &huge, 4); // the body name: block size, body block size, "body"
  for (size_t cut = 0; cut < f.size(); cut++)
  {
    SCOPED_TRACE(cut);
    InPlaceMemLoadCB cb(f.data(), int(cut));
    EXPECT_THROW(load_physics_resource(cb), IGenLoad::LoadException);
  }
  InPlaceMemLoadCB cb(long_name.data(), int(long_name.size()));
  EXPECT_THROW(load_physics_resource(cb), IGenLoad::LoadException);
}
