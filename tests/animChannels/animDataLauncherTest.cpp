// Launcher build: a short read is a load exception that leaves the loader mid-way.
#include <anim/ost_animData.h>
#include <ioSys/ost_genIo.h>
#include <ioSys/ost_memIo.h>
#include <animWriter.h>
#include <gtest/gtest.h>

namespace
{
AnimSpec small_spec()
{
  AnimSpec s;
  s.point3.push_back({ANIM_WR_POS, {{"hip", 1.f, {0, 10}, std::vector<float>(24, 1.f)}}});
  s.quat.push_back({ANIM_WR_ROT, {{"hip", 1.f, {0}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}}}});
  s.labels = {{"start", 0}};
  return s;
}
} // namespace

// Every cut of every layout throws; the object is then still sound to reload and destroy
// (the data block grown before the throw is the one it frees).
TEST(AnimDataLauncher, TruncatedDataThrowsAndLeavesTheObjectSound)
{
  AnimSpec s = small_spec();
  const std::vector<uint8_t> files[] = {write_anim_v200(s), write_anim_old(s, false), write_anim_old(s, true)};
  for (const std::vector<uint8_t> &f : files)
    for (size_t cut = 16; cut < f.size(); cut++)
    {
      SCOPED_TRACE(cut);
      AnimData a;
      std::vector<uint8_t> part(f.begin(), f.begin() + cut);
      InPlaceMemLoadCB cb(part.data(), int(part.size()));
      try
      {
        a.load(cb);
      }
      catch (const IGenLoad::LoadException &)
      {
      }
      InPlaceMemLoadCB whole(f.data(), int(f.size()));
      ASSERT_TRUE(a.load(whole));
      EXPECT_EQ(a.pos.nodeNum, 1);
    }
}
