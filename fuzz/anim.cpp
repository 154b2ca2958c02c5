// "ANIM" data in its three versions: loaded, then every track of every channel sampled
// around its keys, every label looked up, and a node-restricted copy made.
#include "fuzzCommon.h"
#include <anim/ost_animData.h>
#include <ioSys/ost_memIo.h>
#include <util/ost_nameMap.h>

// Every sampled value is stored here; because it is volatile, the samples cannot be dropped as
// unused.
static volatile float sink;

// For each node of one channel, reads its weight and the first character of its name, then samples
// its track at five times. kind picks the sampler: 0 for point3, 1 for quat, anything else for
// real.
static void sample(const AnimDataChannel &ch, int kind)
{
  for (int i = 0; i < ch.nodeNum; i++)
  {
    const AnimChan &a = ch.nodeAnim[i];
    sink = ch.nodeWeight[i] + (ch.nodeName[i] ? ch.nodeName[i][0] : 0);
    int t0 = a.numKeys ? a.keyTimes[0] : 0, t1 = a.numKeys ? a.keyTimes[a.numKeys - 1] : 0;
    // The clamps keep t0 - 1 and t1 + 1 from overflowing. A track with no keys is sampled at -1,
    // 0, 0, 0, 1.
    int before = t0 > INT32_MIN ? t0 - 1 : t0, after = t1 < INT32_MAX ? t1 + 1 : t1;
    // The midpoint is summed in 64 bits: with t0 = t1 = INT32_MAX, the int sum would overflow.
    for (int t : {before, t0, (int)((int64_t(t0) + t1) / 2), t1, after})
      switch (kind)
      {
        case 0: sink = a.samplePoint3(t).x; break;
        case 1: sink = a.sampleQuat(t).w; break;
        default: sink = a.sampleReal(t); break;
      }
  }
}

static void sample_all(const AnimData &a)
{
  // The order of these lists matches the kind values that sample switches on.
  const AnimData::ChannelList *lists[] = {&a.point3Channels, &a.quatChannels, &a.realChannels};
  for (int kind = 0; kind < 3; kind++)
    for (int c = 0; c < lists[kind]->count; c++)
      sample(lists[kind]->ch[c], kind);
  sample(a.pos, 0);
  sample(a.scale, 0);
  sample(a.rot, 1);
  sink = a.originLinVel.samplePoint3(0).x + a.originAngVel.samplePoint3(0).y;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    RefPtr<AnimData> anim(new AnimData);
    InPlaceMemLoadCB cb(data, (int)size);
    if (!anim->load(cb))
      return;
    sample_all(*anim);
    NameMap nodes;
    for (int i = 0; i < anim->labelCount; i++)
      sink = (float)anim->getLabelTime(anim->labels[i].name);
    // Only every second node name goes into the map, so the copy keeps some nodes and drops the
    // rest.
    for (int i = 0; i < anim->pos.nodeNum; i += 2)
      if (anim->pos.nodeName[i])
        nodes.addNameId(anim->pos.nodeName[i]);
    RefPtr<AnimData> part(new AnimData(anim.get(), nodes));
    sample_all(*part);
  });
  return 0;
}
