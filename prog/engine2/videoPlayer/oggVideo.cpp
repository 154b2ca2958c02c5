/*
 * Plays a Theora clip from an Ogg file. The file is read into two alternating buffer halves by
 * asynchronous reads and fed to libogg, and libtheora decodes pictures into a ring of textures
 * stamped with play-clock times. Construction opens and checks the file and sizes the ring against
 * a frame memory cap, and start primes the first frame. Each advance call then decodes within a
 * time budget, while getFrame or getFrameYUV copy the frame due now into one of two display
 * textures. The play clock is process-wide and replaceable through set_ogg_video_clock.
 */
#include <videoPlayer/ost_oggVideo.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvCaps.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_asyncIo.h>
#include <memory/ost_mem.h>
#include <perfMon/ost_perfTimer.h>
#include <algorithm>
#include <stdio.h>
#include <string.h>
#include <theora/theora.h>
#include <win32/ost_win32.h>

namespace
{
// With both hooks null the clock is the performance counter; each hook is checked on its own.
OggVideoClock clock_in_use = {nullptr, nullptr};
int64_t clock_counter() { return clock_in_use.counter ? clock_in_use.counter() : qpc_ticks(); }
int64_t clock_usec_since(int64_t c) { return clock_in_use.usecSince ? clock_in_use.usecSince(c) : qpc_usec_since(c); }

// Numbers the managed names of display textures across all players.
int display_tex_counter = 0;

enum
{
  // FEED_CHUNK (256 KB) is the most handed to libogg per feed; HALF_SIZE (4 MB) is each read half
  // unless the disk sector is larger.
  RING_SIZE = 32,
  FEED_CHUNK = 0x40000,
  HALF_SIZE = 0x400000,
  MAX_SIDE = 4096,
  MIN_RING = 2, // decoding ahead needs two free slots
  // Reference frames the decoder keeps, each with a 16-pixel border.
  DECODER_FRAMES = 3,
  DECODER_BORDER = 16,
};
// Frame buffers a player may hold (decoder, ring and display textures): at most two of the
// card's largest 32-bit textures, and never more than the budget.
constexpr int64_t FRAME_MEMORY_BUDGET = int64_t(128) << 20;

int64_t frame_memory_cap()
{
  // A card whose largest texture is 8192 x 8192 allows 512 MB, so the 128 MB budget applies; at
  // 2048 x 2048 the cap is 32 MB.
  const DriverCaps &caps = get_driver_caps();
  int64_t largest = int64_t(caps.maxTexWidth) * caps.maxTexHeight * 4;
  return std::min(FRAME_MEMORY_BUDGET, 2 * largest);
}

// Creation flags of the frame textures. Without non-power-of-two support the single-channel
// textures drop that flag too.
uint32_t frame_tex_flags(bool yuv)
{
  bool nonpow2 = get_driver_caps().capsFlags2 & DRVCAP2_NONPOW2;
  if (yuv)
    return (nonpow2 ? 0x12100 : 0x10100) | TEXFMT_L8;
  return nonpow2 ? 0x12130 : 0x10130;
}

// One frame's textures: a luminance plane and two half-size chroma planes, or BGR0.
int64_t frame_tex_bytes(int w, int h, bool yuv)
{
  // For 1008 x 564 YUV: 568512 + 2 x 504 x 282 = 852768 bytes, against 2274048 in BGR0.
  return yuv ? int64_t(w) * h + 2 * int64_t(w / 2) * (h / 2) : int64_t(w) * h * 4;
}

int pow2_up(int v)
{
  // Returns the smallest power of two not below v: 1 for v up to 1, and 1024 for 1000.
  int p = 1;
  while (p < v)
    p <<= 1;
  return p;
}

// The frame textures' size for a picture: padded so that the converter's 16-pixel steps and row
// pairs stay inside, and rounded up to powers of two where the card needs them.
void frame_tex_size(int frame_w, int frame_h, int &w, int &h)
{
  // A 1000 x 563 picture gives 1008 x 564, or 1024 x 1024 without non-power-of-two support.
  w = (frame_w + 15) & ~15;
  h = (frame_h + 1) & ~1;
  if (!(get_driver_caps().capsFlags2 & DRVCAP2_NONPOW2))
  {
    w = pow2_up(w);
    h = pow2_up(h);
  }
}

// The driver's error text carries the failing operation's place.
[[noreturn]] void driver_info_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

// Owns every resource of one clip. A failed open leaves the file null, so isFinished stays true
// and advance does nothing.
class OggVideoPlayer final : public IGenVideoPlayer
{
public:
  explicit OggVideoPlayer(const char *name, bool yuv) : yuvMode(yuv) { open(name); }
  ~OggVideoPlayer() override { close(); }

  void start(int start_msec) override;
  void stop(bool reset) override
  {
    playing = false;
    if (reset)
      head = tail = count = 0;
  }
  void setLoop(bool l) override { loop = l; }
  void rewind() override;
  // True before start and again once the clip ends or fails; playing also needs all three Theora
  // headers.
  bool isFinished() override { return !(headers == 3 && file && playing); }
  void advance(int budget_usec) override;
  BaseTexture *getFrame(TextureId &out_id) override;
  bool getFrameYUV(TextureId &y_id, TextureId &u_id, TextureId &v_id) override;
  void getFrameSize(int &w, int &h) override
  {
    w = frameW;
    h = frameH;
  }
  // Milliseconds since start or the last loop wrap restarted the clock.
  int getPlayTime() override { return (int)(clock_usec_since(startCount) / 1000); }

private:
  // Times are microseconds of the play clock, kept in 64 bits: a long clip or a slow rate
  // passes the 32-bit range.
  struct RingSlot
  {
    int64_t time;
    BaseTexture *y, *u, *v;
  };
  struct DisplaySlot
  {
    BaseTexture *tex;
    TextureId id;
    BaseTexture *u;
    TextureId uId;
    BaseTexture *v;
    TextureId vId;
  };

  // head is the oldest stored frame, tail the slot for the next picture and count the frames
  // between; indices wrap at ringSize.
  RingSlot ring[RING_SIZE] = {};
  int ringSize = 0; // slots in use: fewer than RING_SIZE where the memory cap says so
  int head = 0, tail = 0, count = 0;
  // Each display slot holds textures with their managed ids, -1 marking none; dispTime records the
  // frame time each shows, -1 before any.
  DisplaySlot disp[2] = {{nullptr, -1, nullptr, -1, nullptr, -1}, {nullptr, -1, nullptr, -1, nullptr, -1}};
  int curDisp = 0;
  int64_t dispTime[2] = {-1, -1};
  bool yuvMode = true;

  ogg_sync_state oy;
  ogg_page og;
  ogg_stream_state to;
  theora_info ti;
  theora_comment tc;
  theora_state td;
  ogg_packet op;
  // Record which library states were initialised, so close clears only those.
  bool syncInited = false, streamInited = false, infoInited = false, decoderInited = false;

  int headers = 0;
  bool headersDone = false, framePending = false;
  int64_t granule = -1;
  double frameTime = 0;

  // startCount is the clock reading play time counts from; nextFrameTime equals the stamp of the
  // latest stored picture.
  int64_t startCount = 0;
  // The frame period in microseconds, truncated.
  int frameDur = 0;
  int64_t nextFrameTime = 0;
  int frameW = 0, frameH = 0;
  int texW = 0, texH = 0; // the frame textures (padded, or powers of two)
  bool playing = false, loop = false, eof = false;
  int storedSinceRewind = 0; // a pass of the file without a frame ends a looping clip

  // The file is read in two halves of buf, halfSize bytes each. curHalf is being consumed
  // (consumed read, left remaining) while at most one read of inFlight bytes fills the other half,
  // and fileOfs is where the next read starts. bufRaw is the allocation to free.
  HANDLE file = nullptr;
  int slot = -1;
  int inFlight = 0;
  int inFlightHalf = 0;
  int fileOfs = 0;
  uint8_t *buf = nullptr;
  void *bufRaw = nullptr;
  int halfSize = 0;
  int curHalf = 0;
  int consumed = 0, left = 0;

  RingSlot &at(int ofs)
  {
    // Offsets count from head; one outside the stored frames is fatal.
    if (ofs < 0 || ofs >= count)
      OST_FATAL("ofs=%d, used=%d", ofs, count);
    return ring[(head + ofs) % ringSize];
  }
  int64_t nowUsec() { return clock_usec_since(startCount); }
  void dropStale(int64_t now)
  {
    // Drops each leading frame stamped earlier than half a period after now: with frameDur 40000
    // and now 100000, 119999 goes and 120000 stays.
    while (count > 0 && at(0).time < now + frameDur / 2)
    {
      head = (head + 1) % ringSize;
      count--;
    }
  }

  void open(const char *name);
  void close();
  bool readHeaders();
  bool fitRing(const char *name, int tw, int th);
  bool createTextures(const char *name);
  BaseTexture *makeTex(int w, int h, uint32_t flags, const char *name);
  bool makeRingSlot(RingSlot &s);
  bool startRead(int half);
  int waitRead();
  void forgetRead();
  void fetchHalf();
  bool feed();
  void pagesToStream()
  {
    // libogg rejects pages whose serial number is not the stream's.
    while (ogg_sync_pageout(&oy, &og) > 0)
      ogg_stream_pagein(&to, &og);
  }
  bool storePicture(int64_t time);
  bool copyToDisplay();
};

void OggVideoPlayer::open(const char *name)
{
  // Each failing step below ends in close, which clears whatever was set up so far.
  file = name ? open_file_handle(true, name) : nullptr;
  if (!file)
  {
    fprintf(stderr, "video '%s': the file cannot be opened\n", name ? name : "");
    return;
  }
  slot = alloc_async_read_slot();
  int sector = get_disk_sector_size(name);
  // Each half is at least one disk sector, and the buffer is aligned to the sector or 16 bytes.
  halfSize = sector > HALF_SIZE ? sector : HALF_SIZE;
  int align = sector > 16 ? sector : 16;
  buf = (uint8_t *)default_allocator->allocAligned((size_t)halfSize * 2, (size_t)align, &bufRaw);

  // The sync and info states are set up before any check can fail, matching the flags close tests.
  ogg_sync_init(&oy);
  syncInited = true;
  theora_info_init(&ti);
  theora_comment_init(&tc);
  infoInited = true;
  if (slot < 0)
  {
    fprintf(stderr, "video '%s': no read slot is free\n", name);
    close();
    return;
  }
  if (!readHeaders())
  {
    fprintf(stderr, "video '%s': the file holds no readable Theora stream\n", name);
    close();
    return;
  }
  // Picture sides outside 1..4096 or a rate with a zero term are refused before any size or
  // division depends on them.
  if (ti.frame_width < 1 || ti.frame_width > MAX_SIDE || ti.frame_height < 1 || ti.frame_height > MAX_SIDE)
  {
    fprintf(stderr, "video '%s': the %u x %u picture is empty or wider or taller than %d\n", name, ti.frame_width,
      ti.frame_height, int(MAX_SIDE));
    close();
    return;
  }
  if (ti.offset_x + ti.frame_width > ti.width || ti.offset_y + ti.frame_height > ti.height)
  {
    fprintf(stderr, "video '%s': the %u x %u picture at (%u, %u) passes its %u x %u frame\n", name, ti.frame_width,
      ti.frame_height, ti.offset_x, ti.offset_y, ti.width, ti.height);
    close();
    return;
  }
  if (!ti.fps_numerator || !ti.fps_denominator)
  {
    fprintf(stderr, "video '%s': the frame rate %u/%u has a zero term\n", name, ti.fps_numerator, ti.fps_denominator);
    close();
    return;
  }
  // So is a frame period the frame duration cannot hold, and a picture whose frames pass the
  // card's largest texture or the frame memory cap, before the decoder allocates for it.
  double period = 1000000.0 / ((double)ti.fps_numerator / (double)ti.fps_denominator);
  int tw = 0, th = 0;
  frame_tex_size((int)ti.frame_width, (int)ti.frame_height, tw, th);
  const DriverCaps &caps = get_driver_caps();
  if (!(period < 2147483648.0))
  {
    fprintf(stderr, "video '%s': the frame rate %u/%u is too slow\n", name, ti.fps_numerator, ti.fps_denominator);
    close();
    return;
  }
  if (tw > caps.maxTexWidth || th > caps.maxTexHeight)
  {
    fprintf(stderr, "video '%s': the %u x %u picture is larger than the card's largest texture (%d x %d)\n", name,
      ti.frame_width, ti.frame_height, caps.maxTexWidth, caps.maxTexHeight);
    close();
    return;
  }
  if (!fitRing(name, tw, th))
  {
    close();
    return;
  }
  // The decoder is made only after every check has passed.
  theora_decode_init(&td, &ti);
  decoderInited = true;
  frameDur = (int)period;
  frameW = (int)ti.frame_width;
  frameH = (int)ti.frame_height;
  if (!createTextures(name))
  {
    close();
    return;
  }
  // Data pages read while searching for headers go into the stream now.
  pagesToStream();
}

// The ring's size for the picture: as many slots as the memory cap leaves beside the decoder's
// frames and the two display textures, at most RING_SIZE; false, with a report, when not even
// MIN_RING fit.
bool OggVideoPlayer::fitRing(const char *name, int tw, int th)
{
  // 1280 x 720 YUV with a 128 MB cap: the decoder takes 3 x (1312 x 752 + 2 x 656 x 376) = 4439808
  // bytes and a frame 1382400. That leaves 91 slots, cut to 32.
  int64_t dw = (int64_t)ti.width + 2 * DECODER_BORDER, dh = (int64_t)ti.height + 2 * DECODER_BORDER;
  int64_t decoder = DECODER_FRAMES * (dw * dh + 2 * (dw / 2) * (dh / 2));
  int64_t frame = frame_tex_bytes(tw, th, yuvMode);
  int64_t cap = frame_memory_cap();
  int64_t slots = (cap - decoder - 2 * frame) / frame;
  if (slots < MIN_RING)
  {
    // The report rounds the need up to whole MB and the cap down.
    int64_t need = decoder + (2 + MIN_RING) * frame;
    fprintf(stderr,
      "video '%s': the %u x %u picture needs %lld MB of frame buffers, more than the %lld MB a video may use\n", name,
      ti.frame_width, ti.frame_height, (long long)((need + (1 << 20) - 1) >> 20), (long long)(cap >> 20));
    return false;
  }
  ringSize = (int)std::min<int64_t>(slots, RING_SIZE);
  return true;
}

bool OggVideoPlayer::readHeaders()
{
  // First pass: each beginning-of-stream page gets a trial stream. The first whose first packet is
  // a Theora header becomes the stream, the others are cleared, and the first non-beginning page
  // ends the pass.
  while (!headersDone)
  {
    if (ogg_sync_pageout(&oy, &og) <= 0)
    {
      if (!feed())
        return false;
      continue;
    }
    if (!ogg_page_bos(&og))
    {
      if (headers)
        ogg_stream_pagein(&to, &og);
      headersDone = true;
      break;
    }
    ogg_stream_state trial;
    ogg_stream_init(&trial, ogg_page_serialno(&og));
    ogg_stream_pagein(&trial, &og);
    ogg_packet p;
    if (!headers && ogg_stream_packetout(&trial, &p) == 1 && theora_decode_header(&ti, &tc, &p) >= 0)
    {
      to = trial;
      streamInited = true;
      headers = 1;
    }
    else
      ogg_stream_clear(&trial);
  }
  if (!headers)
    return false;
  // Second pass: pulls the two further header packets, taking pages from the sync buffer and
  // reading file data as needed. A gap in the stream or a bad header fails.
  while (headers < 3)
  {
    int r = ogg_stream_packetout(&to, &op);
    if (r < 0)
      return false;
    if (r > 0)
    {
      if (theora_decode_header(&ti, &tc, &op) < 0)
        return false;
      headers++;
      continue;
    }
    if (ogg_sync_pageout(&oy, &og) > 0)
    {
      ogg_stream_pagein(&to, &og);
      continue;
    }
    if (!feed())
      return false;
  }
  return true;
}

BaseTexture *OggVideoPlayer::makeTex(int w, int h, uint32_t flags, const char *name)
{
  // Returns null when the driver cannot make the texture or makes one smaller than asked;
  // unreadable texture info is fatal.
  BaseTexture *t = create_tex(nullptr, w, h, (int)flags, 1, name);
  if (!t)
    return nullptr;
  TextureInfo info;
  if (!static_cast<Texture *>(t)->getinfo(info, 0))
    driver_info_fatal();
  if (info.w < w || info.h < h)
  {
    t->destroy();
    return nullptr;
  }
  return t;
}

bool OggVideoPlayer::makeRingSlot(RingSlot &s)
{
  uint32_t flags = frame_tex_flags(yuvMode);
  // Only missing planes are created, so a filled slot costs nothing. RGB mode uses the y texture
  // alone; the chroma planes are half size each way.
  if (!yuvMode)
    return s.y || (s.y = makeTex(texW, texH, flags, "oggv_ring"));
  return (s.y || (s.y = makeTex(texW, texH, flags, "oggv_ring_y"))) &&
         (s.u || (s.u = makeTex(texW / 2, texH / 2, flags, "oggv_ring_u"))) &&
         (s.v || (s.v = makeTex(texW / 2, texH / 2, flags, "oggv_ring_v")));
}

// Fills level 0 (rows of row_bytes) with 0xFF bytes, white in either format, in the texture's own
// memory.
bool fill_white(BaseTexture *t, int row_bytes, int rows)
{
  void *data = nullptr;
  int pitch = 0;
  if (!static_cast<Texture *>(t)->lockimg(&data, pitch, 0) || !data)
    return false;
  for (int r = 0; r < rows; r++)
    memset((uint8_t *)data + (ptrdiff_t)r * pitch, 0xFF, (size_t)row_bytes);
  return static_cast<Texture *>(t)->unlockLevel();
}

bool OggVideoPlayer::createTextures(const char *name)
{
  int w = 0, h = 0;
  frame_tex_size(frameW, frameH, w, h);
  uint32_t rgbFlags = frame_tex_flags(false), yuvFlags = frame_tex_flags(true);
  texW = w, texH = h;
  // The first slot tells whether the card takes the single-channel textures; the others are
  // made as frames reach them, so a short clip holds no more than its frames.
  if (yuvMode && !(ring[0].y = makeTex(w, h, yuvFlags, "oggv_ring_y")))
  {
    // RGB frames take 4 bytes a pixel against 1.5, so the ring is sized again: 1008 x 564 grows
    // from 852768 to 2274048 bytes.
    yuvMode = false;
    if (!fitRing(name, w, h))
      return false;
  }
  if (!makeRingSlot(ring[0]))
    return false;
  bool ok = true;
  for (int i = 0; i < 2 && ok; i++)
  {
    DisplaySlot &d = disp[i];
    char name[32];
    int n = display_tex_counter++;
    snprintf(name, sizeof(name), "oggv_%04d", n);
    uint32_t flags = (yuvMode ? yuvFlags : rgbFlags) & ~0x10000u;
    d.tex = makeTex(w, h, flags, name);
    ok = d.tex != nullptr;
    if (ok)
    {
      d.tex->setAddressMode(D3DTADDRESS_CLAMP);
      d.id = add_managed_texture_basetex(name, d.tex);
      ok = fill_white(d.tex, yuvMode ? w : w * 4, h);
    }
    if (ok && yuvMode)
    {
      snprintf(name, sizeof(name), "oggv_%04d_u", n + 1);
      d.u = makeTex(w / 2, h / 2, flags, name);
      if ((ok = d.u != nullptr))
      {
        d.u->setAddressMode(D3DTADDRESS_CLAMP);
        d.uId = add_managed_texture_basetex(name, d.u);
        ok = fill_white(d.u, w / 2, h / 2);
      }
      snprintf(name, sizeof(name), "oggv_%04d_v", n + 1);
      if (ok && (ok = (d.v = makeTex(w / 2, h / 2, flags, name)) != nullptr))
      {
        d.v->setAddressMode(D3DTADDRESS_CLAMP);
        d.vId = add_managed_texture_basetex(name, d.v);
        ok = fill_white(d.v, w / 2, h / 2);
      }
    }
  }
  return ok;
}

void OggVideoPlayer::close()
{
  // Managed ids are removed before their textures are destroyed. Every field is reset, so a second
  // call does nothing and the destructor may follow a failed open.
  for (DisplaySlot &d : disp)
  {
    BaseTexture *texs[3] = {d.tex, d.u, d.v};
    TextureId ids[3] = {d.id, d.uId, d.vId};
    for (int k = 0; k < 3; k++)
    {
      if (ids[k] >= 0)
        remove_managed_texture(ids[k]);
      if (texs[k])
        texs[k]->destroy();
    }
    d = {nullptr, -1, nullptr, -1, nullptr, -1};
  }
  for (RingSlot &s : ring)
  {
    for (BaseTexture *t : {s.y, s.u, s.v})
      if (t)
        t->destroy();
    s = {};
  }
  head = tail = count = 0;
  if (decoderInited)
    theora_clear(&td);
  if (streamInited)
    ogg_stream_clear(&to);
  if (infoInited)
  {
    theora_comment_clear(&tc);
    theora_info_clear(&ti);
  }
  if (syncInited)
    ogg_sync_clear(&oy);
  decoderInited = streamInited = infoInited = syncInited = false;
  headers = 0;
  // A pending read is waited for before its buffer is freed and its slot returned.
  forgetRead();
  if (slot >= 0)
    free_async_read_slot(slot);
  slot = -1;
  if (file)
    close_file_handle(file);
  file = nullptr;
  if (bufRaw)
    default_allocator->free(bufRaw);
  buf = nullptr;
  bufRaw = nullptr;
  playing = false;
}

bool OggVideoPlayer::startRead(int half)
{
  // Reads halfSize bytes at fileOfs into the chosen half; fileOfs only moves when the read is
  // collected.
  if (!start_async_read(slot, halfSize, file, fileOfs, buf + (size_t)half * halfSize))
    return false;
  inFlight = halfSize;
  inFlightHalf = half;
  return true;
}

int OggVideoPlayer::waitRead()
{
  int bytes = 0;
  // Polls each millisecond in an alertable sleep until the read ends, and returns the bytes read.
  while (!check_async_read(slot, &bytes))
    SleepEx(1, TRUE);
  inFlight = 0;
  return bytes;
}

void OggVideoPlayer::forgetRead()
{
  if (inFlight)
    waitRead();
  inFlight = 0;
}

void OggVideoPlayer::fetchHalf()
{
  // With no read pending (on the first call or after a rewind), a read into half 0 starts here.
  if (!inFlight && !startRead(0))
  {
    eof = true;
    left = consumed = 0;
    return;
  }
  int bytes = waitRead();
  curHalf = inFlightHalf;
  consumed = 0;
  left = bytes;
  fileOfs += bytes;
  // A short read means the end of the file, so the next read starts only after a full half: with 4
  // MB halves a 10 MB file reads 4, 4 and 2 MB.
  if (bytes == halfSize)
  {
    if (!startRead(curHalf ^ 1))
      eof = true;
  }
}

bool OggVideoPlayer::feed()
{
  if (!left)
  {
    if (eof)
      return false;
    fetchHalf();
    if (!left)
    {
      eof = true;
      return false;
    }
  }
  // Hands libogg at most FEED_CHUNK bytes of the current half; returns false once the file is used
  // up.
  int n = left < FEED_CHUNK ? left : FEED_CHUNK;
  // The chunk that empties the last half while no read is pending sets eof.
  if (left < FEED_CHUNK && !inFlight)
    eof = true;
  char *dst = ogg_sync_buffer(&oy, n);
  memcpy(dst, buf + (size_t)curHalf * halfSize + consumed, (size_t)n);
  ogg_sync_wrote(&oy, n);
  consumed += n;
  left -= n;
  return true;
}

bool OggVideoPlayer::storePicture(int64_t time)
{
  // Writes into the tail slot, making its textures on first use; returns false when they cannot be
  // made.
  RingSlot &s = ring[tail];
  if (!makeRingSlot(s))
    return false;
  yuv_buffer yuv;
  theora_decode_YUVout(&td, &yuv);
  ptrdiff_t ys = yuv.y_stride, uvs = yuv.uv_stride;
  // The picture is cropped out of the decoded frame at its offset; the chroma planes are half
  // size, so their offsets are halved.
  const uint8_t *py = yuv.y + (ptrdiff_t)ti.offset_y * ys + ti.offset_x;
  const uint8_t *pu = yuv.u + (ptrdiff_t)(ti.offset_y / 2) * uvs + ti.offset_x / 2;
  const uint8_t *pv = yuv.v + (ptrdiff_t)(ti.offset_y / 2) * uvs + ti.offset_x / 2;
  // The texel column and row after the picture repeat its edge, so that filtering at the
  // quad's edge never blends in the padding.
  auto extend_edges = [](uint8_t *d, int pitch, int w, int h, int tw, int th, int bpp) {
    // 1000 x 563 in 1008 x 564: column 1000 repeats column 999, and row 563 repeats row 562 over
    // 1001 texels.
    if (w < tw)
      for (int r = 0; r < h; r++)
        memcpy(d + (ptrdiff_t)r * pitch + w * bpp, d + (ptrdiff_t)r * pitch + (w - 1) * bpp, (size_t)bpp);
    if (h < th)
      memcpy(d + (ptrdiff_t)h * pitch, d + (ptrdiff_t)(h - 1) * pitch, (size_t)std::min(w + 1, tw) * bpp);
  };
  auto copy_plane = [&](BaseTexture *t, const uint8_t *src, ptrdiff_t stride, int w, int h, int tw, int th) {
    void *data = nullptr;
    int pitch = 0;
    if (!static_cast<Texture *>(t)->lockimg(&data, pitch, 0) || !data)
      return;
    uint8_t *d = (uint8_t *)data;
    // When source and texture rows match the picture width, one copy covers the plane.
    if (pitch == stride && pitch == w)
      memcpy(d, src, (size_t)w * h);
    else
      for (int r = 0; r < h; r++)
        memcpy(d + (ptrdiff_t)r * pitch, src + r * stride, (size_t)w);
    extend_edges(d, pitch, w, h, tw, th, 1);
    static_cast<Texture *>(t)->unlockLevel();
  };
  if (yuvMode)
  {
    copy_plane(s.y, py, ys, frameW, frameH, texW, texH);
    copy_plane(s.u, pu, uvs, (frameW + 1) / 2, (frameH + 1) / 2, texW / 2, texH / 2);
    copy_plane(s.v, pv, uvs, (frameW + 1) / 2, (frameH + 1) / 2, texW / 2, texH / 2);
  }
  else
  {
    void *data = nullptr;
    int pitch = 0;
    if (static_cast<Texture *>(s.y)->lockimg(&data, pitch, 0) && data)
    {
      convert_yuv420_to_rgb32((uint8_t *)data, pitch, py, pu, pv, (int)ys, (int)uvs, frameW, frameH, false);
      extend_edges((uint8_t *)data, pitch, frameW, frameH, texW, texH, 4);
      static_cast<Texture *>(s.y)->unlockLevel();
    }
  }
  s.time = time;
  storedSinceRewind++;
  tail = (tail + 1) % ringSize;
  count++;
  return true;
}

void OggVideoPlayer::advance(int budget_usec)
{
  // Decodes and stores until budget_usec of play-clock time has passed, the ring lacks room, or
  // the data runs out.
  if (!playing || headers != 3 || !file)
    return;
  int64_t now = nowUsec();
  // Overdue frames leave first, which may free slots.
  dropStale(now);
  int64_t deadline = (int64_t)now + budget_usec;
  auto out_of_time = [&] { return clock_usec_since(startCount) >= deadline; };
  for (;;)
  {
    while (!framePending)
    {
      if (ogg_stream_packetout(&to, &op) <= 0)
        break;
      // Header packets come back after a rewind; the decoder only takes data packets.
      if (op.bytes > 0 && (op.packet[0] & 0x80))
        continue;
      if (theora_decode_packetin(&td, &op) == 0)
      {
        granule = td.granulepos;
        frameTime = theora_granule_time(&td, granule);
        framePending = true;
      }
      if (out_of_time())
        return;
    }
    if (framePending)
    {
      // Decoding waits while fewer than two slots are free, so the ring holds at most ringSize - 1
      // frames; the decoded picture stays pending.
      if (ringSize - count < 2)
        return;
      // Each picture is stamped one period after the previous one.
      if (!storePicture(nextFrameTime + frameDur))
      {
        playing = false; // no texture for the frame: the clip ends here
        return;
      }
      nextFrameTime += frameDur;
      framePending = false;
    }
    else if (eof && count > 0)
      return; // nothing left to decode: the ring drains as its frames fall due
    else if (eof)
    {
      if (loop && storedSinceRewind > 0)
      {
        // The play time starts over with the pass, so the movie loop sees the wrap.
        rewind();
        startCount = clock_counter();
        nextFrameTime = 0;
      }
      else
        playing = false;
      return;
    }
    else
    {
      // No frame is pending and data remains, so more is fed and split into pages.
      feed();
      pagesToStream();
    }
    if (out_of_time())
      return;
  }
}

void OggVideoPlayer::start(int start_msec)
{
  if (playing)
    return;
  playing = true;
  startCount = clock_counter();
  nextFrameTime = (int64_t)start_msec * 1000;
  // Decodes in 5 ms slices until one frame is stored or the clip ends.
  if (count == 0)
    while (count == 0 && !isFinished())
      advance(5000);
  // Buffered frames are stamped again from start_msec, one period apart, and the clock restarts so
  // priming time does not count: start(10) gives 10000, 10000 + frameDur and so on.
  nextFrameTime = (int64_t)start_msec * 1000;
  for (int i = 0; i < count; i++)
  {
    if (i)
      nextFrameTime += frameDur;
    at(i).time = nextFrameTime;
  }
  startCount = clock_counter();
}

void OggVideoPlayer::rewind()
{
  if (!file)
    return;
  // Clears parse and read state so the next feed reads from offset 0; frames already stored stay
  // in the ring.
  framePending = false;
  storedSinceRewind = 0;
  fileOfs = 0;
  consumed = left = 0;
  ogg_stream_reset(&to);
  ogg_sync_reset(&oy);
  eof = false;
  // Waits for any pending read; its data is dropped, since left is already 0.
  forgetRead();
}

bool OggVideoPlayer::copyToDisplay()
{
  if (count == 0)
    return false;
  dropStale(nowUsec());
  if (count == 0)
    return false;
  RingSlot &s = at(0);
  // A new frame goes into the other display slot, leaving the one handed out last unchanged; the
  // same frame is never copied twice.
  if (s.time != dispTime[curDisp])
  {
    curDisp ^= 1;
    DisplaySlot &d = disp[curDisp];
    d.tex->updateFrom(s.y);
    if (yuvMode)
    {
      d.u->updateFrom(s.u);
      d.v->updateFrom(s.v);
    }
    dispTime[curDisp] = s.time;
  }
  return true;
}

BaseTexture *OggVideoPlayer::getFrame(TextureId &out_id)
{
  out_id = -1;
  // Null in YUV mode; the texture stays owned by the player.
  if (yuvMode || !copyToDisplay())
    return nullptr;
  out_id = disp[curDisp].id;
  return disp[curDisp].tex;
}

bool OggVideoPlayer::getFrameYUV(TextureId &y_id, TextureId &u_id, TextureId &v_id)
{
  // False in RGB mode or when no frame is stored or due.
  if (!yuvMode || !copyToDisplay())
    return false;
  y_id = disp[curDisp].id;
  u_id = disp[curDisp].uId;
  v_id = disp[curDisp].vId;
  return true;
}
} // namespace

// The hooks are copied; null restores the performance counter.
void set_ogg_video_clock(const OggVideoClock *clock) { clock_in_use = clock ? *clock : OggVideoClock{nullptr, nullptr}; }

IGenVideoPlayer *create_ogg_video_player(const char *file_name, bool yuv_mode)
{
  // Never null: a clip that failed to open comes back finished, with its error already written to
  // stderr.
  return new OggVideoPlayer(file_name, yuv_mode);
}
