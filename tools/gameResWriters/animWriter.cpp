// ANIM writer: version 0x200 channel groups and the old 0x150 / 0x100 layout.
#include "animWriter.h"
#include <math.h>
#include <map>

namespace
{
// Stores each string once with its terminator. add returns its byte offset in w. order lists the
// offsets in first-add order and becomes the layout's nameOfs.
struct Strings
{
  BinWriter w;
  std::map<std::string, int> at;
  std::vector<int> order;
  int add(const std::string &s)
  {
    auto it = at.find(s);
    if (it != at.end())
      return it->second;
    int ofs = w.size();
    w.bytes(s.c_str(), s.size() + 1);
    order.push_back(ofs);
    return at[s] = ofs;
  }
};

// Returns the last channel of that type, so a later duplicate wins; nullptr when there is none.
const AnimSpec::Channel *last_of(const std::vector<AnimSpec::Channel> &list, uint32_t type)
{
  const AnimSpec::Channel *found = nullptr;
  for (const AnimSpec::Channel &c : list)
    if (c.type == type)
      found = &c;
  return found;
}

// Each label is a name offset and a time. at[] would insert 0 for an unknown name, so callers add
// every label name first.
void labels(BinWriter &w, const AnimSpec &spec, Strings &str)
{
  for (const AnimSpec::Label &lb : spec.labels)
  {
    w.i32(str.at[lb.name]);
    w.i32(lb.time);
  }
}

// Sixteen bytes: tag, version, header size and a zero int.
void common_header(BinWriter &w, int version, int hdr_size)
{
  w.tag("ANIM");
  w.i32(version);
  w.i32(hdr_size);
  w.i32(0);
}
} // namespace

// Point3, quat and real keys take 12, 16 and 4 floats per time. All times share one int array and
// all keys one float block. Each group's record gives its key byte offset and first time index, so
// a reader can slice both.
std::vector<uint8_t> write_anim_v200(const AnimSpec &spec, AnimLayout *layout)
{
  Strings str;
  for (const AnimSpec::Label &l : spec.labels)
    str.add(l.name);
  const std::vector<AnimSpec::Channel> *groups[3] = {&spec.point3, &spec.quat, &spec.real};
  const uint32_t types[3] = {ANIM_WR_POINT3, ANIM_WR_QUAT, ANIM_WR_REAL};
  const int key_floats[3] = {12, 16, 4};
  BinWriter times, keys;
  struct GroupPos
  {
    int keyOfs, firstTime;
  } pos[3];
  for (int g = 0; g < 3; g++)
  {
    pos[g] = {keys.size(), times.size() / 4};
    for (const AnimSpec::Channel &c : *groups[g])
      for (const AnimSpec::Track &t : c.tracks)
      {
        str.add(t.node);
        for (int v : t.times)
          times.i32(v);
        // Each track must hold times.size() * key_floats floats, since that many are read.
        keys.floats(t.keys.data(), int(t.times.size()) * key_floats[g]);
      }
  }
  // 36 is the header plus five counts. Padding the strings to 4 keeps the times and keys after
  // them aligned.
  str.w.align(4);

  BinWriter w;
  AnimLayout l;
  common_header(w, 0x200, 36);
  l.countsOfs = w.size();
  w.i32(str.w.size());
  w.i32(times.size() / 4);
  w.i32(keys.size());
  w.i32(int(spec.labels.size()));
  // Only non-empty groups are counted and get a record.
  int group_count = 0;
  for (int g = 0; g < 3; g++)
    group_count += groups[g]->empty() ? 0 : 1;
  w.i32(group_count);
  l.dataOfs = w.size();
  w.bytes(str.w.buf.data(), str.w.buf.size());
  w.bytes(times.buf.data(), times.buf.size());
  w.bytes(keys.buf.data(), keys.buf.size());
  l.dataSize = w.size() - l.dataOfs;
  l.labelsOfs = w.size();
  labels(w, spec, str);
  l.recordsOfs = w.size();
  for (int g = 0; g < 3; g++)
  {
    if (groups[g]->empty())
      continue;
    w.u32(types[g]);
    w.i32(pos[g].keyOfs);
    w.i32(pos[g].firstTime);
    w.i32(int(groups[g]->size()));
    // Per channel: its type and track count, then three parallel arrays of key counts, node-name
    // offsets and weights.
    for (const AnimSpec::Channel &c : *groups[g])
    {
      w.u32(c.type);
      w.i32(int(c.tracks.size()));
      for (const AnimSpec::Track &t : c.tracks)
        w.i32(int(t.times.size()));
      for (const AnimSpec::Track &t : c.tracks)
        w.i32(str.at[t.node]);
      for (const AnimSpec::Track &t : c.tracks)
        w.f32(t.weight);
    }
  }
  l.nameOfs = str.order;
  if (layout)
    *layout = l;
  return w.buf;
}

// Only the last position, scale and rotation channels are written. In 0x150, the first track of
// the last linear and angular velocity channels comes first in the keys and times. That track is
// counted into pos_keys but gets no record. The header is 16 bytes plus eight counts (48), plus
// two in 0x150 (56).
std::vector<uint8_t> write_anim_old(const AnimSpec &spec, bool v100, AnimLayout *layout)
{
  static const AnimSpec::Channel none = {0, {}};
  const AnimSpec::Channel *posc = last_of(spec.point3, ANIM_WR_POS), *sclc = last_of(spec.point3, ANIM_WR_SCALE),
                          *rotc = last_of(spec.quat, ANIM_WR_ROT);
  const AnimSpec::Channel *lin = v100 ? nullptr : last_of(spec.point3, ANIM_WR_LIN_VEL),
                          *ang = v100 ? nullptr : last_of(spec.point3, ANIM_WR_ANG_VEL);
  // An absent channel reads as the empty none, so the loops below run zero times.
  const AnimSpec::Channel &P = posc ? *posc : none, &S = sclc ? *sclc : none, &R = rotc ? *rotc : none;
  const AnimSpec::Track *linT = lin && !lin->tracks.empty() ? &lin->tracks[0] : nullptr;
  const AnimSpec::Track *angT = ang && !ang->tracks.empty() ? &ang->tracks[0] : nullptr;

  Strings str;
  for (const AnimSpec::Label &lb : spec.labels)
    str.add(lb.name);
  BinWriter times, p3keys, qkeys;
  auto put = [&](const AnimSpec::Track &t, BinWriter &k, int floats) {
    for (int v : t.times)
      times.i32(v);
    k.floats(t.keys.data(), int(t.times.size()) * floats);
    return int(t.times.size());
  };
  int lin_keys = linT ? put(*linT, p3keys, 12) : 0;
  int ang_keys = angT ? put(*angT, p3keys, 12) : 0;
  int pos_keys = lin_keys + ang_keys, scl_keys = 0, rot_keys = 0;
  for (const AnimSpec::Track &t : P.tracks)
    pos_keys += put(t, p3keys, 12), str.add(t.node);
  for (const AnimSpec::Track &t : S.tracks)
    scl_keys += put(t, p3keys, 12), str.add(t.node);
  for (const AnimSpec::Track &t : R.tracks)
    rot_keys += put(t, qkeys, 16), str.add(t.node);
  str.w.align(4);

  BinWriter w;
  AnimLayout l;
  common_header(w, v100 ? 0x100 : 0x150, v100 ? 48 : 56);
  l.countsOfs = w.size();
  for (int v : {pos_keys, scl_keys, rot_keys, int(P.tracks.size()), int(S.tracks.size()), int(R.tracks.size()),
         str.w.size(), int(spec.labels.size())})
    w.i32(v);
  if (!v100)
  {
    w.i32(lin_keys);
    w.i32(ang_keys);
  }
  l.dataOfs = w.size();
  // Data order: strings, times, point3 keys, then quat keys.
  for (BinWriter *part : {&str.w, &times, &p3keys, &qkeys})
    w.bytes(part->buf.data(), part->buf.size());
  l.dataSize = w.size() - l.dataOfs;
  l.labelsOfs = w.size();
  labels(w, spec, str);
  l.recordsOfs = w.size();
  // One record per track in position, scale, rotation order: name offset, key count, weight.
  for (const AnimSpec::Channel *c : {&P, &S, &R})
    for (const AnimSpec::Track &t : c->tracks)
    {
      w.i32(str.at[t.node]);
      w.i32(int(t.times.size()));
      w.f32(t.weight);
    }
  l.nameOfs = str.order;
  if (layout)
    *layout = l;
  return w.buf;
}

// Key i turns 0.3 * i radians about z, stored four times (16 floats). Key 1 is (0, 0, sin 0.15,
// cos 0.15).
AnimSpec::Track anim_quat_track(const std::string &node, std::vector<int> times)
{
  AnimSpec::Track t{node, 1.f, times, {}};
  for (size_t i = 0; i < times.size(); i++)
  {
    float ang = 0.3f * float(i);
    float q[4] = {0, 0, sinf(ang / 2), cosf(ang / 2)};
    for (int k = 0; k < 4; k++)
      t.keys.insert(t.keys.end(), q, q + 4);
  }
  return t;
}

// Each key is 12 floats: the value p, the step q - p to the next key, and six zeros. The last
// key's q is p, so its step is zero. It stops at whichever of times and xyz triples ends first.
AnimSpec::Track anim_point3_track(const std::string &node, std::vector<int> times, const std::vector<float> &xyz)
{
  AnimSpec::Track t{node, 1.f, times, {}};
  size_t n = times.size();
  for (size_t i = 0; i < n && i * 3 + 2 < xyz.size(); i++)
  {
    const float *p = &xyz[i * 3], *q = i + 1 < n && (i + 1) * 3 + 2 < xyz.size() ? &xyz[(i + 1) * 3] : p;
    // value p + k1 s over the segment to the next key
    t.keys.insert(t.keys.end(), {p[0], p[1], p[2], q[0] - p[0], q[1] - p[1], q[2] - p[2], 0, 0, 0, 0, 0, 0});
  }
  return t;
}

AnimSpec::Track anim_rot_track(const std::string &node, std::vector<int> times, const std::vector<float> &xyzw)
{
  AnimSpec::Track t{node, 1.f, times, {}};
  size_t n = times.size();
  for (size_t i = 0; i < n && i * 4 + 3 < xyzw.size(); i++)
  {
    const float *p = &xyzw[i * 4], *q = i + 1 < n && (i + 1) * 4 + 3 < xyzw.size() ? &xyzw[(i + 1) * 4] : p;
    // the inner quadrangle points on the segment's ends: a plain spherical blend
    for (const float *k : {p, p, p, q})
      t.keys.insert(t.keys.end(), k, k + 4);
  }
  return t;
}
