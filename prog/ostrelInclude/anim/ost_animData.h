#pragma once
#include <generic/ost_tab.h>
#include <math/ost_point3.h>
#include <math/ost_quat.h>
#include <util/ost_zObject.h>
#include <stdint.h>

class IGenLoad;
class NameMap;

// Baked skeletal animation ("a2d"): per animated node key tracks of position, scale and
// rotation, optional real tracks, the origin's velocity tracks and named time labels. One
// data block holds the names, key times and keys; a node-restricted copy shares it with
// its source and keeps the source alive. Read-only after loading.

enum : uint32_t
{
  ANIMCH_POS = 0xe66cf0cc,
  ANIMCH_SCALE = 0x48d43d77,
  ANIMCH_ROT = 0x8d490ae4,
  ANIMCH_ORIGIN_LIN_VEL = 0x31de5f48,
  ANIMCH_ORIGIN_ANG_VEL = 0x9fd7093,

  ANIMDT_POINT3 = 0x577084e5,
  ANIMDT_QUAT = 0x39056464,
  ANIMDT_REAL = 0xee0bd66a,
};

// value(s) = ((k3·s + k2)·s + k1)·s + p over the segment that starts at the key.
struct AnimKeyPoint3
{
  Point3 p, k1, k2, k3;
};
// p is the key's value; a and b the inner control quaternions of the segment it starts.
struct AnimKeyQuat
{
  Quat unused, p, a, b;
};
struct AnimKeyReal
{
  float p, k1, k2, k3;
};

// One node's track. Sampling at t: the first key at or before the first time, the last at
// or after the last; a time equal to a key's gives that key's p; otherwise the segment
// [lo, hi] found by bisection with s = (t - time[lo]) / (time[hi] - time[lo]). An empty
// track gives zero (the identity rotation).
struct AnimChan
{
  const void *keys = nullptr;
  const int32_t *keyTimes = nullptr;
  int numKeys = 0;

  Point3 samplePoint3(int t) const;
  Quat sampleQuat(int t) const; // spherical quadrangle interpolation
  float sampleReal(int t) const;
};

struct AnimDataChannel
{
  Tab<AnimChan> nodeAnim;
  Tab<const char *> nodeName;
  Tab<float> nodeWeight;
  uint32_t channelType = 0;
  int nodeNum = 0;
};

struct AnimDataLabel
{
  const char *name;
  int time;
};

class AnimData : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(AnimData, ZObject, 0x0A2D0A2D)

  AnimData() = default;
  // Node-restricted copy: keeps, per channel and in order, the nodes whose name the map finds.
  AnimData(AnimData *source, const NameMap &nodes);
  ~AnimData() OST_ZOBJECT_DTOR_THROWS override;
  AnimData(const AnimData &) = delete;
  AnimData &operator=(const AnimData &) = delete;

  // Reads "ANIM" 0x200, 0x150 or 0x100 data. False for a copy, a wrong label, version or
  // header size, names, keys or times outside the data block, and old-layout counts that do
  // not add up; the data is then left empty. Short reads are the stream's.
  bool load(IGenLoad &cb);

  // Fatal "label <%s> not found" when no label has the name (ignoring case).
  int getLabelTime(const char *name) const;

  struct ChannelList
  {
    AnimDataChannel *ch = nullptr;
    int count = 0;
  };
  ChannelList point3Channels, quatChannels, realChannels;
  const AnimDataLabel *labels = nullptr;
  int labelCount = 0;
  AnimDataChannel pos, scale, rot;
  AnimChan originLinVel, originAngVel;
  char *data = nullptr;
  AnimData *source = nullptr;

private:
  void clear();
  void link();
  bool loadNew(IGenLoad &cb);
  bool loadOld(IGenLoad &cb, bool v100);
  bool readLabels(IGenLoad &cb, int count, int strings_size);
};

// Cached by file name (ignoring case): one reference for the caller; null when the file
// cannot be opened. A file that fails to load stays cached as empty data.
AnimData *get_anim_data(const char *file_name);
// A node-restricted copy of the cached data with one reference; null when the file cannot
// be opened.
AnimData *make_anim_data_for_nodes(const char *file_name, const NameMap &nodes);
void clear_anim_data_cache();
