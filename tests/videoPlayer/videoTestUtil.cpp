/*
 * Shared setup for the video player tests. install zeroes a fake clock and hands the player a
 * static table of two functions: one returns now, the other returns now minus its argument and
 * counts each call. Tests move time by setting now and can check how often elapsed time was asked
 * for. VideoTest::SetUp makes a temporary folder, installs the clock, runs beforeBringUp and
 * brings the driver up; TearDown undoes it in reverse.
 */
#include "videoTestUtil.h"
#include <stdlib.h>
#include <unistd.h>

void VideoFakeClock::install()
{
  now = 0;
  calls = 0;
  // Static, so the pointer passed to set_ogg_video_clock stays valid after install returns.
  static const OggVideoClock c = {[]() -> int64_t { return now; }, [](int64_t from) -> int64_t {
                                    calls++;
                                    return now - from;
                                  }};
  set_ogg_video_clock(&c);
}

void VideoFakeClock::uninstall() { set_ogg_video_clock(nullptr); }

void VideoTest::SetUp()
{
  DriverTest::SetUp();
  char tmpl[] = "/tmp/ost_video_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  VideoFakeClock::install();
  // Runs before bringUp so a subclass can set caps profiles first.
  beforeBringUp();
  ASSERT_TRUE(bringUp(false)) << lastError();
}

void VideoTest::TearDown()
{
  VideoFakeClock::uninstall();
  std::string cmd = "rm -rf " + dir;
  if (system(cmd.c_str()) != 0)
    ADD_FAILURE() << "cannot remove " << dir;
  DriverTest::TearDown();
}

std::string VideoTest::clip(const char *name, const ClipSpec &spec)
{
  std::string path = dir + "/" + name;
  std::string err;
  EXPECT_TRUE(write_clip(path.c_str(), spec, &err)) << err;
  return path;
}

std::vector<uint8_t> video_tex_bytes(BaseTexture *tex, int row_bytes)
{
  std::vector<uint8_t> out;
  // Reads level 0 locked read-only and copies row_bytes of each row, skipping pitch padding; a
  // null texture or a failed lock gives an empty result.
  IDirect3DTexture9 *t = tex ? static_cast<Tex *>(tex)->tex : nullptr;
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT lr;
  if (!t || FAILED(t->GetLevelDesc(0, &desc)) || FAILED(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY)))
    return out;
  for (UINT y = 0; y < desc.Height; y++)
    out.insert(out.end(), (uint8_t *)lr.pBits + y * lr.Pitch, (uint8_t *)lr.pBits + y * lr.Pitch + row_bytes);
  t->UnlockRect(0);
  return out;
}

BaseTexture *video_managed_tex(TextureId id)
{
  // Acquire then release at once: the pointer comes back without a reference held.
  BaseTexture *t = acquire_managed_texture(id);
  release_managed_texture(id);
  return t;
}
