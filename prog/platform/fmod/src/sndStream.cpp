// Ogg Vorbis: whole-file decoding for samples, and streams decoded ahead by one library thread
// into a ring that the mixer reads without locks.
#include "sndInternal.h"
#include <ioSys/ost_files.h>
#include <vorbis/vorbisfile.h>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

// Decodes Ogg Vorbis two ways: snd_decode_ogg_all reads a whole memory image into a SndWave, while
// a stream decodes ahead into its own stereo ring. snd_stream_create opens the file, or leaves the
// open to the service thread when nonblocking, and registers the StreamState with the system's
// StreamThread, which services the listed streams in passes about 4 ms apart. The decoder side
// advances wr after writing frames and snd_stream_mix advances rd after reading them, so the ring
// needs no lock; each stream's mutex guards only its decoder and file. With manualStreams no
// thread runs and snd_streams_pump does the servicing.
enum
{
  // A power of two, so the frame counters wr and rd can grow without wrapping and & (RING_FRAMES -
  // 1) maps them to a slot.
  RING_FRAMES = 1 << 15, // stereo frames
  FILL_CHUNK = 1024,
};

struct StreamState
{
  SystemImpl *sys = nullptr;
  SoundImpl *snd = nullptr;
  std::mutex mtx; // decoder state
  OggVorbis_File vf{};
  bool vfOpen = false;
  file_ptr_t fp = 0;
  bool pendingOpen = false;
  int channels = 0, rate = 0;
  float *ring = nullptr;
  std::atomic<uint64_t> wr{0}, rd{0};
  std::atomic<bool> eof{false};
  // Extra passes through the file: -1 endless, 0 none; st_fill takes one off at each rewind.
  std::atomic<int> loops{0};
};

struct StreamThread
{
  std::thread th;
  std::mutex listMtx;
  std::condition_variable cv;
  bool quit = false;
  SndVec<StreamState *> list;
};

static size_t st_read(void *ptr, size_t size, size_t n, void *src)
{
  StreamState *st = (StreamState *)src;
  if (!size || !n)
    return 0;
  size_t want = size * n;
  // Capped so the int passed to file_read stays positive; the result is whole items, 0 on error or
  // end.
  if (want > 0x40000000)
    want = 0x40000000;
  int got = file_read(st->fp, ptr, (int)want);
  return got > 0 ? size_t(got) / size : 0;
}

static int st_seek(void *src, ogg_int64_t ofs, int whence)
{
  StreamState *st = (StreamState *)src;
  if (ofs > 0x7FFFFFFF || ofs < -0x7FFFFFFF)
    return -1;
  int r = whence == SEEK_SET ? file_seek_to(st->fp, (int)ofs)
        : whence == SEEK_CUR ? file_seek_rel(st->fp, (int)ofs)
                             : file_seek_to_end(st->fp, (int)ofs);
  return r < 0 ? -1 : 0;
}

static long st_tell(void *src) { return file_tell(((StreamState *)src)->fp); }

// With no close callback, ov_clear leaves the file open, so fp is closed separately.
static const ov_callbacks st_callbacks = {st_read, st_seek, nullptr, st_tell};

// Decodes into the ring while it has room for a chunk; the caller holds st->mtx.
static void st_fill(StreamState *st)
{
  if (!st->vfOpen)
    return;
  // The guard bounds one call to 256 decode steps so the other streams still get serviced.
  for (int guard = 0; guard < 256 && !st->eof.load(std::memory_order_relaxed); guard++)
  {
    uint64_t w = st->wr.load(std::memory_order_relaxed), r = st->rd.load(std::memory_order_acquire);
    // Example: w = 40000 and r = 10000 leave 30000 frames buffered and room 2768, enough for one
    // chunk; below 1024 the fill waits for the mixer.
    uint64_t room = RING_FRAMES - (w - r);
    if (room < FILL_CHUNK)
      return;
    float **pcm = nullptr;
    int bs = 0;
    long n = ov_read_float(&st->vf, &pcm, FILL_CHUNK, &bs);
    if (n == OV_HOLE)
      continue;
    if (n <= 0)
    {
      int loops = st->loops.load();
      // At a clean end with passes left, rewind and keep filling; a decode error, or no passes
      // left, marks eof.
      if (n == 0 && loops != 0 && ov_pcm_seek(&st->vf, 0) == 0)
      {
        if (loops > 0)
          st->loops.store(loops - 1);
        continue;
      }
      st->eof.store(true, std::memory_order_release);
      return;
    }
    const float *left = pcm[0], *right = st->channels > 1 ? pcm[1] : pcm[0];
    for (long done = 0; done < n;) // in runs up to the ring's end
    {
      uint64_t at = (w + done) & (RING_FRAMES - 1);
      // Example: at = 32700 and n = 1024 write 68 frames up to the ring's end, then 956 from slot
      // 0.
      long run = long(RING_FRAMES - at) < n - done ? long(RING_FRAMES - at) : n - done;
      float *o = st->ring + at * 2;
      for (long i = 0; i < run; i++)
      {
        o[i * 2] = left[done + i];
        o[i * 2 + 1] = right[done + i];
      }
      done += run;
    }
    // Published only after the samples are written, pairing with the mixer's acquire load of wr.
    st->wr.store(w + n, std::memory_order_release);
  }
}

static bool st_open(StreamState *st)
{
  const char *name = st->snd->name;
  st->fp = file_open(name, DF_READ);
  if (!st->fp)
    return false;
  if (ov_open_callbacks(st, &st->vf, nullptr, 0, st_callbacks) != 0)
  {
    file_close(st->fp);
    st->fp = 0;
    return false;
  }
  vorbis_info *vi = ov_info(&st->vf, -1);
  if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate < 1000 || vi->rate > 192000)
  {
    ov_clear(&st->vf);
    file_close(st->fp);
    st->fp = 0;
    return false;
  }
  st->channels = vi->channels;
  st->rate = (int)vi->rate;
  st->vfOpen = true;
  st_fill(st);
  return true;
}

static void st_service(StreamState *st)
{
  if (st->pendingOpen)
  {
    st->pendingOpen = false;
    bool ok = st_open(st);
    // openState tells the main thread how the nonblocking open ended.
    st->snd->openState.store(ok ? FMOD_OPENSTATE_READY : FMOD_OPENSTATE_ERROR);
    return;
  }
  st_fill(st);
}

void snd_streams_pump(SystemImpl *sys)
{
  StreamThread *t = sys->streams;
  if (!t)
    return;
  // Unlike the thread, this waits for each stream's mutex, so every listed stream is serviced once
  // per call.
  std::lock_guard<std::mutex> l(t->listMtx);
  for (int i = 0; i < t->list.num; i++)
  {
    std::lock_guard<std::mutex> sl(t->list[i]->mtx);
    st_service(t->list[i]);
  }
}

void snd_streams_start(SystemImpl *sys)
{
  StreamThread *t = snd_new<StreamThread>();
  if (!t)
    return;
  sys->streams = t;
  if (sys->manualStreams)
    return;
  t->th = std::thread([t] {
    // The thread keeps listMtx while servicing and drops it only inside wait_for, so list changes
    // made elsewhere land between passes.
    std::unique_lock<std::mutex> l(t->listMtx);
    while (!t->quit)
    {
      for (int i = 0; i < t->list.num; i++)
      {
        std::unique_lock<std::mutex> sl(t->list[i]->mtx, std::try_to_lock);
        if (sl.owns_lock())
          st_service(t->list[i]);
      }
      t->cv.wait_for(l, std::chrono::milliseconds(4));
    }
  });
}

void snd_streams_stop(SystemImpl *sys)
{
  StreamThread *t = sys->streams;
  if (!t)
    return;
  {
    std::lock_guard<std::mutex> l(t->listMtx);
    t->quit = true;
  }
  t->cv.notify_all();
  if (t->th.joinable())
    t->th.join();
  sys->streams = nullptr;
  snd_delete(t);
}

FMOD_RESULT snd_stream_create(SystemImpl *sys, SoundImpl *s, const char *name, bool nonblocking)
{
  StreamState *st = snd_new<StreamState>();
  if (!st)
    return FMOD_ERR_MEMORY;
  st->sys = sys;
  st->snd = s;
  st->ring = (float *)snd_calloc(sizeof(float) * RING_FRAMES * 2);
  if (!st->ring)
  {
    snd_delete(st);
    return FMOD_ERR_MEMORY;
  }
  s->st = st;
  st->loops.store((s->mode & FMOD_LOOP_NORMAL) ? -1 : 0);
  if (!nonblocking)
  {
    // st stays attached to s, and file_exists tells a file that is there but not readable as
    // Vorbis from one that is missing.
    if (!st_open(st))
      return file_exists(name) ? FMOD_ERR_FORMAT : FMOD_ERR_FILE_NOTFOUND;
    s->openState.store(FMOD_OPENSTATE_READY);
  }
  else
  {
    st->pendingOpen = true;
    s->openState.store(FMOD_OPENSTATE_LOADING);
  }
  StreamThread *t = sys->streams;
  if (t)
  {
    std::lock_guard<std::mutex> l(t->listMtx);
    if (!t->list.push(st))
      return FMOD_ERR_MEMORY;
  }
  if (t && nonblocking)
    t->cv.notify_all();
  return FMOD_OK;
}

void snd_stream_destroy(SoundImpl *s)
{
  StreamState *st = s->st;
  if (!st)
    return;
  if (StreamThread *t = st->sys->streams)
  {
    // Since the thread services only while holding listMtx, taking it here also waits out a pass
    // in progress, after which the stream is no longer listed.
    std::lock_guard<std::mutex> l(t->listMtx);
    for (int i = 0; i < t->list.num; i++)
      if (t->list[i] == st)
      {
        t->list.erase(i);
        break;
      }
  }
  {
    std::lock_guard<std::mutex> l(st->mtx);
    if (st->vfOpen)
      ov_clear(&st->vf);
    if (st->fp)
      file_close(st->fp);
  }
  snd_free(st->ring);
  snd_delete(st);
  s->st = nullptr;
}

void snd_stream_restart(SoundImpl *s, int loops)
{
  StreamState *st = s->st;
  std::lock_guard<std::mutex> l(st->mtx);
  st->loops.store(loops);
  if (!st->vfOpen)
    return;
  uint64_t w = st->wr.load(), r = st->rd.load();
  // Fresh means nothing was consumed, no end was reached and the decoder sits right after the
  // frames written, so the ring already holds the file's start and is kept; otherwise rewind and
  // empty it.
  bool fresh = r == 0 && !st->eof.load() && ov_pcm_tell(&st->vf) == ogg_int64_t(w);
  if (!fresh)
  {
    ov_pcm_seek(&st->vf, 0);
    st->rd.store(0);
    st->wr.store(0);
    st->eof.store(false);
  }
  st_fill(st);
}

void snd_stream_set_loops(SoundImpl *s, int loops)
{
  if (s->st)
    s->st->loops.store(loops);
}

int SoundImpl::channels() const { return isStream ? (st ? st->channels : 0) : wave.channels; }
int SoundImpl::rate() const { return isStream ? (st && st->rate ? st->rate : SND_RATE) : wave.rate; }

// The voice's integer position lives in rd and v.pos keeps only the 32.32 fraction; returns the
// output frames mixed and sets *ended when the stream ran dry at eof or the fade hit zero.
int snd_stream_mix(SoundImpl *s, Voice &v, float *bus, int frames, float gl, float gr, float *rev, float rl, float rr,
  bool *ended)
{
  StreamState *st = s->st;
  uint64_t r = st->rd.load(std::memory_order_relaxed);
  uint64_t w = st->wr.load(std::memory_order_acquire);
  bool eof = st->eof.load(std::memory_order_acquire);
  if (eof) // the writer is done: its last frames are visible
    w = st->wr.load(std::memory_order_acquire);
  uint64_t frac = v.pos & 0xFFFFFFFFu;
  const float *ring = st->ring;
  const bool mono3d = v.is3d;
  int i = 0;
  // Fast part: plain frames while both interpolation points are in the ring.
  if (v.fadeStep == 0.f && !mono3d && w - r >= 2)
  {
    // span is the 32.32 distance to frame w - 1 and k the output frames short of it, so b never
    // passes the last frame; five frames, frac 0 and step 1.5 give span 4.0 and k = 3, at
    // positions 0, 1.5 and 3.
    uint64_t span = ((w - 1 - r) << 32) - frac; // until r reaches w - 1
    uint64_t k = (span + v.step - 1) / v.step;
    int n = int(k < uint64_t(frames) ? k : uint64_t(frames));
    const uint64_t step = v.step;
    // At exactly one source frame per output frame the frames are added without interpolation, in
    // runs up to the ring's end; this loop writes no reverb send, hence !rev.
    if (step == (uint64_t(1) << 32) && frac == 0 && !rev) // same rate: no interpolation
      while (i < n)
      {
        uint64_t at = r & (RING_FRAMES - 1);
        int run = int(RING_FRAMES - at) < n - i ? int(RING_FRAMES - at) : n - i;
        const float *a = ring + at * 2;
        float *o = bus + i * 2;
        for (int k = 0; k < run; k++)
        {
          o[k * 2] += a[k * 2] * gl;
          o[k * 2 + 1] += a[k * 2 + 1] * gr;
        }
        i += run;
        r += uint64_t(run);
      }
    uint64_t p = frac; // 32.32 offset from r
    for (; i < n; i++)
    {
      uint64_t at = r + (p >> 32);
      const float *a = ring + (at & (RING_FRAMES - 1)) * 2;
      const float *b = ring + ((at + 1) & (RING_FRAMES - 1)) * 2;
      float t = float(uint32_t(p)) * (1.f / 4294967296.f);
      float l = a[0] + (b[0] - a[0]) * t, rt = a[1] + (b[1] - a[1]) * t;
      bus[i * 2] += l * gl;
      bus[i * 2 + 1] += rt * gr;
      if (rev)
        rev[i * 2] += l * rl, rev[i * 2 + 1] += rt * rr;
      p += step;
    }
    r += p >> 32;
    frac = p & 0xFFFFFFFFu;
  }
  for (; i < frames; i++)
  {
    uint64_t avail = w - r;
    // Interpolation needs two frames; at eof the last single frame is played against itself. Short
    // of data otherwise, the block stops early without setting *ended.
    if (avail < 2 && !(eof && avail == 1))
    {
      if (eof)
        *ended = true;
      break;
    }
    const float *a = ring + (r & (RING_FRAMES - 1)) * 2;
    const float *b = avail >= 2 ? ring + ((r + 1) & (RING_FRAMES - 1)) * 2 : a;
    float t = float(uint32_t(frac)) * (1.f / 4294967296.f);
    float l = a[0] + (b[0] - a[0]) * t, rt = a[1] + (b[1] - a[1]) * t;
    // 3D voices are mixed as the average of both channels.
    if (mono3d)
      l = rt = (l + rt) * 0.5f;
    if (v.fadeStep != 0.f)
    {
      l *= v.fade, rt *= v.fade;
      v.fade -= v.fadeStep;
      if (v.fade <= 0.f)
      {
        v.fade = 0.f;
        *ended = true;
      }
    }
    bus[i * 2] += l * gl;
    bus[i * 2 + 1] += rt * gr;
    if (rev)
      rev[i * 2] += l * rl, rev[i * 2 + 1] += rt * rr;
    frac += v.step;
    r += frac >> 32;
    frac &= 0xFFFFFFFFu;
    if (*ended)
    {
      i++;
      break;
    }
  }
  // Stepping past the last frame at eof can put r beyond w; clamping keeps rd no greater than wr.
  if (r > w)
    r = w;
  st->rd.store(r, std::memory_order_release);
  v.pos = frac;
  return i;
}

// Memory-backed reader for whole-file decoding.
struct OggMem
{
  const uint8_t *data;
  size_t size, pos;
};
static size_t om_read(void *ptr, size_t size, size_t n, void *src)
{
  OggMem *m = (OggMem *)src;
  if (!size)
    return 0;
  size_t want = size * n, left = m->size - m->pos;
  if (want > left)
    want = left - left % size;
  memcpy(ptr, m->data + m->pos, want);
  m->pos += want;
  return want / size;
}
static int om_seek(void *src, ogg_int64_t ofs, int whence)
{
  OggMem *m = (OggMem *)src;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)m->pos : (int64_t)m->size;
  int64_t p = base + ofs;
  if (p < 0 || p > (int64_t)m->size)
    return -1;
  m->pos = (size_t)p;
  return 0;
}
static long om_tell(void *src) { return (long)((OggMem *)src)->pos; }

// Decodes an in-memory Ogg Vorbis image into interleaved float frames; out is left untouched
// unless the whole decode succeeds.
FMOD_RESULT snd_decode_ogg_all(const void *data, int size, SndWave &out)
{
  OggMem m{(const uint8_t *)data, (size_t)size, 0};
  OggVorbis_File vf;
  ov_callbacks cb = {om_read, om_seek, nullptr, om_tell};
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0)
    return FMOD_ERR_FORMAT;
  vorbis_info *vi = ov_info(&vf, -1);
  ogg_int64_t total = ov_pcm_total(&vf, -1);
  FMOD_RESULT res = FMOD_OK;
  // Mono or stereo, 1 to 192 kHz, and at most 32 << 20 frames by the stored length.
  if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate < 1000 || vi->rate > 192000 || total < 0 ||
      total > (32 << 20))
    res = FMOD_ERR_FORMAT;
  // The buffer is sized once from the stored length, which is only an upper bound: a file cannot
  // claim more than MAX_FRAMES_PER_BYTE frames a byte of its own up front (long silence can; it
  // grows by doubling past that), so a forged length does not reserve memory the data cannot fill.
  const int ch = vi ? vi->channels : 0;
  uint32_t frames = 0, cap = 0;
  float *s = nullptr;
  if (res == FMOD_OK)
  {
    const uint64_t MAX_FRAMES_PER_BYTE = 64;
    // Example: a 10000-byte file claiming 30000000 frames reserves 640000 frames at first.
    cap = uint32_t(std::min<uint64_t>(uint64_t(total), uint64_t(size) * MAX_FRAMES_PER_BYTE));
    if (cap && !(s = (float *)snd_alloc(sizeof(float) * (size_t(cap) + 1) * ch)))
      res = FMOD_ERR_MEMORY;
  }
  while (res == FMOD_OK && frames < total)
  {
    float **pcm;
    int bs;
    long n = ov_read_float(&vf, &pcm, 4096, &bs);
    if (n == OV_HOLE)
      continue;
    if (n <= 0)
      break;
    if (n > total - frames)
      n = long(total - frames);
    if (frames + uint32_t(n) > cap)
    {
      // Grows by doubling cap, or starts at 65536 when nothing was reserved, and never beyond the
      // stored length.
      uint32_t ncap = cap ? cap * 2 : 65536;
      if (ncap > total)
        ncap = uint32_t(total);
      float *ns = (float *)snd_alloc(sizeof(float) * (size_t(ncap) + 1) * ch);
      if (!ns)
      {
        res = FMOD_ERR_MEMORY;
        break;
      }
      if (s)
        memcpy(ns, s, sizeof(float) * size_t(frames) * ch);
      snd_free(s);
      s = ns;
      cap = ncap;
    }
    float *__restrict d = s + size_t(frames) * ch;
    if (ch == 2)
    {
      const float *__restrict l = pcm[0], *__restrict r = pcm[1];
      for (long i = 0; i < n; i++)
        d[2 * i] = l[i], d[2 * i + 1] = r[i];
    }
    else
      memcpy(d, pcm[0], sizeof(float) * size_t(n));
    frames += uint32_t(n);
  }
  if (res == FMOD_OK && !frames)
    res = FMOD_ERR_FORMAT;
  if (res == FMOD_OK)
  {
    snd_free(out.samples);
    out.samples = s;
    out.frames = frames;
    out.channels = vi->channels;
    out.rate = (int)vi->rate;
  }
  else
    snd_free(s);
  ov_clear(&vf);
  return res;
}
