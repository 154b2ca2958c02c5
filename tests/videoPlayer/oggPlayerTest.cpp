#include "videoTestUtil.h"
#include <d3d9/ost_d3d9_profile.h>
#include <ioSys/ost_asyncIo.h>
#include <stdlib.h>
#include <sys/resource.h>

namespace
{
using PlayerPtr = std::unique_ptr<IGenVideoPlayer>;

PlayerPtr open_player(const std::string &path, bool yuv = true)
{
  return PlayerPtr(create_ogg_video_player(path.c_str(), yuv));
}

int tex_width(BaseTexture *t)
{
  TextureInfo info{};
  EXPECT_TRUE(static_cast<Texture *>(t)->getinfo(info, 0));
  return info.w;
}

// The shown frame's planes (YUV mode) or BGR0 pixels (RGB mode), texture rows at pitch w.
struct ShownFrame
{
  bool ok = false;
  int w = 0, uvW = 0;
  std::vector<uint8_t> y, u, v, rgb;
  uint8_t Y(int x, int r) const { return y[(size_t)r * w + x]; }
  uint8_t U(int x, int r) const { return u[(size_t)r * uvW + x]; }
  uint8_t V(int x, int r) const { return v[(size_t)r * uvW + x]; }
  const uint8_t *px(int x, int r) const { return &rgb[((size_t)r * w + x) * 4]; }
};

ShownFrame shown_frame(IGenVideoPlayer &p, bool yuv)
{
  ShownFrame f;
  if (yuv)
  {
    TextureId y, u, v;
    if (!p.getFrameYUV(y, u, v))
      return f;
    BaseTexture *ty = video_managed_tex(y), *tu = video_managed_tex(u), *tv = video_managed_tex(v);
    f.w = tex_width(ty);
    f.uvW = tex_width(tu);
    f.y = video_tex_bytes(ty, f.w);
    f.u = video_tex_bytes(tu, f.uvW);
    f.v = video_tex_bytes(tv, f.uvW);
    f.ok = !f.y.empty() && !f.u.empty() && !f.v.empty();
    return f;
  }
  TextureId id;
  BaseTexture *t = p.getFrame(id);
  if (!t)
    return f;
  EXPECT_EQ(video_managed_tex(id), t);
  f.w = tex_width(t);
  f.rgb = video_tex_bytes(t, f.w * 4);
  f.ok = !f.rgb.empty();
  return f;
}

// Index of the flat clip frame closest to the colour seen at texel (x, r).
int flat_frame_index(const ShownFrame &f, bool yuv, int frames, int x = 0, int r = 0, int *dist = nullptr)
{
  int best = -1, bestD = 1 << 30;
  for (int k = 0; k < frames; k++)
  {
    ClipYuv c = clip_flat_colour(k);
    int d;
    if (yuv)
      d = abs(f.Y(x, r) - c.y) + abs(f.U(x / 2, r / 2) - c.u) + abs(f.V(x / 2, r / 2) - c.v);
    else
    {
      uint8_t ref[4];
      convert_yuv420_to_rgb32_ref(ref, 4, &c.y, &c.u, &c.v, 1, 1, 1, 1);
      const uint8_t *p = f.px(x, r);
      d = std::max({abs(p[0] - ref[0]), abs(p[1] - ref[1]), abs(p[2] - ref[2])});
    }
    if (d < bestD)
      bestD = d, best = k;
  }
  if (dist)
    *dist = bestD;
  return best;
}

// Frame numbers of a pattern clip from its bit blocks (texel centres of each block).
int pattern_frame_number(const ShownFrame &f)
{
  int n = 0;
  for (int k = 0; k < CLIP_FRAME_BITS; k++)
    if (f.Y(16 + 16 * k + 8, 8) > (CLIP_BIT_ONE_Y + CLIP_BIT_ZERO_Y) / 2)
      n |= 1 << k;
  return n;
}

// A pattern clip (frame numbers readable from the picture) of the given size.
ClipSpec pattern_clip(int w, int h, int frames)
{
  ClipSpec s;
  s.pattern = true;
  s.picW = w;
  s.picH = h;
  s.frames = frames;
  return s;
}

// Play time at which frame k (k >= 1) of a clip started at 0 ms is the ring head.
int64_t time_showing(int k, int dur = 40000) { return (int64_t)k * dur - dur / 2 - 5000; }
} // namespace

TEST_F(VideoTest, FrameDueTableAtTwentyFiveFps)
{
  ClipSpec s = pattern_clip(160, 32, 12);
  PlayerPtr p = open_player(clip("due.ogv", s));
  p->start(10);
  ASSERT_FALSE(p->isFinished());
  // Frame k is stamped 10000 + 40000 k; a frame is dropped once it is earlier than now + 20000.
  const struct
  {
    int64_t now;
    int frame;
  } table[] = {{0, 1}, {29999, 1}, {30000, 1}, {30001, 2}, {70000, 2}, {70001, 3}, {150001, 5}, {390001, 11}};
  for (auto &row : table)
  {
    VideoFakeClock::now = row.now;
    p->advance(10000);
    ShownFrame f = shown_frame(*p, true);
    ASSERT_TRUE(f.ok) << "at " << row.now;
    EXPECT_EQ(pattern_frame_number(f), row.frame) << "at " << row.now;
    EXPECT_EQ(p->getPlayTime(), (int)(row.now / 1000));
  }
  VideoFakeClock::now = 430001; // every frame is due: the last one gone, nothing shown
  p->advance(10000);
  EXPECT_FALSE(shown_frame(*p, true).ok);
  p->advance(10000);
  EXPECT_TRUE(p->isFinished());
}

TEST_F(VideoTest, FullRingReturnsAtOnce)
{
  ClipSpec s;
  s.frames = 40;
  PlayerPtr p = open_player(clip("ring.ogv", s));
  p->start(0); // the frozen clock never reaches a deadline: the ring fills to 31
  int reads = get_async_reads_started();
  VideoFakeClock::calls = 0;
  VideoFakeClock::now = time_showing(0); // frame 0 not due yet: nothing leaves the ring
  p->advance(1000000000);
  EXPECT_EQ(VideoFakeClock::calls, 1); // the time read for dropping, nothing decoded
  EXPECT_EQ(get_async_reads_started(), reads);
  // Frames 0..30 wait in the ring and 31 is decoded: 1..30 show one after another, 31 only
  // once advance stores it.
  for (int k = 1; k <= 30; k++)
  {
    VideoFakeClock::now = time_showing(k);
    ShownFrame f = shown_frame(*p, true);
    ASSERT_TRUE(f.ok) << k;
    EXPECT_EQ(flat_frame_index(f, true, s.frames), k);
  }
  VideoFakeClock::now = time_showing(31);
  EXPECT_FALSE(shown_frame(*p, true).ok);
  p->advance(10000);
  ShownFrame f = shown_frame(*p, true);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(flat_frame_index(f, true, s.frames), 31);
}

TEST_F(VideoTest, DecodedFramesMatchTheGeneratorInOrder)
{
  ClipSpec s;
  s.picW = 48;
  s.picH = 30;
  s.frames = 9;
  std::string path = clip("flat.ogv", s);
  for (bool yuv : {true, false})
  {
    SCOPED_TRACE(yuv ? "YUV" : "RGB");
    VideoFakeClock::now = 0;
    PlayerPtr p = open_player(path, yuv);
    int w = 0, h = 0;
    p->getFrameSize(w, h);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 30);
    p->start(0);
    for (int k = 1; k < s.frames; k++)
    {
      VideoFakeClock::now = time_showing(k);
      p->advance(10000);
      ShownFrame f = shown_frame(*p, yuv);
      ASSERT_TRUE(f.ok) << k;
      for (auto [x, r] : {std::pair{0, 0}, {47, 29}, {20, 15}})
      {
        int d = 99;
        EXPECT_EQ(flat_frame_index(f, yuv, s.frames, x, r, &d), k) << x << "," << r;
        if (yuv)
        {
          ClipYuv c = clip_flat_colour(k);
          EXPECT_LE(abs(f.Y(x, r) - c.y), 3);
          EXPECT_LE(abs(f.U(x / 2, r / 2) - c.u), 3);
          EXPECT_LE(abs(f.V(x / 2, r / 2) - c.v), 3);
        }
        else
          EXPECT_LE(d, 3);
      }
    }
  }
}

TEST_F(VideoTest, ClipWithAnotherStreamFirstPlays)
{
  ClipSpec s;
  s.otherStreamFirst = true;
  s.frames = 4;
  PlayerPtr p = open_player(clip("other.ogv", s));
  p->start(0);
  ASSERT_FALSE(p->isFinished());
  VideoFakeClock::now = time_showing(2);
  p->advance(10000);
  ShownFrame f = shown_frame(*p, true);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(flat_frame_index(f, true, s.frames), 2);
}

TEST_F(VideoTest, PictureAtAnOffsetStartsAtTexelZero)
{
  ClipSpec s;
  s.pattern = true;
  s.picW = 200;
  s.picH = 120;
  s.picX = 4;
  s.picY = 6;
  s.frameW = 208;
  s.frameH = 128;
  s.frames = 3;
  std::string path = clip("offset.ogv", s);
  for (bool yuv : {true, false})
  {
    SCOPED_TRACE(yuv ? "YUV" : "RGB");
    VideoFakeClock::now = 0;
    PlayerPtr p = open_player(path, yuv);
    p->start(0);
    VideoFakeClock::now = time_showing(1);
    ShownFrame f = shown_frame(*p, yuv);
    ASSERT_TRUE(f.ok);
    // Texture padded to the width rounded up to 16 (non-power-of-two sizes allowed here).
    EXPECT_EQ(f.w, 208);
    auto luma = [&](int x, int r) {
      if (yuv)
        return (int)f.Y(x, r);
      return (int)f.px(x, r)[1]; // grey: green carries 74 (Y - 16) >> 6
    };
    auto grey = [&](int y) { return yuv ? y : std::min(255, (74 * (y - 16)) >> 6); };
    EXPECT_NEAR(luma(0, 0), grey(CLIP_MARKER_Y), 4);
    EXPECT_NEAR(luma(12, 12), grey(CLIP_MARKER_Y), 4);
    EXPECT_NEAR(luma(16 + 8, 8), grey(CLIP_BIT_ONE_Y), 4); // frame 1: bit 0 set
    EXPECT_NEAR(luma(32 + 8, 8), grey(CLIP_BIT_ZERO_Y), 4);
    EXPECT_NEAR(luma(199, 119), grey(CLIP_FILL_Y), 4);
    EXPECT_NEAR(luma(100, 60), grey(CLIP_FILL_Y), 4);
  }
}

TEST_F(VideoTest, LoopingClipRewindsAndPlaysAgain)
{
  ClipSpec s;
  s.frames = 4;
  PlayerPtr p = open_player(clip("loop.ogv", s));
  p->setLoop(true);
  p->start(0);
  std::vector<int> seen;
  for (int64_t t = 0; t < 16 * 40000; t += 10000)
  {
    VideoFakeClock::now = t;
    p->advance(10000);
    ShownFrame f = shown_frame(*p, true);
    ASSERT_FALSE(p->isFinished()) << t;
    if (f.ok)
    {
      int k = flat_frame_index(f, true, s.frames);
      if (seen.empty() || seen.back() != k)
        seen.push_back(k);
    }
  }
  // After 1, 2, 3 the clip starts over with 0 and keeps cycling.
  ASSERT_GE(seen.size(), 9u);
  for (size_t i = 0; i < seen.size(); i++)
    EXPECT_EQ(seen[i], (int)((i + 1) % 4)) << i;
}

TEST_F(VideoTest, LoopingClipWithoutFramesEnds)
{
  // Headers only: a pass over the file stores nothing, so looping would never give a frame.
  ClipSpec s;
  s.frames = 0;
  PlayerPtr p = open_player(clip("noframes.ogv", s));
  p->setLoop(true);
  p->start(0); // returns although the clock never moves
  EXPECT_TRUE(p->isFinished());
  TextureId y, u, v;
  EXPECT_FALSE(p->getFrameYUV(y, u, v));
}

TEST_F(VideoTest, ClipEndsWithoutLoop)
{
  ClipSpec s;
  s.frames = 3;
  PlayerPtr p = open_player(clip("end.ogv", s));
  p->start(0);
  int reads = get_async_reads_started();
  (void)reads;
  for (int64_t t = 0; t < 10 * 40000 && !p->isFinished(); t += 10000)
  {
    VideoFakeClock::now = t;
    p->advance(10000);
  }
  EXPECT_TRUE(p->isFinished());
  TextureId y, u, v;
  EXPECT_FALSE(p->getFrameYUV(y, u, v));
  p->advance(10000); // nothing more happens
  EXPECT_TRUE(p->isFinished());
}

TEST_F(VideoTest, ShortFileIsOneShortRead)
{
  ClipSpec s;
  s.frames = 6;
  std::string path = clip("short.ogv", s);
  int before = get_async_reads_started();
  PlayerPtr p = open_player(path);
  p->start(0);
  std::vector<int> seen;
  for (int64_t t = 0; t < 10 * 40000 && !p->isFinished(); t += 10000)
  {
    VideoFakeClock::now = t;
    p->advance(10000);
    ShownFrame f = shown_frame(*p, true);
    if (f.ok && (seen.empty() || seen.back() != flat_frame_index(f, true, s.frames)))
      seen.push_back(flat_frame_index(f, true, s.frames));
  }
  EXPECT_TRUE(p->isFinished());
  EXPECT_EQ(get_async_reads_started() - before, 1);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(VideoTest, FileOfSeveralFeedChunksInOneRead)
{
  // Larger than one 256 KiB hand-over to the sync layer, smaller than one 4 MiB half.
  ClipSpec s;
  s.picW = 320;
  s.picH = 240;
  s.frames = 90;
  s.pattern = true;
  s.moving = true;
  std::string path = clip("chunks.ogv", s);
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fclose(f);
  ASSERT_GT(size, 0x40000);
  ASSERT_LT(size, 0x400000);
  int before = get_async_reads_started();
  PlayerPtr p = open_player(path);
  p->start(0);
  for (int k = 1; k < s.frames; k++)
  {
    VideoFakeClock::now = time_showing(k);
    p->advance(10000);
    ShownFrame fr = shown_frame(*p, true);
    ASSERT_TRUE(fr.ok) << k;
    EXPECT_EQ(pattern_frame_number(fr), k);
  }
  VideoFakeClock::now = time_showing(s.frames + 1);
  p->advance(10000);
  p->advance(10000);
  EXPECT_TRUE(p->isFinished());
  EXPECT_EQ(get_async_reads_started() - before, 1);
}

namespace
{
class VideoPow2Test : public VideoTest
{
protected:
  void beforeBringUp() override
  {
    use_caps([](D3DCAPS9 &c) {
      c.TextureCaps &= ~D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
      c.TextureCaps |= D3DPTEXTURECAPS_POW2;
    });
  }
};
} // namespace

TEST_F(VideoPow2Test, TexturesRoundUpToPowersOfTwo)
{
  ClipSpec s;
  s.picW = 640;
  s.picH = 360;
  s.frames = 3;
  std::string path = clip("pow2.ogv", s);
  for (bool yuv : {true, false})
  {
    SCOPED_TRACE(yuv ? "YUV" : "RGB");
    VideoFakeClock::now = 0;
    PlayerPtr p = open_player(path, yuv);
    p->start(0);
    ASSERT_FALSE(p->isFinished());
    VideoFakeClock::now = time_showing(1);
    ShownFrame f = shown_frame(*p, yuv);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.w, 1024);
    if (yuv)
    {
      EXPECT_EQ(f.uvW, 512);
      EXPECT_EQ(f.y.size(), 1024u * 512u);
      EXPECT_EQ(flat_frame_index(f, true, s.frames, 639, 359), 1);
    }
    else
    {
      EXPECT_EQ(f.rgb.size(), 1024u * 512u * 4u);
      EXPECT_EQ(flat_frame_index(f, false, s.frames, 639, 359), 1);
    }
  }
}

TEST_F(VideoTest, UnplayableFilesPlayNothing)
{
  ClipSpec good;
  good.frames = 3;
  struct Case
  {
    const char *name;
    ClipSpec spec;
  };
  std::vector<Case> cases;
  auto add = [&](const char *n, auto change) {
    ClipSpec s = good;
    change(s);
    cases.push_back({n, s});
  };
  add("cut_first_page.ogv", [](ClipSpec &s) { s.truncateAt = 30; });
  add("cut_headers.ogv", [](ClipSpec &s) { s.truncateAt = 200; });
  add("empty.ogv", [](ClipSpec &s) { s.truncateAt = 0; });
  add("fps_num0.ogv", [](ClipSpec &s) { s.patchFpsNum = 0; });
  add("fps_den0.ogv", [](ClipSpec &s) { s.patchFpsDen = 0; });
  add("wide.ogv", [](ClipSpec &s) { s.patchPicW = 4112; });
  add("tall.ogv", [](ClipSpec &s) { s.patchPicH = 4112; });
  // Frame periods past the 32-bit microsecond duration.
  add("one_frame_in_68_years.ogv", [](ClipSpec &s) { s.patchFpsNum = 1, s.patchFpsDen = 2147483647; });
  add("period_2148_s.ogv", [](ClipSpec &s) { s.patchFpsNum = 1, s.patchFpsDen = 2148; });
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    PlayerPtr p = open_player(clip(c.name, c.spec));
    p->start(0);
    EXPECT_TRUE(p->isFinished());
    p->advance(10000);
    TextureId id, u, v;
    EXPECT_EQ(p->getFrame(id), nullptr);
    EXPECT_FALSE(p->getFrameYUV(id, u, v));
    p->rewind();
  }
  PlayerPtr missing = open_player(dir + "/none.ogv");
  missing->start(0);
  EXPECT_TRUE(missing->isFinished());
  TextureId id;
  EXPECT_EQ(missing->getFrame(id), nullptr);
}

TEST_F(VideoTest, APeriodOfMoreThanHalfTheIntRangePlaysOnTime)
{
  // 2000 s a frame: the third frame is due past 2^31 microseconds.
  ClipSpec s = pattern_clip(160, 32, 4);
  s.patchFpsNum = 1, s.patchFpsDen = 2000;
  PlayerPtr p = open_player(clip("slow.ogv", s));
  p->start(0);
  ASSERT_FALSE(p->isFinished());
  for (int k = 1; k < s.frames; k++)
  {
    VideoFakeClock::now = time_showing(k, 2000000000);
    p->advance(10000);
    ShownFrame f = shown_frame(*p, true);
    ASSERT_TRUE(f.ok) << k;
    EXPECT_EQ(pattern_frame_number(f), k);
  }
}

namespace
{
class VideoSmallTexturesTest : public VideoTest
{
protected:
  void beforeBringUp() override
  {
    use_caps([](D3DCAPS9 &c) { c.MaxTextureWidth = c.MaxTextureHeight = 256; });
  }
};
} // namespace

TEST_F(VideoSmallTexturesTest, LargePicturesGetAShorterRingAndStillPlayInOrder)
{
  // 240 x 160 on a card of 256-texel textures: the frame memory cap (two such textures in
  // 32 bits, 512 KB) leaves the ring a few slots.
  ClipSpec s = pattern_clip(240, 160, 12);
  PlayerPtr p = open_player(clip("short_ring.ogv", s));
  p->start(0); // the frozen clock never reaches a deadline: the ring fills
  ASSERT_FALSE(p->isFinished());
  int waiting = 0;
  for (int k = 1; k < s.frames; k++)
  {
    VideoFakeClock::now = time_showing(k);
    ShownFrame f = shown_frame(*p, true);
    if (!f.ok)
      break;
    EXPECT_EQ(pattern_frame_number(f), k);
    waiting = k;
  }
  EXPECT_GE(waiting, 1);
  EXPECT_LT(waiting, 30) << "the ring holds fewer than its 32 slots";
  for (int k = waiting + 1; k < s.frames; k++)
  {
    VideoFakeClock::now = time_showing(k);
    p->advance(10000);
    ShownFrame f = shown_frame(*p, true);
    ASSERT_TRUE(f.ok) << k;
    EXPECT_EQ(pattern_frame_number(f), k);
  }
}

TEST_F(VideoSmallTexturesTest, PicturesLargerThanTheLargestTextureAreRefused)
{
  const struct
  {
    int w, h;
    bool plays;
  } cases[] = {{256, 48, true}, {64, 256, true}, {242, 32, true}, {258, 32, false}, {64, 258, false},
    {256, 256, false}}; // the last fits the texture but not the frame memory cap
  for (const auto &c : cases)
  {
    ClipSpec s;
    s.picW = c.w;
    s.picH = c.h;
    s.frames = 2;
    testing::internal::CaptureStderr();
    PlayerPtr p = open_player(clip("size.ogv", s));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.empty(), c.plays) << err;
    p->start(0);
    EXPECT_EQ(p->isFinished(), !c.plays) << c.w << " x " << c.h;
    int w = 0, h = 0;
    p->getFrameSize(w, h);
    EXPECT_EQ(w, c.plays ? c.w : 0) << c.w << " x " << c.h;
  }
}

TEST_F(VideoTest, AHeaderDeclaring4096By4096IsRefusedWithAReport)
{
  // A small clip whose header claims the largest picture the format check lets through: its
  // decoder, ring and display frames would pass the 128 MB a video may use.
  ClipSpec s;
  s.patchPicW = s.patchPicH = 4096;
  std::string path = clip("huge_header.ogv", s);
  for (bool yuv : {true, false})
  {
    SCOPED_TRACE(yuv ? "YUV" : "RGB");
    testing::internal::CaptureStderr();
    PlayerPtr p = open_player(path, yuv);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("video '" + path + "': the 4096 x 4096 picture needs "), std::string::npos) << err;
    EXPECT_NE(err.find(" MB of frame buffers, more than the 128 MB a video may use\n"), std::string::npos) << err;
    p->start(0);
    EXPECT_TRUE(p->isFinished());
    int w = 1, h = 1;
    p->getFrameSize(w, h);
    EXPECT_EQ(w, 0);
    TextureId id, u, v;
    EXPECT_EQ(p->getFrame(id), nullptr);
    EXPECT_FALSE(p->getFrameYUV(id, u, v));
  }
}

// Every refused movie says why in one line on the error output: a missing file, a picture wider or
// taller than 4096, a file that holds no Theora stream.
TEST_F(VideoTest, EveryRefusedMovieSaysWhyInOneLine)
{
  ClipSpec wide;
  wide.patchPicW = wide.patchPicH = 8192;
  ClipSpec tall;
  tall.patchPicH = 4100;
  const std::string missing = clip("gone.ogv", ClipSpec()) + ".missing";
  const std::string noise = clip("noise.ogv", ClipSpec()) + ".txt";
  FILE *f = fopen(noise.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("no ogg pages here\n", f);
  fclose(f);
  const struct
  {
    std::string path, line;
  } cases[] = {
    {missing, "': the file cannot be opened\n"},
    {clip("p8192.ogv", wide), "': the 8192 x 8192 picture is empty or wider or taller than 4096\n"},
    {clip("tall.ogv", tall), "': the 64 x 4100 picture is empty or wider or taller than 4096\n"},
    {noise, "': the file holds no readable Theora stream\n"},
  };
  for (const auto &c : cases)
  {
    testing::internal::CaptureStderr();
    PlayerPtr p = open_player(c.path);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "video '" + c.path + c.line) << c.path;
    p->start(0);
    EXPECT_TRUE(p->isFinished()) << c.path;
  }
}

TEST_F(VideoTest, DisplayTexturesAreNamedAndReleased)
{
  ClipSpec s;
  s.frames = 2;
  std::string path = clip("names.ogv", s);
  TextureId y = -1, u = -1, v = -1;
  {
    PlayerPtr p = open_player(path);
    p->start(0);
    VideoFakeClock::now = time_showing(1);
    ASSERT_TRUE(p->getFrameYUV(y, u, v));
    std::string yn = get_managed_texture_name(y), un = get_managed_texture_name(u);
    int n = atoi(yn.c_str() + 5);
    EXPECT_EQ(yn, "oggv_" + std::string(4 - std::to_string(n).size(), '0') + std::to_string(n));
    char expect[32];
    snprintf(expect, sizeof(expect), "oggv_%04d_u", n + 1);
    EXPECT_EQ(un, expect);
    snprintf(expect, sizeof(expect), "oggv_%04d_v", n + 1);
    EXPECT_STREQ(get_managed_texture_name(v), expect);
  }
  EXPECT_EQ(get_managed_texture_name(y), nullptr);
  EXPECT_EQ(get_managed_texture_name(u), nullptr);
  EXPECT_EQ(get_managed_texture_name(v), nullptr);
}

namespace
{
long minor_faults()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Plays the clip through with every frame due at once, the ring filling as far as it goes at each
// advance, as a movie does on a slow frame; answers the page faults of the play.
long faults_of_a_play(const std::string &path, bool yuv)
{
  long before = minor_faults();
  {
    PlayerPtr p = open_player(path, yuv);
    p->start(0);
    for (int k = 0; k < 1000 && !p->isFinished(); k++)
    {
      VideoFakeClock::now += 40000 * 32;
      p->advance(1000000000);
    }
    EXPECT_TRUE(p->isFinished());
  }
  return minor_faults() - before;
}
} // namespace

// A movie played again in the same run finds its ring's memory and its display textures' storage
// still mapped: the second play faults in next to nothing of what the first did.
TEST_F(VideoTest, ASecondPlayFaultsInNoNewRingMemory)
{
#if defined(__SANITIZE_ADDRESS__)
  // Its allocator maps fresh memory for every large block (the decoder's frames at each play).
  GTEST_SKIP() << "page faults are counted without AddressSanitizer";
#endif
  ClipSpec s;
  s.picW = 1280;
  s.picH = 720;
  s.frames = 40;
  std::string path = clip("again.ogv", s);
  for (bool yuv : {true, false})
  {
    SCOPED_TRACE(yuv ? "YUV" : "RGB");
    long first = faults_of_a_play(path, yuv);
    long second = faults_of_a_play(path, yuv), third = faults_of_a_play(path, yuv);
    EXPECT_LT(second * 20, first) << first << " faults, then " << second;
    EXPECT_LT(third * 20, first) << first << " faults, then " << third;
  }
}
