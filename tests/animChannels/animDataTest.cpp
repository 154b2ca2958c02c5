/*
 * Tests that animation data written by a test writer in the new layout and two older ones loads
 * into AnimData with the same channels. It also checks that broken or oversized data is refused or
 * stops the process, how point3, real and quaternion tracks are sampled, and how labels are looked
 * up. Files are built in memory and read through InPlaceMemLoadCB. The cache tests write them to a
 * temporary directory, reach them through get_anim_data or make_anim_data_for_nodes and check
 * reference counts, with the fixture clearing the cache after each test.
 */
#include <anim/ost_animData.h>
#include <ioSys/ost_memIo.h>
#include <util/ost_nameMap.h>
#include "ioSys/ioTestUtil.h"
#include <animWriter.h>
#include <math.h>
#include <functional>

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// Each key takes 12 floats: p and three cubic coefficients. Key i's floats run base + 10i, base +
// 10i + 1 and so on, so its p.x is base + 10i. Each track built here has weight 0.5.
AnimSpec::Track p3_track(const std::string &node, std::vector<int> times, float base)
{
  AnimSpec::Track t{node, 0.5f, times, {}};
  for (size_t i = 0; i < times.size(); i++)
    for (int f = 0; f < 12; f++)
      t.keys.push_back(base + float(i) * 10.f + float(f));
  return t;
}

AnimSpec sample_spec(bool origin)
{
  AnimSpec s;
  s.point3.push_back({ANIM_WR_POS, {p3_track("hip", {0, 10, 20}, 1.f), p3_track("knee", {0, 5}, 100.f)}});
  s.point3.push_back({ANIM_WR_SCALE, {p3_track("hip", {0}, 7.f)}});
  if (origin)
  {
    s.point3.push_back({ANIM_WR_LIN_VEL, {p3_track("origin_lin_vel_node_name", {0, 30}, 50.f)}});
    s.point3.push_back({ANIM_WR_ANG_VEL, {p3_track("origin_ang_vel_node_name", {0}, 60.f)}});
  }
  s.quat.push_back({ANIM_WR_ROT, {anim_quat_track("hip", {0, 10, 20, 30}), anim_quat_track("knee", {0, 15})}});
  // The trailing blanks of the second label are dropped on load, so it reads back as "Jump".
  s.labels = {{"start", 0}, {"Jump \r\n", 12}};
  return s;
}

bool load_bytes(AnimData &a, const std::vector<uint8_t> &bytes)
{
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  return a.load(cb);
}

// key_bytes is the size of one key: 48 for a point3 key (12 floats) and 64 for a quaternion key
// (16 floats). Key times are 4 bytes each.
void expect_same_channel(const AnimDataChannel &a, const AnimDataChannel &b, int key_bytes)
{
  ASSERT_EQ(a.nodeNum, b.nodeNum);
  EXPECT_EQ(a.channelType, b.channelType);
  for (int i = 0; i < a.nodeNum; i++)
  {
    EXPECT_STREQ(a.nodeName[i], b.nodeName[i]);
    EXPECT_EQ(a.nodeWeight[i], b.nodeWeight[i]);
    ASSERT_EQ(a.nodeAnim[i].numKeys, b.nodeAnim[i].numKeys);
    int n = a.nodeAnim[i].numKeys;
    EXPECT_EQ(memcmp(a.nodeAnim[i].keyTimes, b.nodeAnim[i].keyTimes, n * 4), 0);
    EXPECT_EQ(memcmp(a.nodeAnim[i].keys, b.nodeAnim[i].keys, n * key_bytes), 0);
  }
}

TEST(AnimData, Version100LoadsLikeTheSameDataAs150)
{
  AnimSpec s = sample_spec(false);
  AnimData v100, v150, v200;
  ASSERT_TRUE(load_bytes(v100, write_anim_old(s, true)));
  ASSERT_TRUE(load_bytes(v150, write_anim_old(s, false)));
  ASSERT_TRUE(load_bytes(v200, write_anim_v200(s)));
  // The old layouts fill the raw channel lists, compared channel by channel; the new one is
  // compared through the linked pos, scale and rot.
  ASSERT_EQ(v100.point3Channels.count, v150.point3Channels.count);
  ASSERT_EQ(v100.point3Channels.count, 2);
  for (int c = 0; c < 2; c++)
    expect_same_channel(v100.point3Channels.ch[c], v150.point3Channels.ch[c], 48);
  ASSERT_EQ(v100.quatChannels.count, 1);
  expect_same_channel(v100.quatChannels.ch[0], v150.quatChannels.ch[0], 64);
  EXPECT_EQ(v100.realChannels.count, 0);
  EXPECT_EQ(v100.originLinVel.numKeys, 0);
  // and the new layout gives the same linked channels
  for (AnimData *a : {&v100, &v150})
  {
    expect_same_channel(a->pos, v200.pos, 48);
    expect_same_channel(a->scale, v200.scale, 48);
    expect_same_channel(a->rot, v200.rot, 64);
    ASSERT_EQ(a->labelCount, 2);
    EXPECT_STREQ(a->labels[1].name, "Jump");
    EXPECT_EQ(a->labels[1].time, 12);
  }
  EXPECT_EQ(v200.pos.nodeNum, 2);
  EXPECT_STREQ(v200.pos.nodeName[1], "knee");
  EXPECT_FLOAT_EQ(v200.pos.nodeWeight[1], 0.5f);
}

TEST(AnimData, OriginVelocityTracksComeFirstInTheOldLayout)
{
  AnimSpec s = sample_spec(true);
  AnimData old, fresh;
  ASSERT_TRUE(load_bytes(old, write_anim_old(s, false)));
  ASSERT_TRUE(load_bytes(fresh, write_anim_v200(s)));
  ASSERT_EQ(old.point3Channels.count, 4);
  // The old layout keeps all four point3 groups as channels, with the linear-velocity one at index
  // 2.
  EXPECT_EQ(old.point3Channels.ch[2].channelType, ANIMCH_ORIGIN_LIN_VEL);
  for (AnimData *a : {&old, &fresh})
  {
    ASSERT_EQ(a->originLinVel.numKeys, 2);
    EXPECT_EQ(a->originLinVel.keyTimes[1], 30);
    // The linear-velocity track's first key has p.x = 50 (base 50, key 0). A single-key track
    // gives its p at any time, so y is base 60 plus 1 = 61.
    EXPECT_FLOAT_EQ(a->originLinVel.samplePoint3(0).x, 50.f);
    ASSERT_EQ(a->originAngVel.numKeys, 1);
    EXPECT_FLOAT_EQ(a->originAngVel.samplePoint3(99).y, 61.f);
    // Comparing both with fresh shows the origin groups do not shift the node channels.
    expect_same_channel(a->pos, fresh.pos, 48);
    expect_same_channel(a->rot, fresh.rot, 64);
  }
}

// Headers and stored values that must be refused; each case breaks one int32 of a good file.
TEST(AnimData, BrokenDataIsRefused)
{
  AnimSpec s = sample_spec(false);
  AnimLayout nl, ol;
  std::vector<uint8_t> fresh = write_anim_v200(s, &nl), old = write_anim_old(s, false, &ol);
  // put overwrites one int32 in native byte order. With the two pos nodes, chan + 4 is the node
  // count, chan + 8 and chan + 12 are their key counts, and chan + 16 is the first name.
  auto put = [](std::vector<uint8_t> &f, int at, int32_t v) { memcpy(&f[at], &v, 4); };
  int group = nl.recordsOfs;        // first group: point3
  int chan = group + 16;             // its first channel: type, n, counts, names, weights
  struct Case
  {
    const char *what;
    bool useOld;
    std::function<void(std::vector<uint8_t> &)> breakIt;
  } cases[] = {
    {"label", false, [&](auto &f) { f[0] = 'X'; }},
    {"version", false, [&](auto &f) { put(f, 4, 0x180); }},
    {"new header size", false, [&](auto &f) { put(f, 8, 40); }},
    {"0x150 with 48", true, [&](auto &f) { put(f, 8, 48); }},
    {"0x100 with 56", true, [&](auto &f) { put(f, 4, 0x100); }},
    {"label name past the strings", false, [&](auto &f) { put(f, nl.labelsOfs, 10000); }},
    {"negative label name", false, [&](auto &f) { put(f, nl.labelsOfs + 8, -3); }},
    {"node name past the strings", false, [&](auto &f) { put(f, chan + 8 + 8, 10000); }},
    {"key count past the key data", false, [&](auto &f) { put(f, chan + 8 + 4, 1000); }},
    {"negative key count", false, [&](auto &f) { put(f, chan + 8, -1); }},
    {"group key offset past the data", false, [&](auto &f) { put(f, group + 4, nl.dataSize); }},
    {"unaligned key offset", false, [&](auto &f) { put(f, group + 4, 2); }},
    {"group first time past the table", false, [&](auto &f) { put(f, group + 8, 9); }},
    {"negative node count", false, [&](auto &f) { put(f, chan + 4, -1); }},
    {"negative strings size", false, [&](auto &f) { put(f, nl.countsOfs, -4); }},
    {"old node keys do not add up", true, [&](auto &f) { put(f, ol.recordsOfs + 4, 2); }},
    {"old position count too big", true, [&](auto &f) { put(f, ol.countsOfs, 6); }},
    {"old node name past the strings", true, [&](auto &f) { put(f, ol.recordsOfs, 1 << 20); }},
    {"old negative count", true, [&](auto &f) { put(f, ol.countsOfs + 12, -1); }},
    {"old origin tracks past the position keys", true,
      [&](auto &f) {
        // Each count is below INT32_MAX but their sum is not, so adding them in 32 bits would
        // wrap; the file must still be refused.
        put(f, ol.countsOfs + 32, 0x7FFFFFF0);
        put(f, ol.countsOfs + 36, 0x7FFFFFF0);
      }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = c.useOld ? old : fresh;
    c.breakIt(f);
    f.resize(f.size() + 64); // room so that a wrong count is caught by the checks, not the stream
    AnimData a;
    EXPECT_FALSE(load_bytes(a, f));
    // A refused load leaves the object empty, with no nodes and no labels.
    EXPECT_EQ(a.pos.nodeNum, 0);
    EXPECT_EQ(a.labelCount, 0);
  }
}

// A stored size far past the end of the data makes the stream read fail, which ends the process
// with code 1 and "read error".
TEST(AnimData, HugeStoredSizesEndInAShortRead)
{
  AnimLayout l;
  std::vector<uint8_t> f = write_anim_v200(sample_spec(false), &l);
  int32_t huge = 0x7FFFFFF0;
  memcpy(&f[l.countsOfs + 8], &huge, 4);
  EXPECT_EXIT(
    {
      AnimData a;
      load_bytes(a, f);
    },
    ExitedWithCode(1), HasSubstr("read error"));
}

TEST(AnimData, LabelsAreFoundIgnoringCaseAndTrailingBlanks)
{
  AnimData a;
  ASSERT_TRUE(load_bytes(a, write_anim_v200(sample_spec(false))));
  // Lookup ignores case and the blanks stored after "Jump"; an unknown label exits with code 1.
  EXPECT_EQ(a.getLabelTime("JUMP"), 12);
  EXPECT_EQ(a.getLabelTime("Start"), 0);
  EXPECT_EXIT(a.getLabelTime("land"), ExitedWithCode(1), HasSubstr("label <land> not found"));
}

// A segment with known coefficients: p = (1, 2, 3), k1 = (1, 0, 0), k2 = (0, 2, 0), k3 = (0, 0, 4).
TEST(AnimData, Point3AndRealTracksEvaluateTheCubicOfTheSegment)
{
  AnimSpec s;
  AnimSpec::Track t{"n", 1.f, {0, 10, 20, 40}, {}};
  for (int k = 0; k < 4; k++)
  {
    float key[12] = {1.f + k, 2, 3, 1, 0, 0, 0, 2, 0, 0, 0, 4};
    t.keys.insert(t.keys.end(), key, key + 12);
  }
  s.point3.push_back({ANIM_WR_POS, {t}});
  AnimSpec::Track r{"n", 1.f, {0, 10}, {5, 1, 2, 3, 9, 0, 0, 0}};
  s.real.push_back({0x1234, {r}});
  AnimData a;
  ASSERT_TRUE(load_bytes(a, write_anim_v200(s)));
  const AnimChan &ch = a.pos.nodeAnim[0];
  struct Case
  {
    int t;
    Point3 expected;
  } cases[] = {
    {-5, {1, 2, 3}},  // before the first key
    {0, {1, 2, 3}},   //
    {10, {2, 2, 3}},  // an inner key's p, the cubic not evaluated
    {20, {3, 2, 3}},  //
    {99, {4, 2, 3}},  // after the last key
    {5, {1.5f, 2.5f, 3.5f}},                 // s = 0.5 in [0, 10]
    {30, {3.5f, 2.5f, 3.5f}},                // s = 0.5 in [20, 40]
    {25, {3.25f, 2.125f, 3.0625f}},          // s = 0.25
  };
  // Between keys the value is p + k1·s + k2·s² + k3·s³, with s the fraction of the segment: at t =
  // 25, s = 0.25 and z = 3 + 4·0.015625 = 3.0625.
  for (const Case &c : cases)
  {
    Point3 v = ch.samplePoint3(c.t);
    EXPECT_FLOAT_EQ(v.x, c.expected.x) << c.t;
    EXPECT_FLOAT_EQ(v.y, c.expected.y) << c.t;
    EXPECT_FLOAT_EQ(v.z, c.expected.z) << c.t;
  }
  ASSERT_EQ(a.realChannels.count, 1);
  const AnimChan &rc = a.realChannels.ch[0].nodeAnim[0];
  // The real track uses the same cubic on one float: 5 + s + 2s² + 3s³ at s = 0.5.
  EXPECT_FLOAT_EQ(rc.sampleReal(5), 5 + 0.5f + 0.5f + 0.375f);
  EXPECT_FLOAT_EQ(rc.sampleReal(10), 9.f);
  // A channel with no keys samples to zero.
  EXPECT_FLOAT_EQ(AnimChan().samplePoint3(3).x, 0.f);
}

TEST(AnimData, SegmentsSpanningTheWholeTimeRange)
{
  const AnimKeyReal keys[2] = {{0, 1, 0, 0}, {1, 0, 0, 0}};
  const int32_t times[2] = {INT32_MIN, INT32_MAX};
  AnimChan a;
  a.keys = keys;
  a.keyTimes = times;
  a.numKeys = 2;
  // The span from INT32_MIN to INT32_MAX does not fit in int32, yet t = 0 must still give s close
  // to 0.5 and value 0.5. At the first key the value is its p, 0.
  EXPECT_NEAR(a.sampleReal(0), 0.5f, 1e-6f);
  EXPECT_NEAR(a.sampleReal(INT32_MAX - 1), 1.f, 1e-6f);
  EXPECT_EQ(a.sampleReal(INT32_MIN), 0.f);
}

TEST(AnimData, RotationsUseSquadBetweenKeys)
{
  AnimData a;
  ASSERT_TRUE(load_bytes(a, write_anim_v200(sample_spec(false))));
  const AnimChan &ch = a.rot.nodeAnim[0]; // angles 0, 0.3, 0.6, 0.9 about z at 0, 10, 20, 30
  Quat k = ch.sampleQuat(20);
  // At key time 20 the sample is the key itself: angle 0.6 about z gives z = sin(0.3).
  EXPECT_FLOAT_EQ(k.z, sinf(0.3f));
  // every quaternion of a key is its value: halfway, slerp(keys) turns 0.45, slerp(a, b) of
  // the first key 0.3, and the blend at 2s(1 - s) = 0.5 lies between them
  Quat m = ch.sampleQuat(15);
  float ang = 2.f * atan2f(m.z, m.w);
  EXPECT_NEAR(ang, 0.375f, 2e-3f);
  EXPECT_NEAR(m.x * m.x + m.y * m.y + m.z * m.z + m.w * m.w, 1.f, 1e-5f);
  // An empty channel gives the identity quaternion.
  Quat id = AnimChan().sampleQuat(0);
  EXPECT_EQ(id.w, 1.f);
}

class AnimDataCacheTest : public ::testing::Test
{
protected:
  iotest::TempDir dir;
  // Clears the process-wide cache so one test's entries do not reach the next.
  void TearDown() override { clear_anim_data_cache(); }
  std::string write(const std::string &name, const std::vector<uint8_t> &bytes)
  {
    iotest::write_file(dir / name, bytes.data(), bytes.size());
    return dir / name;
  }
};

TEST_F(AnimDataCacheTest, RequestsInAnyCaseShareOneObject)
{
  std::string path = write("walk.a2d", write_anim_v200(sample_spec(false)));
  AnimData *a = get_anim_data(path.c_str());
  ASSERT_NE(a, nullptr);
  // The same file named in upper case resolves to the cached object.
  std::string upper = dir.path.string() + "/WALK.A2D";
  AnimData *b = get_anim_data(upper.c_str());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->getRefCount(), 3); // the cache's and two callers'
  a->delRef();
  b->delRef();
  // A missing file gives null.
  EXPECT_EQ(get_anim_data((dir / "none.a2d").c_str()), nullptr);
}

TEST_F(AnimDataCacheTest, AFileThatFailsToLoadStaysCachedEmpty)
{
  std::vector<uint8_t> bad = write_anim_v200(sample_spec(false));
  // Byte 4 lies in the version field, so the load fails, yet the empty object stays cached and is
  // returned again.
  bad[4] = 0x77;
  std::string path = write("bad.a2d", bad);
  AnimData *a = get_anim_data(path.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->pos.nodeNum, 0);
  AnimData *again = get_anim_data(path.c_str());
  EXPECT_EQ(again, a);
  a->delRef();
  again->delRef();
}

TEST_F(AnimDataCacheTest, NodeRestrictedCopiesShareTheSourceData)
{
  std::string path = write("run.a2d", write_anim_v200(sample_spec(true)));
  NameMap knee;
  knee.addNameId("knee");
  knee.addNameId("origin_lin_vel_node_name");
  AnimData *copy = make_anim_data_for_nodes(path.c_str(), knee);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->source, nullptr);
  EXPECT_EQ(copy->source->getRefCount(), 2); // the cache's and the copy's
  EXPECT_EQ(copy->data, copy->source->data);
  EXPECT_EQ(copy->labels, copy->source->labels);
  ASSERT_EQ(copy->pos.nodeNum, 1);
  EXPECT_STREQ(copy->pos.nodeName[0], "knee");
  // knee is node 1 of the source's pos channel, and the copy points at that same key data.
  EXPECT_EQ(copy->pos.nodeAnim[0].keys, copy->source->pos.nodeAnim[1].keys);
  // Only nodes named in the map are kept. scale has no knee track, and the origin linear velocity
  // survives because its node name was added, unlike the angular one.
  EXPECT_EQ(copy->scale.nodeNum, 0);
  EXPECT_EQ(copy->originLinVel.numKeys, 2);
  EXPECT_EQ(copy->originAngVel.numKeys, 0);
  std::vector<uint8_t> again = write_anim_v200(sample_spec(false));
  // A node-restricted copy refuses to load new data.
  EXPECT_FALSE(load_bytes(*copy, again));

  NameMap nothing;
  nothing.addNameId("tail");
  // Built directly with a map that matches nothing, the copy keeps the source's channel count with
  // zero nodes, and labels still come from the source.
  AnimData *empty = new AnimData(copy->source, nothing);
  empty->addRef();
  EXPECT_EQ(empty->point3Channels.count, copy->source->point3Channels.count);
  EXPECT_EQ(empty->point3Channels.ch[0].nodeNum, 0);
  EXPECT_EQ(empty->getLabelTime("jump"), 12);
  empty->delRef();
  copy->delRef();
  EXPECT_EQ(make_anim_data_for_nodes((dir / "none.a2d").c_str(), knee), nullptr);
}
} // namespace
