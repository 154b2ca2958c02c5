// Leaf blend nodes: key times from timers and scalars, ranges, events.
#include <anim/ost_animBlendNodeLeaf.h>
#include <anim/ost_animData.h>
#include <anim/ost_animStateHolder.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

namespace AnimV20
{
// int(x) mod d (sign of the dividend), without the undefined conversion of huge values;
// timers and rates that are not numbers give 0.
static inline int key_mod(float x, int d)
{
  // Within this bound the float fits in an int, so truncation followed by % keeps the dividend's
  // sign; e.g. key_mod(-7.5, 3) gives int(-7.5) = -7, and -7 % 3 = -1.
  if (fabsf(x) < 2147483520.f)
    return int(x) % d;
  // Larger or infinite values are reduced in float instead; the remainder is smaller than d in
  // magnitude, so it converts without trouble.
  float r = fmodf(x, float(d));
  // A NaN fails r == r, and fmodf of an infinity is NaN, so both of these give 0.
  return r == r ? int(r) : 0;
}

// Truncating conversion to a key time, clamped to the int range (0 for a non-number).
static inline int to_key(float x)
{
  // A NaN is the only value that compares unequal to itself.
  if (!(x == x))
    return 0;
  // Examples: 3e9 clamps to 2147483520, and -5.7 truncates to -5.
  return x >= 2147483520.f ? 2147483520 : x <= -2147483520.f ? -2147483520 : int(x);
}

// a + b as key times of any stored value (wraps instead of overflowing).
static inline int add_key(int a, int b) { return int(int64_t(a) + b); }

// The ±1 rule of key ranges: a range of at least one key includes its last key.
static inline int dur_keys(int first_key, int last_key)
{
  // The difference is taken in 64 bits so that keys at opposite ends of the int range cannot
  // overflow.
  int64_t d = int64_t(last_key) - first_key;
  // Keys 10..19 give 10 keys, equal keys give -1, and 19..10 gives -10.
  d = d >= 1 ? d + 1 : d - 1;
  // The clamp is symmetric, so negating the result, as getCyclePos does, stays in range.
  return d > INT32_MAX ? INT32_MAX : d < -INT32_MAX ? -INT32_MAX : int(d);
}

AnimBlendNodeLeaf::AnimBlendNodeLeaf(AnimData *a, AnimationGraph &g, int key_time) :
  anim(a), graph(&g), curKeyTime(key_time)
{
  // The leaf holds one reference to its animation until destroy releases it.
  if (anim)
    anim->addRef();
  // The blender takes its own reference and clears its built flag, so its channel maps are redone
  // on the next build.
  leafId = g.blender.registerLeaf(this);
}

AnimBlendNodeLeaf::~AnimBlendNodeLeaf() OST_ZOBJECT_DTOR_THROWS
{
  destroy();
  // The blender holds a reference while registered, so it is the one releasing us.
  if (graph->blender.getLeaf(leafId) == this)
    graph->blender.unregisterLeaf(leafId, this);
  ranges.clearAndShrink();
}

void AnimBlendNodeLeaf::destroy()
{
  // The pointer is cleared before the release, so this leaf no longer points at the animation once
  // delRef runs.
  AnimData *a = anim;
  anim = nullptr;
  if (a)
    a->delRef();
}

bool AnimBlendNodeLeaf::keyInRange(int key, int range_id) const
{
  if (range_id < 0)
    return false;
  // Ranges are scanned linearly, both bounds are inclusive, and several ranges may share one id.
  for (const AnimNamedRange &r : ranges)
    if (r.rangeId == range_id && key >= r.start && key <= r.end)
      return true;
  return false;
}

void AnimBlendNodeLeaf::readAddMove(const DataBlock &blk, float time)
{
  float h = blk.getReal("addMoveDirH", 0) * 0.017453292f;
  float v = blk.getReal("addMoveDirV", 0) * 0.017453292f;
  float dist = blk.getReal("addMoveDist", 0);
  // Distance divided by the animation time gives a speed; a time of zero uses the distance itself
  // as the speed.
  float k = time != 0 ? dist / time : dist;
  // v tilts the vector out of the horizontal plane and h turns it within that plane; the vector's
  // length is k.
  addMove = Point3(cosf(v) * cosf(h) * k, sinf(v) * k, cosf(v) * sinf(h) * k);
}

static int cmp_range(const void *a, const void *b)
{
  // Ranges are ordered by id only, and qsort gives ranges with equal ids no set order.
  return ((const AnimNamedRange *)a)->rangeId - ((const AnimNamedRange *)b)->rangeId;
}

void AnimBlendNodeLeaf::readNamedRanges(const DataBlock &blk)
{
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock &b = *blk.getBlock(i);
    const char *name = b.getBlockName();
    // The id is taken before the checks below, so a block that is skipped still registers its name
    // with the graph.
    int id = graph->addNamedRange(name);
    const char *start = b.getStr("start", nullptr), *end = b.getStr("end", nullptr);
    // A block without a name, without either label, or on a leaf without an animation adds no
    // range.
    if (!name || !*name || !start || !end || !anim)
      continue;
    float s = (float)anim->getLabelTime(start), e = (float)anim->getLabelTime(end);
    float rs = b.getReal("relative_start", 0), re = b.getReal("relative_end", 1);
    // The relative values interpolate between the two label times; e.g. labels at 100 and 200 with
    // relative_start 0.25 start at key 125, and the defaults of 0 and 1 give 100..200.
    ranges.push_back(AnimNamedRange{to_key((1 - rs) * s + rs * e), to_key((1 - re) * s + re * e), id});
  }
  // Sorting happens once, after every block has been read.
  if (ranges.num > 1)
    qsort(ranges.data, ranges.num, sizeof(AnimNamedRange), cmp_range);
}

AnimBlendNodeLeafContinuous::AnimBlendNodeLeafContinuous(AnimData *a, AnimationGraph &g, const char *timer_name) :
  AnimBlendNodeLeaf(a, g, 0), timerParamId(g.addParamId(timer_name, APT_TIMER))
{}

void AnimBlendNodeLeafContinuous::setRangeByKeys(int first_key, int last_key, float seconds)
{
  // A duration this short would make rate enormous, so it is reported as fatal.
  if (seconds < 0.0001f)
    OST_FATAL("incorrect anim time=%.5f", seconds);
  duration = seconds;
  startKey = first_key;
  durKeys = dur_keys(first_key, last_key);
  // rate is in keys per second and has the sign of durKeys; e.g. keys 0..99 over 2 s give durKeys
  // 100 and rate 50.
  rate = durKeys / seconds;
  curKeyTime = first_key;
}

void AnimBlendNodeLeafContinuous::setRangeByLabels(const char *start_label, const char *end_label, float seconds)
{
  if (!anim)
    return;
  // A missing label is looked up as an empty name.
  int first = anim->getLabelTime(start_label ? start_label : "");
  int last = anim->getLabelTime(end_label ? end_label : "");
  setRangeByKeys(first, last, seconds);
}

void AnimBlendNodeLeafContinuous::setSyncByLabel(const char *label)
{
  if (!anim)
    return;
  int k = anim->getLabelTime(label ? label : "");
  // syncTime is the timer value at which the label's key is reached from startKey; e.g. a label at
  // key 50 with startKey 0 and rate 50 gives 1 s. A rate close to zero gives 0.
  syncTime = fabsf(rate) < 0.00001f ? 0.f : float(int64_t(k) - startKey) / rate;
}

void AnimBlendNodeLeafContinuous::updateKeyTime(AnimStateHolder &, float t, float w, float *leaf_weights)
{
  // Timer times rate counts the keys elapsed, and key_mod wraps them into one cycle; with durKeys
  // 100, rate 50 and t = 2.5 the key is startKey + 25.
  curKeyTime = add_key(key_mod(rate * t, durKeys), startKey);
  // An additive leaf updates its key but adds no weight.
  if (!(flags & FLG_ADDITIVE))
    leaf_weights[leafId] += w;
}

void AnimBlendNodeLeafContinuous::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  if (timerParamId < 0 || leafId < 0)
    return;
  float t = st.getParam(timerParamId);
  // Once the timer comes within 1.5 keys of the end (1.5 / |rate| seconds), loop end is posted and
  // the timer is wound back by one duration, so it goes on counting from the loop start.
  if (eoaIrq && !st.getParamFlags(timerParamId, ANIM_PARAM_PAUSED) && t > duration - 1.5f / fabsf(rate))
  {
    st.postIrq(ANIM_IRQ_LOOP_END, this, 0, 0);
    t -= duration;
    st.setParam(timerParamId, t);
  }
  updateKeyTime(st, t, w, leaf_weights);
}

void AnimBlendNodeLeafContinuous::resetState(AnimStateHolder &st)
{
  // With a time-scale parameter, the timer is linked to it and the scale is reset to 1; otherwise
  // the timer is linked to 0.
  if (timeScaleParamId > 0)
  {
    st.setParamLink(timerParamId, timeScaleParamId);
    st.setParam(timeScaleParamId, 1.0f);
  }
  else
    st.setParamLink(timerParamId, 0);
}

void AnimBlendNodeLeafContinuous::setRelPos(AnimStateHolder &st, float pos)
{
  if (leafId < 0 || rate == 0)
    return;
  // pos is a fraction of the cycle; the timer is set to that share of durKeys, converted to
  // seconds through rate.
  st.setParam(timerParamId, durKeys * pos / rate);
}

float AnimBlendNodeLeafContinuous::getRelPos(AnimStateHolder &st)
{
  if (leafId < 0)
    return 0;
  // This is the key offset from startKey within the cycle as a fraction of durKeys, so it is
  // negative for a negative timer.
  return float(key_mod(st.getParam(timerParamId) * rate, durKeys)) / durKeys;
}

float AnimBlendNodeLeafContinuous::getCyclePos(AnimStateHolder &st)
{
  if (timerParamId < 0 || leafId < 0 || durKeys == 0)
    return 0;
  // The magnitudes are used, so a reversed range still yields a position in 0..1.
  int n = durKeys < 0 ? -durKeys : durKeys;
  int k = key_mod(st.getParam(timerParamId) * fabsf(rate), n);
  // key_mod keeps the sign of a negative timer, and adding n moves it into 0..n-1; e.g. -10 with n
  // = 100 becomes 90, giving 0.9.
  if (k < 0)
    k += n;
  return float(k) / float(n);
}

float AnimBlendNodeLeafContinuous::getLastRelPos() { return float(int64_t(curKeyTime) - startKey) / durKeys; }

void AnimBlendNodeLeafContinuous::setTimeFromSync(AnimStateHolder &st, float offset)
{
  st.setParam(timerParamId, syncTime + offset);
}

float AnimBlendNodeLeafContinuous::getTimeToSync(AnimStateHolder &st, float dt)
{
  // With a rate this small, dividing diff by rate would overflow.
  if (fabsf(rate) < 5.421011e-20f) // 2^-64
    return 0;
  // The sync key and the key reached at timer + dt are both wrapped into the cycle that starts at
  // startKey.
  int s = add_key(startKey, key_mod(syncTime * rate, durKeys));
  int d = add_key(startKey, key_mod(rate * (st.getParam(timerParamId) + dt), durKeys));
  int64_t diff = int64_t(s) - d;
  // If the sync key has already been passed in this cycle, the wait runs to it in the next cycle;
  // e.g. sync 20, current 80 and durKeys 100 give 40 keys.
  if (s < d)
    diff += durKeys;
  return dt + float(diff) / rate;
}

void AnimBlendNodeLeafContinuous::pause(AnimStateHolder &st)
{
  st.setParamFlags(timerParamId, ANIM_PARAM_PAUSED, ANIM_PARAM_PAUSED);
}

void AnimBlendNodeLeafContinuous::resume(AnimStateHolder &st, bool rewind_req)
{
  st.setParamFlags(timerParamId, 0, ANIM_PARAM_PAUSED);
  // Rewinding happens only when the leaf's rewind flag is set as well.
  if (rewind_req && rewind)
    st.setParam(timerParamId, syncTime);
}

bool AnimBlendNodeLeafContinuous::isInNamedRange(AnimStateHolder &st, int range_id)
{
  if (leafId < 0 || range_id < 0)
    return false;
  return keyInRange(add_key(startKey, key_mod(rate * st.getParam(timerParamId), durKeys)), range_id);
}

AnimBlendNodeLeafSingle::AnimBlendNodeLeafSingle(AnimData *a, AnimationGraph &g, const char *timer_name) :
  AnimBlendNodeLeafContinuous(a, g, timer_name)
{
  // A single-shot leaf rewinds to its sync time on resume.
  rewind = true;
}

void AnimBlendNodeLeafSingle::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  if (timerParamId < 0 || leafId < 0)
    return;
  float t = st.getParam(timerParamId);
  // The end point sits 1.5 keys' worth of time before duration.
  float end = duration - 1.5f / fabsf(rate);
  if (t > end && !st.getParamFlags(timerParamId, ANIM_PARAM_PAUSED))
  {
    // The timer is paused and clamped before the irq is posted, so the handler sees the held
    // state.
    st.setParamFlags(timerParamId, ANIM_PARAM_PAUSED, ANIM_PARAM_PAUSED);
    st.setParam(timerParamId, end);
    // The irq's result decides what follows: 1 loops, winding the timer back by one duration and
    // unpausing it; 2 holds at the end and stays paused; 3 unpauses at the end; anything else
    // holds.
    switch (st.postIrq(ANIM_IRQ_SINGLE_END, this, 0, 0))
    {
      case 1:
        st.setParam(timerParamId, t - duration);
        st.setParamFlags(timerParamId, 0, ANIM_PARAM_PAUSED);
        break;
      case 2: st.setParam(timerParamId, end); break;
      case 3: st.setParamFlags(timerParamId, 0, ANIM_PARAM_PAUSED); break;
      default: break; // held at the end
    }
  }
  AnimBlendNodeLeafContinuous::collectWeights(st, w, leaf_weights);
}

void AnimBlendNodeLeafSingle::setTimeFromSync(AnimStateHolder &st, float offset)
{
  AnimBlendNodeLeafContinuous::setTimeFromSync(st, offset);
  // A sync jump also clears any pause left over from reaching the end.
  st.setParamFlags(timerParamId, 0, ANIM_PARAM_PAUSED);
}

void AnimBlendNodeLeafSingle::resume(AnimStateHolder &st, bool rewind_req)
{
  st.setParamFlags(timerParamId, 0, ANIM_PARAM_PAUSED);
  if (rewind_req)
    st.setParam(timerParamId, syncTime);
}

void AnimBlendNodeLeafStill::collectWeights(AnimStateHolder &, float w, float *leaf_weights)
{
  if (leafId >= 0)
    leaf_weights[leafId] += w;
}

AnimBlendNodeLeafParametric::AnimBlendNodeLeafParametric(AnimData *a, AnimationGraph &g, const char *var_name) :
  AnimBlendNodeLeaf(a, g, 0), varParamId(g.addParamId(var_name, APT_FLOAT))
{}

void AnimBlendNodeLeafParametric::setRange(const char *start_label, const char *end_label, float p_start, float p_end)
{
  if (anim)
  {
    startKey = anim->getLabelTime(start_label ? start_label : "");
    durKeys = dur_keys(startKey, anim->getLabelTime(end_label ? end_label : ""));
  }
  pStart = p_start;
  pRange = p_end - p_start;
}

void AnimBlendNodeLeafParametric::collectWeights(AnimStateHolder &st, float w, float *leaf_weights)
{
  if (varParamId < 0 || leafId < 0)
    return;
  // The parameter goes through mulk and addk and is then made relative to the range; e.g. pStart
  // 0, pRange 10 and a value of 2.5 give 0.25.
  float v = (st.getParam(varParamId) * mulk + addk - pStart) / pRange;
  // Looping keeps only the fractional part, so 1.25 and -0.75 both give 0.25; otherwise the value
  // is clamped to 0..1.
  float c = looping ? v - floorf(v) : (v < 0 ? 0 : v > 1 ? 1 : v);
  if (!(c >= 0 && c <= 1)) // an empty parameter range
    c = 0;
  // E.g. startKey 100, durKeys 50 and c = 0.25 give key 112.
  curKeyTime = to_key(durKeys * c + startKey);
  leaf_weights[leafId] += w;
}

bool AnimBlendNodeLeafParametric::isInNamedRange(AnimStateHolder &st, int range_id)
{
  if (leafId < 0 || range_id < 0)
    return false;
  // mulk and addk are not applied here, and the value is always clamped into the range.
  float e = st.getParam(varParamId) - pStart;
  e = e < 0 ? 0 : e > pRange ? pRange : e;
  float f = e / pRange;
  // A zero pRange makes f 0/0, which is NaN, and that case falls back to 0.
  if (!(f >= 0 && f <= 1))
    f = 0;
  return keyInRange(add_key(to_key(f * durKeys), startKey), range_id);
}
} // namespace AnimV20
