// Low-level system: SDL2 output, 32 voices, category buses with effects, one global reverb.
#include "sndInternal.h"
#include <fmod/fmod_test.h>
#include <math.h>

const unsigned SND_VERSION = 0x00041617;
SndTestSeam snd_seam;

// Hands out the queued init results one at a time, in the order fmod_test_set_init_results gave
// them. Once they are used up it returns FMOD_OK with *forced false, so later inits run normally.
FMOD_RESULT snd_take_init_result(bool *forced)
{
  *forced = false;
  if (snd_seam.initNext >= snd_seam.initCount)
    return FMOD_OK;
  *forced = true;
  return snd_seam.initResults[snd_seam.initNext++];
}

void fmod_test_set_driver(unsigned version, const char *name, FMOD_CAPS caps, FMOD_SPEAKERMODE panel)
{
  snd_seam.version = version;
  // driverSet records whether a name was given. A null name is stored as an empty string, and
  // snprintf truncates the name to the buffer and always terminates it.
  snd_seam.driverSet = name != nullptr;
  snprintf(snd_seam.driver, sizeof(snd_seam.driver), "%s", name ? name : "");
  snd_seam.caps = caps;
  snd_seam.panel = panel;
}

void fmod_test_set_init_results(const FMOD_RESULT *results, int count)
{
  // The count is clamped to 0..8, the number of results this loop copies, so results past the
  // eighth are dropped. Setting a new list restarts consumption at its first entry.
  if (count < 0)
    count = 0;
  if (count > 8)
    count = 8;
  for (int i = 0; i < count; i++)
    snd_seam.initResults[i] = results[i];
  snd_seam.initCount = count;
  snd_seam.initNext = 0;
}

void fmod_test_hold_device(bool hold) { snd_seam.hold = hold; }

// ---- channel groups

bool ChannelGroupImpl::chainPaused() const
{
  // Walks from this group up through its parents, so a paused ancestor pauses the whole chain.
  for (const ChannelGroupImpl *g = this; g; g = g->parent)
    if (g->paused)
      return true;
  return false;
}

float ChannelGroupImpl::chainGain() const
{
  // Multiplies the volumes from this group up to the root; for example, 0.5 under a parent at 0.8
  // gives 0.4. A paused or muted group anywhere on the chain returns 0 at once.
  float v = 1.f;
  for (const ChannelGroupImpl *g = this; g; g = g->parent)
  {
    if (g->paused || g->mute)
      return 0.f;
    v *= g->volume;
  }
  return v;
}

ChannelGroupImpl *SystemImpl::newGroup(ChannelGroupImpl *parent)
{
  ChannelGroupImpl *g = snd_new<ChannelGroupImpl>();
  if (!g)
    return nullptr;
  g->sys = this;
  g->parent = parent;
  // Each bus holds one interleaved stereo block of SND_BLOCK frames and starts zeroed.
  g->bus = (float *)snd_calloc(sizeof(float) * SND_BLOCK * 2);
  if (!g->bus)
  {
    snd_delete(g);
    return nullptr;
  }
  // The group list is changed under the audio lock because mixBlock walks it. If the push fails,
  // the bus and the group are freed before returning null.
  AudioLock l(this);
  if (!groups.push(g))
  {
    snd_free(g->bus);
    snd_delete(g);
    return nullptr;
  }
  // The new group is sorted into place so that the mix order keeps children ahead of their
  // parents.
  orderGroups();
  return g;
}

static int group_depth(const ChannelGroupImpl *g)
{
  // A root group has depth 1 and its child has depth 2, because the group itself is counted.
  int d = 0;
  for (; g; g = g->parent)
    d++;
  return d;
}

// Deeper groups first, so each bus is complete before it is added to its parent.
void SystemImpl::orderGroups()
{
  // Stable insertion sort by descending depth: a group only moves ahead of shallower ones, so
  // groups of equal depth keep their creation order. Root groups (depth 1) end up last.
  for (int i = 1; i < groups.num; i++)
    for (int j = i; j > 0 && group_depth(groups[j]) > group_depth(groups[j - 1]); j--)
      std::swap(groups[j], groups[j - 1]);
}

// ---- effects

void DSPImpl::updateCoefficients()
{
  // Only the two filter types use the biquad coefficients; other types leave them untouched.
  if (type != FMOD_DSP_TYPE_LOWPASS && type != FMOD_DSP_TYPE_HIGHPASS)
    return;
  float f = param[0];
  // Cutoff is clamped to 10..22000 Hz and Q is held at 0.1 or more, so alpha = sin(w0)/(2q) stays
  // finite.
  f = f < 10.f ? 10.f : (f > 22000.f ? 22000.f : f);
  float q = param[1] < 0.1f ? 0.1f : param[1];
  // w0 is the cutoff in radians per sample. Every coefficient is divided by a0, so process runs
  // the filter with a leading coefficient of 1.
  double w0 = 2 * M_PI * f / SND_RATE, cs = cos(w0), alpha = sin(w0) / (2 * q);
  double a0 = 1 + alpha;
  if (type == FMOD_DSP_TYPE_LOWPASS)
    b0 = float((1 - cs) / 2 / a0), b1 = float((1 - cs) / a0), b2 = b0;
  else
    b0 = float((1 + cs) / 2 / a0), b1 = float(-(1 + cs) / a0), b2 = b0;
  // Both filter kinds share the feedback terms a1 and a2; only the b terms differ.
  a1 = float(-2 * cs / a0);
  a2 = float((1 - alpha) / a0);
}

void DSPImpl::process(float *buf, int frames)
{
  if (bypass)
    return;
  switch (type)
  {
    case FMOD_DSP_TYPE_LOWPASS:
    case FMOD_DSP_TYPE_HIGHPASS:
      // Transposed direct form II per channel on interleaved stereo. z1 and z2 carry the filter
      // state between samples and are stored back, so the next block continues without a
      // discontinuity.
      for (int c = 0; c < 2; c++)
      {
        float z1 = z[c][0], z2 = z[c][1];
        for (int i = 0; i < frames; i++)
        {
          float x = buf[i * 2 + c];
          float y = b0 * x + z1;
          z1 = b1 * x - a1 * y + z2;
          z2 = b2 * x - a2 * y;
          buf[i * 2 + c] = y;
        }
        z[c][0] = z1, z[c][1] = z2;
      }
      break;
    case FMOD_DSP_TYPE_ECHO:
    {
      // With no delay line allocated, the echo passes the block through unchanged.
      if (!echo)
        break;
      float decay = param[1], dry = param[3], wet = param[4];
      for (int i = 0; i < frames; i++)
      {
        // The read index trails the write index by echoDelay frames, wrapped into the ring; for
        // example, echoPos 10, echoDelay 100 and echoLen 1000 give rd 910.
        int rd = echoPos - echoDelay;
        if (rd < 0)
          rd += echoLen;
        for (int c = 0; c < 2; c++)
        {
          float x = buf[i * 2 + c], d = echo[rd * 2 + c];
          // The delay line stores the input plus the decayed delayed signal, so each repeat is
          // scaled by decay once more. The output blends dry input with the delayed signal.
          echo[echoPos * 2 + c] = x + d * decay;
          buf[i * 2 + c] = x * dry + d * wet;
        }
        if (++echoPos == echoLen)
          echoPos = 0;
      }
      break;
    }
    case FMOD_DSP_TYPE_DISTORTION:
    {
      // Level is kept below 1 so that 1 - level never reaches zero. The curve maps ±1 to ±1 and is
      // the identity at level 0; for example, level 0.5 gives k = 2 and turns 0.5 into 1.5/2 =
      // 0.75.
      float level = param[0] > 0.999f ? 0.999f : (param[0] < 0 ? 0 : param[0]);
      float k = 2 * level / (1 - level);
      for (int i = 0; i < frames * 2; i++)
        buf[i] = (1 + k) * buf[i] / (1 + k * fabsf(buf[i]));
      break;
    }
    default: break; // the other types keep their parameters and pass audio through
  }
}

// ---- reverb

static const int comb_tuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
// Allpass delay lengths in samples at 44100 Hz, alongside comb_tuning; alloc rescales both to
// SND_RATE.
static const int ap_tuning[4] = {556, 441, 341, 225};

bool ReverbState::alloc()
{
  // The pre-delay ring holds 0.45 s of stereo, which exceeds the 0.3 s early plus 0.1 s late
  // maximum that derive allows.
  preLen = int(0.45f * SND_RATE);
  pre = (float *)snd_calloc(sizeof(float) * preLen * 2);
  if (!pre)
    return false;
  for (int c = 0; c < 2; c++)
  {
    for (int i = 0; i < 8; i++)
    {
      // Right-channel lines are 23 samples longer than the left ones. Lengths scale by
      // SND_RATE/44100 in integer math; for example, 1116 at 48000 Hz becomes 1214.
      combLen[c][i] = (comb_tuning[i] + c * 23) * SND_RATE / 44100;
      // A failed allocation returns false at once, and buffers allocated before it stay in the
      // arrays.
      if (!(comb[c][i] = (float *)snd_calloc(sizeof(float) * combLen[c][i])))
        return false;
    }
    for (int i = 0; i < 4; i++)
    {
      apLen[c][i] = (ap_tuning[i] + c * 23) * SND_RATE / 44100;
      if (!(ap[c][i] = (float *)snd_calloc(sizeof(float) * apLen[c][i])))
        return false;
    }
  }
  return true;
}

void ReverbState::release()
{
  // Every pointer is nulled after freeing, so a later reset sees pre as null and does nothing.
  snd_free(pre);
  pre = nullptr;
  for (int c = 0; c < 2; c++)
  {
    for (int i = 0; i < 8; i++)
      snd_free(comb[c][i]), comb[c][i] = nullptr;
    for (int i = 0; i < 4; i++)
      snd_free(ap[c][i]), ap[c][i] = nullptr;
  }
}

void ReverbState::reset()
{
  // Clears the delay lines and the comb low-pass state without freeing anything. Positions are
  // kept, since the lines they index are now all zero.
  if (!pre)
    return;
  memset(pre, 0, sizeof(float) * preLen * 2);
  for (int c = 0; c < 2; c++)
  {
    for (int i = 0; i < 8; i++)
      memset(comb[c][i], 0, sizeof(float) * combLen[c][i]), combLp[c][i] = 0;
    for (int i = 0; i < 4; i++)
      memset(ap[c][i], 0, sizeof(float) * apLen[c][i]);
  }
}

// Converts millibels to linear gain at 2000 mB per factor of ten: -2000 gives 0.1 and 0 gives 1.
// Anything at or below -10000 is silence.
static float mb_gain(int mb) { return mb <= -10000 ? 0.f : powf(10.f, mb / 2000.f); }
static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

void ReverbState::derive()
{
  const FMOD_REVERB_PROPERTIES &p = props;
  float room = mb_gain(p.Room);
  // Room scales both the late and the early level.
  wetLate = room * mb_gain(p.Reverb) * 0.12f;
  wetEarly = room * mb_gain(p.Reflections);
  float decay = clampf(p.DecayTime, 0.1f, 20.f);
  for (int i = 0; i < 8; i++)
    combG[i] = powf(10.f, -3.f * (comb_tuning[i] * SND_RATE / 44100) / (decay * SND_RATE));
  // Only a negative RoomHF adds damping; -2000 mB gives gain 0.1, and 1 - 0.1 = 0.9 is also the
  // cap.
  damp = clampf(1.f - mb_gain(p.RoomHF < 0 ? p.RoomHF : 0), 0.f, 0.9f);
  allpassG = 0.6f * clampf(p.Diffusion, 0.f, 100.f) / 100.f;
  // Both taps are in frames, and the late tap sits after the early one. preLate is kept below
  // preLen so a read index needs at most one wrap.
  preEarly = int(clampf(p.ReflectionsDelay, 0.f, 0.3f) * SND_RATE);
  preLate = preEarly + int(clampf(p.ReverbDelay, 0.f, 0.1f) * SND_RATE);
  if (preLate >= preLen)
    preLate = preLen - 1;
}

void ReverbState::process(const float *in, float *out, int frames)
{
  // For each frame: store the input in the pre-delay ring, then read a stereo early tap and a mono
  // late tap. The late tap feeds eight parallel damped combs and then four serial allpasses per
  // channel.
  for (int i = 0; i < frames; i++)
  {
    pre[prePos * 2] = in[i * 2];
    pre[prePos * 2 + 1] = in[i * 2 + 1];
    int e = prePos - preEarly, l = prePos - preLate;
    if (e < 0)
      e += preLen;
    if (l < 0)
      l += preLen;
    float lateIn = (pre[l * 2] + pre[l * 2 + 1]) * 0.5f;
    for (int c = 0; c < 2; c++)
    {
      float acc = 0;
      for (int k = 0; k < 8; k++)
      {
        float *buf = comb[c][k];
        int &pos = combPos[c][k];
        float y = buf[pos];
        // One-pole low-pass in the comb feedback: a higher damp keeps more of the previous value,
        // so highs fade faster with each pass.
        combLp[c][k] = y * (1 - damp) + combLp[c][k] * damp;
        buf[pos] = lateIn + combLp[c][k] * combG[k];
        if (++pos == combLen[c][k])
          pos = 0;
        acc += y;
      }
      for (int k = 0; k < 4; k++)
      {
        float *buf = ap[c][k];
        int &pos = apPos[c][k];
        float b = buf[pos];
        // Allpass stage: output is the stored value minus the input times g, and the input plus
        // the stored value times g is written back. The output becomes the next stage's input.
        float y = b - acc * allpassG;
        buf[pos] = acc + b * allpassG;
        if (++pos == apLen[c][k])
          pos = 0;
        acc = y;
      }
      // Adds into out, which already holds the mixed dry signal.
      out[i * 2 + c] += acc * wetLate + pre[e * 2 + c] * wetEarly;
    }
    if (++prePos == preLen)
      prePos = 0;
  }
}

// ---- voices and the mixer

void SystemImpl::lock()
{
  // Without a device handle, lock and unlock do nothing.
  if (dev)
    SDL_LockAudioDevice(dev);
}

void SystemImpl::unlock()
{
  if (dev)
    SDL_UnlockAudioDevice(dev);
}

bool SystemImpl::pushCallback(const QueuedCallback &c)
{
  // Ring buffer that keeps one slot empty to tell full from empty. It is full when tail + 1 equals
  // head, so it holds one entry fewer than the array size. A push to a full queue returns false.
  int next = (qTail + 1) % int(sizeof(queue) / sizeof(queue[0]));
  if (next == qHead)
    return false;
  queue[qTail] = c;
  qTail = next;
  return true;
}

void snd_event_voice_ended(EventImpl *inst, uint32_t gen, Voice &v); // event layer, under the lock
void snd_event_sync(EventImpl *inst, uint32_t gen, Voice &v, int marker);

// Gains of a voice for this block: dry left/right and reverb send left/right.
static void voice_gains(const SystemImpl &s, const Voice &v, float &gl, float &gr, float &rl, float &rr)
{
  // The group chain gain is applied only to the reverb send here. The dry signal gets each group's
  // volume when mixBlock sums its bus into the parent, and the reverb input bypasses the buses.
  float base = v.volume * v.eventGain;
  float cat = v.group ? v.group->chainGain() : 1.f;
  if (!v.is3d)
  {
    gl = gr = base;
    // For 2D voices, dry left and right are equal. Occlusion scales the direct and reverb paths
    // separately.
    rl = rr = base * cat * v.reverbSend * (1 - v.occReverb);
    gl *= 1 - v.occDirect, gr *= 1 - v.occDirect;
    return;
  }
  FMOD_VECTOR d{v.pos3d.x - s.lpos.x, v.pos3d.y - s.lpos.y, v.pos3d.z - s.lpos.z};
  float dist = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
  float att = 1.f;
  // Full gain inside minDist, minDist/dist beyond it, held at minDist/maxDist past maxDist. With
  // min 1 and max 10, a distance of 4 gives 0.25 and a distance of 20 gives 0.1.
  if (dist > v.minDist)
    att = v.minDist / (dist < v.maxDist ? dist : v.maxDist);
  // right = up x forward
  const FMOD_VECTOR &u = s.lup, &f = s.lfwd;
  FMOD_VECTOR r{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
  float rlen = sqrtf(r.x * r.x + r.y * r.y + r.z * r.z);
  float p = 0.f;
  // p is the cosine between the source direction and the listener's right vector: -1 is full left,
  // +1 is full right. It stays 0 when the source is at the listener or the up and forward vectors
  // are parallel.
  if (dist > 1e-6f && rlen > 1e-6f)
    p = clampf((d.x * r.x + d.y * r.y + d.z * r.z) / (dist * rlen), -1.f, 1.f);
  // Equal-power pan: a runs from 0 to π/2, so cl² + cr² = 1. For example, p = 1 gives cl = 0 and
  // cr = 1.
  float a = (1 + p) * float(M_PI) / 4;
  float cl = cosf(a), cr = sinf(a);
  // The exact centre uses 1/√2 on both sides rather than the rounded cos and sin.
  if (p == 0.f)
    cl = cr = float(M_SQRT1_2);
  gl = base * att * cl * (1 - v.occDirect);
  gr = base * att * cr * (1 - v.occDirect);
  float send = base * att * cat * v.reverbSend * (1 - v.occReverb);
  rl = send * cl, rr = send * cr;
}

void SystemImpl::endVoice(Voice &v)
{
  // The event layer is told before inst and sound are cleared, so it can still read the voice.
  v.active = false;
  if (v.sound)
    v.sound->playing--;
  if (v.inst)
    snd_event_voice_ended(v.inst, v.instGen, v);
  v.inst = nullptr;
  v.sound = nullptr;
}

static void fire_syncs(Voice &v, uint32_t from, uint32_t to, bool inclusive)
{
  // Fires sync points whose sample lies in [from, to), or [from, to] when inclusive. Only voices
  // owned by an event instance report them.
  if (!v.inst)
    return;
  const SndVec<SndSyncPoint> &sp = v.sound->wave.syncs;
  for (int i = 0; i < sp.num; i++)
    if (sp[i].sample >= from && (sp[i].sample < to || (inclusive && sp[i].sample == to)))
      snd_event_sync(v.inst, v.instGen, v, i);
}

void SystemImpl::mixVoice(Voice &v, int frames)
{
  // A paused voice keeps its position and stays active; it just adds nothing to this block.
  if (v.paused || (v.group && v.group->chainPaused()))
    return;
  float gl, gr, rl, rr;
  voice_gains(*this, v, gl, gr, rl, rr);
  // The used flag lets mixBlock skip summing buses that received nothing.
  float *bus = (v.group ? v.group : master)->bus;
  (v.group ? v.group : master)->used = true;
  float *rev = reverb.active ? revIn : nullptr;
  if (v.sound->isStream)
  {
    bool ended = false;
    // The stream layer mixes the stream and reports when its data has ended.
    snd_stream_mix(v.sound, v, bus, frames, gl, gr, rev, rl, rr, &ended);
    if (ended)
      endVoice(v);
    return;
  }
  const SndWave &w = v.sound->wave;
  const float *src = w.samples;
  const uint64_t n = w.frames;
  const int ch = w.channels;
  int done = 0;
  // Stereo sources played in 3D are folded to mono so that panning places them as a point.
  const bool mono3d = v.is3d && ch == 2;
  while (done < frames)
  {
    // pos is 32.32 fixed point: the high word is the frame index and the low word is the fraction.
    uint64_t i0 = v.pos >> 32;
    if (i0 >= n)
    {
      // loopCount -1 loops forever, a positive value counts down the remaining loops, and 0 ends
      // the voice. Subtracting n<<32 keeps the fractional part. An empty wave never loops.
      if (v.loopCount != 0 && n)
      {
        if (v.loopCount > 0)
          v.loopCount--;
        v.pos -= n << 32;
        continue;
      }
      // Sync points placed exactly at the end fire before the voice ends.
      fire_syncs(v, uint32_t(n), uint32_t(n), true);
      endVoice(v);
      return;
    }
    // cnt is the number of output frames before the position reaches n, that is ceil(((n<<32) -
    // pos)/step), capped by the room left in the block. For example, 3.5 frames left at step 1.0
    // gives 4.
    uint64_t left = (n << 32) - v.pos;
    uint64_t k = (left + v.step - 1) / v.step;
    int cnt = int(k < uint64_t(frames - done) ? k : uint64_t(frames - done));
    uint32_t from = uint32_t(i0);
    bool wrap = v.loopCount != 0;
    float *o = bus + done * 2;
    float *ro = rev ? rev + done * 2 : nullptr;
    uint64_t pos = v.pos, step = v.step;
    float fade = v.fade, fstep = v.fadeStep;
    int i = 0;
    // Fast path for mono with no fade and no reverb send. It leaves i at cnt, so the general loop
    // below adds nothing more.
    if (ch == 1 && fstep == 0.f && !ro) // the common case: mono, steady, dry only
    {
      for (; i < cnt; i++)
      {
        uint64_t a = pos >> 32;
        // The interpolation partner is the next frame; past the end it is frame 0 when looping,
        // otherwise the same frame, so the last sample holds.
        uint64_t b = a + 1 < n ? a + 1 : (wrap ? 0 : a);
        float t = float(uint32_t(pos)) * (1.f / 4294967296.f);
        float x = src[a] + (src[b] - src[a]) * t;
        o[i * 2] += x * gl;
        o[i * 2 + 1] += x * gr;
        pos += step;
      }
    }
    for (; i < cnt; i++)
    {
      uint64_t a = pos >> 32;
      uint64_t b = a + 1 < n ? a + 1 : (wrap ? 0 : a);
      float t = float(uint32_t(pos)) * (1.f / 4294967296.f);
      float l, r;
      if (ch == 1)
        l = r = src[a] + (src[b] - src[a]) * t;
      else
      {
        l = src[a * 2] + (src[b * 2] - src[a * 2]) * t;
        r = src[a * 2 + 1] + (src[b * 2 + 1] - src[a * 2 + 1]) * t;
        if (mono3d)
          l = r = (l + r) * 0.5f;
      }
      // fade drops by fstep per frame and stops at 0. The voice ends once it reaches 0.
      if (fstep != 0.f)
      {
        l *= fade, r *= fade;
        fade -= fstep;
        if (fade < 0.f)
          fade = 0.f;
      }
      o[i * 2] += l * gl;
      o[i * 2 + 1] += r * gr;
      if (ro)
        ro[i * 2] += l * rl, ro[i * 2 + 1] += r * rr;
      pos += step;
    }
    v.pos = pos;
    v.fade = fade;
    done += cnt;
    // After each chunk, syncs from the chunk's first frame to the new position fire. The end is
    // capped at n, so points at exactly n are left to the end-of-wave path.
    fire_syncs(v, from, uint32_t(v.pos >> 32 < n ? v.pos >> 32 : n), false);
    if (fstep != 0.f && fade <= 0.f)
    {
      endVoice(v);
      return;
    }
  }
}

void SystemImpl::mixBlock(float *out, int frames)
{
  // A stereo device buffer serves as the master bus itself.
  float *masterBus = master->bus;
  // For stereo devices the master bus is the device buffer itself, which saves a copy; its own
  // buffer is restored after the groups are summed.
  if (outChannels == 2)
    master->bus = out;
  for (int i = 0; i < groups.num; i++)
  {
    memset(groups[i]->bus, 0, sizeof(float) * frames * 2);
    groups[i]->used = false;
  }
  if (reverb.active)
    memset(revIn, 0, sizeof(float) * frames * 2);
  for (int i = 0; i < maxVoices; i++)
    if (voice[i].active)
      mixVoice(voice[i], frames);
  // Because groups are sorted deepest first, each child bus is complete and summed into its parent
  // before the parent's effects run.
  for (int i = 0; i < groups.num; i++)
  {
    ChannelGroupImpl *g = groups[i];
    for (int d = 0; d < g->numDsp; d++)
      g->dsp[d]->process(g->bus, frames);
    float gain = (g->paused || g->mute) ? 0.f : g->volume;
    if (!g->parent) // the master: the output pair
    {
      float *dst = outChannels == 2 ? out : outPair;
      // With stereo output at unity gain, the bus already is out, so the copy is skipped.
      if (gain != 1.f || dst != g->bus)
        for (int k = 0; k < frames * 2; k++)
          dst[k] = g->bus[k] * gain;
      continue;
    }
    float *dst = g->parent->bus;
    // A bus with effects is summed even when no voice used it, since an effect such as echo can
    // still produce output.
    if (gain != 0.f && (g->used || g->numDsp))
    {
      g->parent->used = true;
      for (int k = 0; k < frames * 2; k++)
        dst[k] += g->bus[k] * gain;
    }
  }
  master->bus = masterBus;
  // Reverb is added after the master gain, straight into the output pair. It is skipped when Room
  // is at or below -10000 (silence).
  if (reverb.active && reverb.props.Room > -10000)
    reverb.process(revIn, outChannels == 2 ? out : outPair, frames);
  // Non-stereo devices get the stereo pair in channels 0 and 1, and the remaining channels are set
  // to zero.
  if (outChannels != 2)
    for (int i = 0; i < frames; i++)
    {
      float *o = out + i * outChannels;
      o[0] = outPair[i * 2];
      o[1] = outPair[i * 2 + 1];
      for (int c = 2; c < outChannels; c++)
        o[c] = 0.f;
    }
  // One-second capture ring of SND_RATE frames, copied in pieces that stop at the ring's end;
  // tapFill saturates at SND_RATE. For example, tapPos at SND_RATE - 100 with 256 frames copies
  // 100 frames and then 156.
  if (tap)
    for (int done = 0; done < frames;)
    {
      int n = frames - done < SND_RATE - tapPos ? frames - done : SND_RATE - tapPos;
      memcpy(tap + tapPos * outChannels, out + done * outChannels, sizeof(float) * n * outChannels);
      tapPos = (tapPos + n) % SND_RATE;
      tapFill = tapFill + n < SND_RATE ? tapFill + n : SND_RATE;
      done += n;
    }
}

void SystemImpl::mix(float *out, int frames)
{
  while (frames > 0)
  {
    // Work is split into SND_BLOCK pieces because each bus holds one block.
    int n = frames < SND_BLOCK ? frames : SND_BLOCK;
    mixBlock(out, n);
    out += n * outChannels;
    frames -= n;
  }
}

void fmod_test_mix(FMOD::System *system, float *out, int frames)
{
  SystemImpl *s = sys_impl(system);
  if (!s || !s->inited)
    return;
  AudioLock l(s);
  s->mix(out, frames);
}

int fmod_test_output_channels(FMOD::System *system) { return system && sys_impl(system)->inited ? sys_impl(system)->outChannels : 0; }

int fmod_test_read_tap(FMOD::System *system, float *out, int max_frames)
{
  SystemImpl *s = sys_impl(system);
  if (!s || !s->inited)
    return 0;
  if (!s->tap) // the first call starts the capture
  {
    float *tap = (float *)snd_calloc(sizeof(float) * SND_RATE * s->outChannels);
    AudioLock l(s);
    s->tap = tap;
    return 0;
  }
  AudioLock l(s);
  // Returns the newest n frames, oldest first; start is n frames behind tapPos, wrapped into the
  // ring.
  int n = s->tapFill < max_frames ? s->tapFill : max_frames;
  int start = (s->tapPos - n + SND_RATE) % SND_RATE;
  for (int i = 0; i < n; i++)
    memcpy(out + i * s->outChannels, s->tap + ((start + i) % SND_RATE) * s->outChannels, sizeof(float) * s->outChannels);
  return n;
}

void fmod_test_pump_streams(FMOD::System *system)
{
  if (system)
    snd_streams_pump(sys_impl(system));
}

// ---- channel handles: voice index and generation, checked on every call

FMOD::Channel *SystemImpl::handleOf(int index)
{
  // The generation sits above an 8-bit field holding index + 1, and everything is shifted left by
  // 4. The +1 keeps the handle nonzero; for example, gen 3 at index 0 gives 0x301 << 4 = 0x3010.
  uintptr_t h = ((uintptr_t(voice[index].gen) << 8) | uintptr_t(index + 1)) << 4;
  return reinterpret_cast<FMOD::Channel *>(h);
}

Voice *SystemImpl::voiceOf(FMOD::Channel *ch)
{
  uintptr_t h = reinterpret_cast<uintptr_t>(ch) >> 4;
  int index = int(h & 0xFF) - 1;
  uint32_t gen = uint32_t(h >> 8);
  // Once a slot is reused its generation changes, so old handles fail this comparison and give
  // null.
  if (index < 0 || index >= maxVoices || voice[index].gen != gen || !voice[index].active)
    return nullptr;
  return &voice[index];
}

FMOD_RESULT SystemImpl::startVoice(SoundImpl *s, bool paused, ChannelGroupImpl *group, int *index, int loops)
{
  if (!inited)
    return FMOD_ERR_UNINITIALIZED;
  if (s->openState.load() != FMOD_OPENSTATE_READY)
    return FMOD_ERR_NOTREADY;
  // Starting a stream first ends every voice already playing it.
  if (s->isStream)
    for (int i = 0; i < maxVoices; i++)
      if (voice[i].active && voice[i].sound == s)
      {
        AudioLock l(this);
        endVoice(voice[i]);
      }
  int free = -1;
  {
    AudioLock l(this);
    for (int i = 0; i < maxVoices && free < 0; i++)
      if (!voice[i].active)
        free = i;
  }
  if (free < 0)
    return FMOD_ERR_CHANNEL_ALLOC;
  // -2 takes looping from the sound's mode: -1 (forever) when it has FMOD_LOOP_NORMAL, otherwise
  // 0.
  if (loops == -2)
    loops = (s->mode & FMOD_LOOP_NORMAL) ? -1 : 0;
  if (s->isStream)
    snd_stream_restart(s, loops);
  AudioLock l(this);
  Voice &v = voice[free];
  // The generation is bumped before the voice is reset and skips 0 on wrap-around, so handles from
  // the slot's previous use turn stale.
  uint32_t gen = v.gen + 1;
  v = Voice();
  v.gen = gen ? gen : 1;
  v.sound = s;
  s->playing++;
  // Step is the source rate over the output rate in 32.32; for example, 22050 into 44100 gives
  // 0x80000000, half a frame per output frame.
  v.step = (uint64_t(s->rate()) << 32) / SND_RATE;
  v.loopCount = loops;
  v.paused = paused;
  v.is3d = (s->mode & FMOD_3D) != 0;
  v.group = group ? group : master;
  v.active = true;
  *index = free;
  return FMOD_OK;
}
