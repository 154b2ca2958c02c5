// Animation data: the "ANIM" loaders with every offset checked, node-restricted copies, linking.
#include <anim/ost_animData.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_genIo.h>
#include <util/ost_nameMap.h>
#include <string.h>

namespace
{
const uint32_t ANIM_LABEL = 0x4D494E41; // "ANIM"
// The node names under which link looks up the origin tracks; loadOld gives its origin channels
// these names.
const char ORIGIN_LIN_VEL_NODE[] = "origin_lin_vel_node_name";
const char ORIGIN_ANG_VEL_NODE[] = "origin_ang_vel_node_name";

// Reads n bytes into buf at 'at', buf growing with what the stream holds.
void read_growing_at(IGenLoad &cb, char *&buf, int64_t at, int64_t n)
{
  // read_growing asks for the size it needs, and the buffer is reallocated to at + size. Bytes
  // below at are kept, but earlier pointers into buf may no longer hold.
  read_growing(cb, n, [&](int64_t size) {
    buf = (char *)default_allocator->realloc(buf, size_t(at + size));
    return buf + at;
  });
}

// Reads count int32 values into out.
void read_ints(IGenLoad &cb, Tab<int32_t> &out, int count)
{
  out.clear();
  // The values are read in chunks of at most 4096, with out growing one chunk at a time.
  for (int got = 0; got < count;)
  {
    int step = count - got < 4096 ? count - got : 4096;
    int at = out.append(step);
    cb.read(out.data + at, step * 4);
    got += step;
  }
}

struct Strings
{
  const char *base;
  int size;
  // A zero-terminated name inside the strings, or null.
  const char *at(int32_t ofs) const
  {
    // An offset outside the block, or one with no zero byte before the block's end, gives null, so
    // any name returned ends inside the strings.
    if (ofs < 0 || ofs >= size || !memchr(base + ofs, 0, size - ofs))
      return nullptr;
    return base + ofs;
  }
};

void set_channels(AnimData::ChannelList &list, int count)
{
  delete[] list.ch;
  list.ch = count > 0 ? new AnimDataChannel[count] : nullptr;
  list.count = count;
}

void fill_channel(AnimDataChannel &c, uint32_t type, int n)
{
  c.channelType = type;
  c.nodeNum = n;
  c.nodeAnim.resize(n);
  c.nodeName.resize(n);
  c.nodeWeight.resize(n);
}

const AnimDataChannel *last_channel(const AnimData::ChannelList &list, uint32_t type)
{
  // When several channels share a type, the last one wins.
  for (int i = list.count - 1; i >= 0; i--)
    if (list.ch[i].channelType == type)
      return &list.ch[i];
  return nullptr;
}

AnimChan origin_track(const AnimData::ChannelList &list, uint32_t type, const char *node)
{
  // Node names match case-insensitively, with the last match winning; with no match the track is
  // empty.
  if (const AnimDataChannel *c = last_channel(list, type))
    for (int i = c->nodeNum - 1; i >= 0; i--)
      if (stricmp_ci(c->nodeName[i], node) == 0)
        return c->nodeAnim[i];
  return AnimChan();
}

void copy_channel(AnimDataChannel &dst, const AnimDataChannel *src)
{
  dst = src ? *src : AnimDataChannel();
}
} // namespace

// Builds a copy keeping only the nodes named in nodes, in their order. It shares src's data and
// labels, and the reference taken on src keeps them alive until the destructor drops it.
AnimData::AnimData(AnimData *src, const NameMap &nodes)
{
  source = src;
  src->addRef();
  data = src->data;
  labels = src->labels;
  labelCount = src->labelCount;
  const ChannelList *from[3] = {&src->point3Channels, &src->quatChannels, &src->realChannels};
  ChannelList *to[3] = {&point3Channels, &quatChannels, &realChannels};
  for (int g = 0; g < 3; g++)
  {
    set_channels(*to[g], from[g]->count);
    for (int c = 0; c < from[g]->count; c++)
    {
      const AnimDataChannel &s = from[g]->ch[c];
      AnimDataChannel &d = to[g]->ch[c];
      d.channelType = s.channelType;
      for (int i = 0; i < s.nodeNum; i++)
        if (nodes.getNameId(s.nodeName[i]) >= 0)
        {
          d.nodeAnim.push_back(s.nodeAnim[i]);
          d.nodeName.push_back(s.nodeName[i]);
          d.nodeWeight.push_back(s.nodeWeight[i]);
        }
      d.nodeNum = d.nodeAnim.size();
    }
  }
  link();
}

AnimData::~AnimData() OST_ZOBJECT_DTOR_THROWS
{
  clear();
  // The reference is dropped only after clear, which needs source to know that the data is
  // borrowed.
  if (source)
    source->delRef();
  source = nullptr;
}

void AnimData::clear()
{
  set_channels(point3Channels, 0);
  set_channels(quatChannels, 0);
  set_channels(realChannels, 0);
  pos = AnimDataChannel();
  scale = AnimDataChannel();
  rot = AnimDataChannel();
  originLinVel = originAngVel = AnimChan();
  // Only an object that loaded its own data frees labels and data; a copy just drops its pointers.
  if (!source)
  {
    default_allocator->free((void *)labels);
    default_allocator->free(data);
  }
  labels = nullptr;
  labelCount = 0;
  data = nullptr;
}

void AnimData::link()
{
  copy_channel(pos, last_channel(point3Channels, ANIMCH_POS));
  copy_channel(scale, last_channel(point3Channels, ANIMCH_SCALE));
  copy_channel(rot, last_channel(quatChannels, ANIMCH_ROT));
  originLinVel = origin_track(point3Channels, ANIMCH_ORIGIN_LIN_VEL, ORIGIN_LIN_VEL_NODE);
  originAngVel = origin_track(point3Channels, ANIMCH_ORIGIN_ANG_VEL, ORIGIN_ANG_VEL_NODE);
}

bool AnimData::load(IGenLoad &cb)
{
  // A copy's data is borrowed from its source, so a copy cannot load.
  if (source)
    return false;
  clear();
  int32_t hdr[4];
  cb.read(hdr, sizeof(hdr));
  bool ok = false;
  // The header holds a label, a version and a size that must fit the version: 0x200 with 36, 0x100
  // with 48, or 0x150 with 56. Anything else fails.
  if (uint32_t(hdr[0]) != ANIM_LABEL)
    ok = false;
  else if (hdr[1] == 0x200)
    ok = hdr[2] == 36 && loadNew(cb);
  else if (hdr[1] == 0x100 && hdr[2] == 48)
    ok = loadOld(cb, true);
  else if (hdr[1] == 0x150 && hdr[2] == 56)
    ok = loadOld(cb, false);
  if (!ok)
  {
    // A failed load is cleared again so nothing half-read stays, and link runs only on success.
    clear();
    return false;
  }
  link();
  return true;
}

bool AnimData::readLabels(IGenLoad &cb, int count, int strings_size)
{
  Tab<int32_t> recs(container_allocator);
  // Each label is a pair of ints: a string offset and a time. Callers keep count at most
  // 0x3FFFFFFF, so count × 2 fits an int.
  read_ints(cb, recs, count * 2);
  AnimDataLabel *out = count ? (AnimDataLabel *)default_allocator->alloc(sizeof(AnimDataLabel) * count) : nullptr;
  // labels and labelCount are set before the names are checked, so clear frees the array after a
  // failure.
  labels = out;
  labelCount = count;
  Strings str = {data, strings_size};
  for (int i = 0; i < count; i++)
  {
    const char *name = str.at(recs[i * 2]);
    if (!name)
      return false;
    char *s = data + recs[i * 2];
    // Trailing spaces, tabs, CR and LF are cut off in place, so "hit \r\n" becomes "hit".
    for (int n = (int)strlen(s); n > 0 && strchr(" \r\n\t", s[n - 1]); n--)
      s[n - 1] = 0;
    out[i].name = s;
    out[i].time = recs[i * 2 + 1];
  }
  return true;
}

bool AnimData::loadNew(IGenLoad &cb)
{
  int32_t h[5];
  cb.read(h, sizeof(h));
  // The times, then key_size bytes of keys, start at the first multiple of 4 after the strings: 10
  // bytes of strings put the times at 12.
  int32_t strings_size = h[0], time_count = h[1], key_size = h[2], label_count = h[3], group_count = h[4];
  if (strings_size < 0 || time_count < 0 || key_size < 0 || label_count < 0 || group_count < 0 ||
      label_count > 0x3FFFFFFF)
    return false;
  // strings padded so that times and keys are aligned
  int64_t str_alloc = (int64_t(strings_size) + 3) & ~int64_t(3);
  read_growing_at(cb, data, 0, strings_size);
  read_growing_at(cb, data, str_alloc, int64_t(time_count) * 4 + key_size);
  // times and keys are taken only after both reads, since each read may move the buffer.
  const int32_t *times = (const int32_t *)(data + str_alloc);
  const char *keys = data + str_alloc + int64_t(time_count) * 4;
  if (!readLabels(cb, label_count, strings_size))
    return false;
  Strings str = {data, strings_size};

  Tab<int32_t> counts(container_allocator), names(container_allocator), weights(container_allocator);
  for (int g = 0; g < group_count; g++)
  {
    uint32_t gh[4];
    cb.read(gh, sizeof(gh));
    // A group header holds the data type, the key offset, the index of the group's first time and
    // the channel count.
    int32_t key_ofs = int32_t(gh[1]), first_time = int32_t(gh[2]), ch_count = int32_t(gh[3]);
    // These are the bytes per key for each type. An unknown type gets 0; its records are still
    // read to stay in step, and list is then never used.
    int key_bytes = gh[0] == ANIMDT_POINT3 ? 48 : gh[0] == ANIMDT_QUAT ? 64 : gh[0] == ANIMDT_REAL ? 16 : 0;
    ChannelList *list = gh[0] == ANIMDT_POINT3 ? &point3Channels : gh[0] == ANIMDT_QUAT ? &quatChannels : &realChannels;
    if (ch_count < 0 || ch_count > 0xFFFFF)
      return false;
    if (key_bytes && (key_ofs < 0 || key_ofs % 4 || first_time < 0))
      return false;
    // A later group of the same type replaces the channels of an earlier one.
    if (key_bytes)
      set_channels(*list, ch_count);
    // The keys already used in this group: each node's keys and times follow those of the node
    // before.
    int64_t key_run = 0;
    for (int c = 0; c < ch_count; c++)
    {
      uint32_t type = uint32_t(cb.readInt());
      int n = cb.readInt();
      if (n < 0)
        return false;
      read_ints(cb, counts, n);
      read_ints(cb, names, n);
      read_ints(cb, weights, n);
      if (!key_bytes)
        continue; // a group of a type this engine does not know
      AnimDataChannel &ch = list->ch[c];
      fill_channel(ch, type, n);
      for (int i = 0; i < n; i++)
      {
        int32_t k = counts[i];
        const char *name = str.at(names[i]);
        // With key_ofs 0, 48-byte keys, key_run 2 and k 3, key_size must be at least 240. With
        // first_time 5, time_count must be at least 10.
        if (k < 0 || !name || key_ofs + (key_run + k) * key_bytes > key_size || first_time + key_run + k > time_count)
          return false;
        ch.nodeAnim[i].keys = keys + key_ofs + key_run * key_bytes;
        ch.nodeAnim[i].keyTimes = times + first_time + key_run;
        ch.nodeAnim[i].numKeys = k;
        ch.nodeName[i] = name;
        memcpy(&ch.nodeWeight[i], &weights[i], 4);
        key_run += k;
      }
    }
  }
  return true;
}

bool AnimData::loadOld(IGenLoad &cb, bool v100)
{
  int32_t h[10];
  cb.read(h, sizeof(h));
  // Version 0x100 lacks the two origin key counts, so they become 0 and the 8 bytes read past the
  // header go back.
  if (v100)
  {
    h[8] = h[9] = 0;
    cb.seekrel(-8);
  }
  int32_t pos_keys = h[0], scl_keys = h[1], rot_keys = h[2], pos_nodes = h[3], scl_nodes = h[4], rot_nodes = h[5];
  int32_t strings_size = h[6], label_count = h[7], lin_keys = h[8], ang_keys = h[9];
  for (int i = 0; i < 10; i++)
    if (h[i] < 0)
      return false;
  // 0x15555555 × 3 is 0x3FFFFFFF, so each node record count fits an int.
  if (label_count > 0x3FFFFFFF || pos_nodes > 0x15555555 || scl_nodes > 0x15555555 || rot_nodes > 0x15555555)
    return false;

  int64_t key_count = int64_t(pos_keys) + scl_keys + rot_keys;
  int64_t str_alloc = (int64_t(strings_size) + 3) & ~int64_t(3);
  int64_t p3_bytes = (int64_t(pos_keys) + scl_keys) * 48;
  read_growing_at(cb, data, 0, strings_size);
  // After the padded strings come all key_count times, then the 48-byte position and scale keys,
  // then the 64-byte rotation keys.
  read_growing_at(cb, data, str_alloc, key_count * 4 + p3_bytes + int64_t(rot_keys) * 64);
  const int32_t *times = (const int32_t *)(data + str_alloc);
  const char *p3keys = data + str_alloc + key_count * 4;
  const char *qkeys = p3keys + p3_bytes;
  if (!readLabels(cb, label_count, strings_size))
    return false;
  Strings str = {data, strings_size};

  // There is one point3 channel each for position and scale, and one for each origin track that is
  // present.
  int channels = (pos_keys >= 1) + (scl_keys >= 1) + (lin_keys != 0) + (ang_keys != 0);
  set_channels(point3Channels, channels);
  set_channels(quatChannels, rot_keys > 0 ? 1 : 0);
  int64_t p3_run = 0, time_run = 0;
  // Each track takes the next k times from the shared time_run. Tracks must therefore be built in
  // file order: lin, ang, then the position, scale and rotation nodes.
  auto track = [&](const char *keys, int64_t key_index, int key_bytes, int32_t k) {
    AnimChan a;
    a.keys = keys + key_index * key_bytes;
    a.keyTimes = times + time_run;
    a.numKeys = k;
    time_run += k;
    return a;
  };

  // the origin tracks come first among the position keys, before the channels' own nodes
  AnimChan lin = track(p3keys, p3_run, 48, lin_keys);
  p3_run += lin_keys;
  AnimChan ang = track(p3keys, p3_run, 48, ang_keys);
  p3_run += ang_keys;

  Tab<int32_t> recs(container_allocator);
  int c = 0;
  struct Kind
  {
    int32_t nodes;
    int64_t keys; // the position keys less the origin tracks' may go below 0
    bool present;
    uint32_t type;
    AnimDataChannel *ch;
  } kinds[3] = {{pos_nodes, int64_t(pos_keys) - lin_keys - ang_keys, pos_keys >= 1, ANIMCH_POS, nullptr},
    {scl_nodes, scl_keys, scl_keys >= 1, ANIMCH_SCALE, nullptr},
    {rot_nodes, rot_keys, rot_keys > 0, ANIMCH_ROT, nullptr}};
  if (kinds[0].present)
    kinds[0].ch = &point3Channels.ch[c++];
  if (kinds[1].present)
    kinds[1].ch = &point3Channels.ch[c++];
  if (kinds[2].present)
    kinds[2].ch = &quatChannels.ch[0];

  // An absent kind's node records are still read and checked, into scratch.
  for (int kind = 0; kind < 3; kind++)
  {
    Kind &kd = kinds[kind];
    read_ints(cb, recs, kd.nodes * 3);
    AnimDataChannel scratch;
    AnimDataChannel &ch = kd.ch ? *kd.ch : scratch;
    fill_channel(ch, kd.type, kd.nodes);
    int64_t sum = 0;
    for (int i = 0; i < kd.nodes; i++)
    {
      const char *name = str.at(recs[i * 3]);
      int32_t k = recs[i * 3 + 1];
      if (!name || k < 0)
        return false;
      sum += k;
      // Node key counts must add up to exactly the kind's keys. With lin 2, ang 1 and position
      // nodes of 3 and 4 keys, pos_keys must be 10. A negative remainder never matches, so the
      // load fails.
      if (sum > kd.keys)
        return false;
      // Rotation keys are indexed from the start of the rotation block. Position and scale keys
      // are indexed by p3_run, which runs on past the origin tracks.
      ch.nodeAnim[i] = kind == 2 ? track(qkeys, sum - k, 64, k) : track(p3keys, p3_run, 48, k);
      if (kind != 2)
        p3_run += k;
      ch.nodeName[i] = name;
      memcpy(&ch.nodeWeight[i], &recs[i * 3 + 2], 4);
    }
    if (sum != kd.keys)
      return false;
  }

  const struct
  {
    int32_t keys;
    uint32_t type;
    const char *node;
    AnimChan track;
  } origins[2] = {{lin_keys, ANIMCH_ORIGIN_LIN_VEL, ORIGIN_LIN_VEL_NODE, lin},
    {ang_keys, ANIMCH_ORIGIN_ANG_VEL, ORIGIN_ANG_VEL_NODE, ang}};
  // Only origin tracks with keys get a channel, placed after position and scale. Each has one node
  // with weight 1, under the name link searches for.
  for (const auto &o : origins)
  {
    if (!o.keys)
      continue;
    AnimDataChannel &ch = point3Channels.ch[c++];
    fill_channel(ch, o.type, 1);
    ch.nodeAnim[0] = o.track;
    ch.nodeName[0] = o.node;
    ch.nodeWeight[0] = 1.f;
  }
  return true;
}

int AnimData::getLabelTime(const char *name) const
{
  // Takes the first label that matches case-insensitively; a missing label is fatal.
  for (int i = 0; i < labelCount; i++)
    if (stricmp_ci(labels[i].name, name) == 0)
      return labels[i].time;
  OST_FATAL("label <%s> not found", name);
}
