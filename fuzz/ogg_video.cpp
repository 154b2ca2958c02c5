// Ogg files for the video player (temporary file): header search, open, then playback with a
// stepped clock in YUV or RGB mode (input byte 0 low bit; the rest is the file), with looping
// (bit 1) through a rewind.
#include "fuzzDriver.h"
#include <3d/ost_drvTextures.h>
#include <string>
#include <videoPlayer/ost_oggVideo.h>

namespace
{
int64_t fuzz_video_now = 0;

const OggVideoClock fuzz_video_clock = {[]() -> int64_t { return fuzz_video_now; },
  [](int64_t from) -> int64_t { return fuzz_video_now - from; }};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > 1 << 18)
    return 0;
  std::string path = std::string(fuzz_temp_folder()) + "/fuzz.ogv";
  fuzz_guard([&] {
    if (!fuzz_write_file(path.c_str(), data + 1, size - 1))
      return;
    set_ogg_video_clock(&fuzz_video_clock);
    fuzz_video_now = 0;
    IGenVideoPlayer *p = create_ogg_video_player(path.c_str(), !(data[0] & 1));
    p->setLoop(data[0] & 2);
    p->start(0);
    int w = 0, h = 0;
    p->getFrameSize(w, h);
    for (int step = 0; step < 40 && !p->isFinished(); step++)
    {
      fuzz_video_now += 20000;
      p->advance(10000);
      TextureId id, u, v;
      p->getFrame(id);
      p->getFrameYUV(id, u, v);
    }
    p->rewind();
    p->stop(true);
    delete p;
  });
  return 0;
}
