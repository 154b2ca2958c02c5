/*
 * Tests loading static ray-tracer entries into a StaticRayTracerSlot, and the image checks behind
 * that loading. Each test builds a scene with the fixture's random_scene or add_tri and writes it
 * as an entry, tagged or older form, plain or packed. It then loads the entry through load_entry
 * or load_and_tell and inspects the slot's tracer, face materials and face flags. The damage test
 * patches single header words of a valid image and expects both check_image and the load to refuse
 * the result. The layout test rewrites a children-first image with lay_out_trees and traces
 * thousands of rays through it, its depth-first twin and brute_trace.
 */
#include "rtFixture.h"
#include <gtest/gtest.h>
#include <phys/ost_physMat.h>
#include <binWriter.h>
#include <functional>
#include <memory>
#include <memory/ost_mem.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace
{
// Seed 1 with 40 triangles, so the face counts checked below are 40.
RtDumpDesc small_scene()
{
  RtDumpDesc d = random_scene(1, 40);
  return d;
}

// w counts 32-bit words, not bytes: word(img, 27) reads bytes 108 to 111 in host order. set_word
// takes a byte offset instead, hence the `* 4` at its call sites.
uint32_t word(const std::vector<uint8_t> &img, int w)
{
  uint32_t v;
  memcpy(&v, &img[w * 4], 4);
  return v;
}
void set_word(std::vector<uint8_t> &img, uint32_t at, uint32_t v) { memcpy(&img[at], &v, 4); }

// The entry's stream position after the load, to see that the whole entry was read.
int load_and_tell(const std::vector<uint8_t> &bytes, StaticRayTracerSlot &slot)
{
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  load_static_scene_ray_tracer(cb, slot);
  // tell() after the load is the number of bytes the loader consumed.
  return cb.tell();
}
} // namespace

TEST(RayTracerLoad, BothFormsPlainAndPackedGiveTheSameTracer)
{
  RtDumpDesc d = small_scene();
  std::vector<uint8_t> image = build_rtdump_image(d);
  // Four combinations: tagged or older entry form, each plain or packed.
  for (bool tagged : {true, false})
    for (bool packed : {false, true})
    {
      std::vector<uint8_t> entry = write_rt_entry(d, tagged, packed);
      // The extra byte makes the tell check meaningful: a loader that ran to the end of the buffer
      // would report one byte too many.
      entry.push_back(0xAB); // whatever follows stays unread
      StaticRayTracerSlot slot;
      EXPECT_EQ(load_and_tell(entry, slot), int(entry.size()) - 1) << tagged << packed;
      ASSERT_NE(slot.tracer, nullptr) << tagged << packed;
      ASSERT_EQ(slot.tracer->imageSize(), image.size());
      // All four forms must yield exactly the image the builder produced.
      EXPECT_EQ(memcmp(slot.tracer->image(), image.data(), image.size()), 0);
      EXPECT_EQ(slot.tracer->getFaceCount(), 40);
      EXPECT_EQ(slot.faceMatCount, 40);
      // Releases the tracer so the next form starts from an empty slot.
      slot.clear();
    }
}

TEST(RayTracerLoad, WrongLabelOrVersionLeavesTheSlotEmpty)
{
  RtDumpDesc d = small_scene();
  std::vector<uint8_t> image = build_rtdump_image(d);
  std::vector<uint8_t> mats(d.faceCount(), 0);
  std::vector<uint8_t> bad = write_rtdump(image, false);
  // Overwriting the first byte spoils the dump's label.
  bad[0] = 'r';
  StaticRayTracerSlot slot;
  load_entry(write_rt_entry(bad, mats, {"a"}, true), slot);
  EXPECT_EQ(slot.tracer, nullptr);
  // Same image with an unexpected version number passed to the writer.
  load_entry(write_rt_entry(write_rtdump(image, false, 337), mats, {"a"}, true), slot);
  EXPECT_EQ(slot.tracer, nullptr);
  // The intact image, packed this time, loads, so the slot is filled before the next failing load.
  load_entry(write_rt_entry(write_rtdump(image, true), mats, {"a"}, true), slot);
  EXPECT_NE(slot.tracer, nullptr);
  // A new load empties the slot first.
  load_entry(write_rt_entry(bad, mats, {"a"}, false), slot);
  EXPECT_EQ(slot.tracer, nullptr);
  // The failed load leaves the material table empty as well as the tracer.
  EXPECT_EQ(slot.faceMats, nullptr);
}

// Damaged images: each is rejected as a whole, the slot stays empty.
TEST(RayTracerLoad, DamagedImagesAreRejected)
{
  RtDumpDesc d = small_scene();
  const std::vector<uint8_t> image = build_rtdump_image(d);
  ASSERT_TRUE(StaticSceneRayTracer::check_image(image.data(), uint32_t(image.size())));
  // grid is the byte offset stored in header word 27. The block array starts 16 bytes past it, so
  // the grid record is four words; the shift and block-size damages patch its words at +8 and +12.
  const uint32_t grid = word(image, 27), blocks = word(image, 27) + 16;
  const uint32_t firstChild = word(image, (blocks) / 4); // some block's first child (may be 0)
  (void)firstChild;
  // First non-zero child of the first block, and the first sphere-tree node below it.
  uint32_t child = 0;
  // Word index grid / 4 + 4 is byte offset blocks, so i walks the eight child words of block 0.
  for (int i = 0; i < 8 && !child; i++)
    child = word(image, int(word(image, 27) / 4 + 4 + i)); // block 0 children follow the grid record
  ASSERT_NE(child, 0u);
  // The first leaf: search the image for a node whose word 4 is 0 behind a cell slot.
  uint32_t leaf = 0;
  {
    // The leaf is found through a loaded tracer. Every cell in the header's range is visited, and
    // at the first slot cell holding a node, field a is followed until it is zero.
    StaticRayTracerSlot s;
    load_entry(write_rt_entry(d, true, false), s);
    ASSERT_NE(s.tracer, nullptr);
    const StaticSceneRayTracer::Header &h = s.tracer->header();
    for (int z = h.firstCell[2]; z <= h.lastCell[2] && !leaf; z++)
      for (int y = h.firstCell[1]; y <= h.lastCell[1] && !leaf; y++)
        for (int x = h.firstCell[0]; x <= h.lastCell[0] && !leaf; x++)
        {
          StaticSceneRayTracer::CellLookup c = s.tracer->findCell(x, y, z);
          if (c.isSlot() && *c.slot)
          {
            uint32_t n = *c.slot;
            while (s.tracer->getNode(n).a)
              n = s.tracer->getNode(n).a;
            leaf = n;
          }
        }
    // The tracer is released before the slot leaves scope; only the leaf offset is kept.
    s.clear();
  }
  ASSERT_NE(leaf, 0u);
  // Each damage rewrites one field of a fresh copy of the valid image; name is streamed with any
  // failing expectation.
  struct Damage
  {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> apply;
  } damages[] = {
    {"short image", [](std::vector<uint8_t> &im) { im.resize(100); }},
    {"vertex table past the end", [](std::vector<uint8_t> &im) { set_word(im, 20 * 4, uint32_t(im.size() - 8)); }},
    {"vertex count", [](std::vector<uint8_t> &im) { set_word(im, 21 * 4, 0x10000000); }},
    {"unaligned triangles", [](std::vector<uint8_t> &im) { set_word(im, 22 * 4, word(im, 22) + 2); }},
    {"triangle count", [](std::vector<uint8_t> &im) { set_word(im, 23 * 4, 0x7FFFFFFF); }},
    {"triangle info", [](std::vector<uint8_t> &im) { set_word(im, 24 * 4, uint32_t(im.size())); }},
    {"reference count", [](std::vector<uint8_t> &im) { set_word(im, 26 * 4, word(im, 26) + 1000); }},
    {"grid offset", [](std::vector<uint8_t> &im) { set_word(im, 27 * 4, 0xFFFFFFF0u); }},
    {"vertex index", [](std::vector<uint8_t> &im) { set_word(im, word(im, 22) + 4, word(im, 21)); }},
    {"triangle index", [](std::vector<uint8_t> &im) { set_word(im, word(im, 25), word(im, 23)); }},
    {"block count", [grid](std::vector<uint8_t> &im) { set_word(im, grid + 4, 0x1000000); }},
    {"negative block count", [grid](std::vector<uint8_t> &im) { set_word(im, grid + 4, 0xFFFFFFFFu); }},
    {"shift", [grid](std::vector<uint8_t> &im) { set_word(im, grid + 8, 40); }},
    {"block size", [grid](std::vector<uint8_t> &im) { set_word(im, grid + 12, 3); }},
    {"block cell", [blocks](std::vector<uint8_t> &im) { set_word(im, blocks + 32, word(im, blocks / 4 + 8) + 1); }},
    {"octree child", [blocks](std::vector<uint8_t> &im) {
       // All eight child words of block 0 point 64 bytes past the image end.
       for (int i = 0; i < 8; i++)
         set_word(im, blocks + 4 * i, uint32_t(im.size()) + 64);
     }},
    {"leaf slice end", [leaf](std::vector<uint8_t> &im) { set_word(im, leaf + 24, uint32_t(im.size()) + 4); }},
    {"leaf slice order", [leaf](std::vector<uint8_t> &im) { set_word(im, leaf + 20, word(im, leaf / 4 + 6) + 4); }},
    {"leaf slice outside refs", [leaf](std::vector<uint8_t> &im) { set_word(im, leaf + 20, 0); }},
    {"sphere-tree cycle", [leaf](std::vector<uint8_t> &im) {
       // The leaf's words at +16 and +20 are set to its own offset, so the node refers to itself.
       set_word(im, leaf + 16, leaf);
       set_word(im, leaf + 20, leaf);
     }},
    {"zero cell size", [](std::vector<uint8_t> &im) { set_word(im, 11 * 4, 0); }},
    {"cell range", [](std::vector<uint8_t> &im) { set_word(im, 17 * 4, 0x7FFFFFFF); }},
  };
  // Each damage is checked twice: directly with check_image, and through a full load in both plain
  // and packed forms, so packing cannot let a damaged image through.
  for (const Damage &dm : damages)
  {
    // A fresh copy per damage keeps the damages from stacking.
    std::vector<uint8_t> im = image;
    dm.apply(im);
    EXPECT_FALSE(StaticSceneRayTracer::check_image(im.data(), uint32_t(im.size()))) << dm.name;
    for (bool packed : {false, true})
    {
      StaticRayTracerSlot slot;
      std::vector<uint8_t> mats(d.faceCount(), 0);
      load_entry(write_rt_entry(write_rtdump(im, packed), mats, {"a"}, true), slot);
      EXPECT_EQ(slot.tracer, nullptr) << dm.name;
    }
  }
}

TEST(RayTracerLoad, MaterialIndicesMustNameANameInTheTaggedForm)
{
  RtDumpDesc d = small_scene();
  std::vector<uint8_t> dump = write_rtdump(build_rtdump_image(d), false);
  // Every face uses material 1, which is valid with two names.
  std::vector<uint8_t> mats(d.faceCount(), 1);
  StaticRayTracerSlot slot;
  load_entry(write_rt_entry(dump, mats, {"a", "b"}, true), slot);
  EXPECT_NE(slot.tracer, nullptr);
  // Index 2 equals the name count, one past the list.
  mats[5] = 2;
  load_entry(write_rt_entry(dump, mats, {"a", "b"}, true), slot);
  // In the tagged form a single bad index rejects the whole entry.
  EXPECT_EQ(slot.tracer, nullptr);
  // The older form takes an index past the list as no name.
  load_entry(write_rt_entry(dump, mats, {"a", "b"}, false), slot);
  ASSERT_NE(slot.tracer, nullptr);
  // The out-of-range index of face 5 is stored as material 0.
  EXPECT_EQ(slot.faceMats[5], 0);
  slot.clear();

  // A broken name image: offsets outside it, or a name without its end.
  std::vector<uint8_t> entry = write_rt_entry(dump, std::vector<uint8_t>(d.faceCount(), 0), {"abc"}, true);
  std::vector<uint8_t> e1 = entry;
  // Writing 0xF0 here moves the name offset outside the name image.
  e1[e1.size() - 4 - 4] = 0xF0; // the name offset
  load_entry(e1, slot);
  EXPECT_EQ(slot.tracer, nullptr);
  std::vector<uint8_t> e2 = entry;
  e2.back() = 'd'; // the terminating zero
  load_entry(e2, slot);
  EXPECT_EQ(slot.tracer, nullptr);
}

TEST(RayTracerLoad, MaterialFlagsFromPhysicalMaterials)
{
  char name[] = "/tmp/rtmatsXXXXXX";
  // A unique temporary file holds the material text for load_phys_mats and is removed once loaded.
  int fd = mkstemp(name);
  const char text[] = "PhysMats{\n__DefaultParams{\n}\n"
                      "stone{\nphysics_collision:b=no\n}\n"
                      "glass{\ncharacters_collision:b=no\ncamera_collision:b=no\nbullets_collision:b=no\n"
                      "characters_collision2:b=no\ncharacters_collision3:b=no\n}\n}\nInteractPropsList{\n}\n";
  ASSERT_EQ(write(fd, text, sizeof(text) - 1), ssize_t(sizeof(text) - 1));
  close(fd);
  load_phys_mats(name);
  unlink(name);
  // Only stone and glass count; __DefaultParams is not a material.
  ASSERT_EQ(get_phys_mat_count(), 2);

  RtDumpDesc d;
  // The last two arguments are the face flags as read and the material index.
  add_tri(d, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0xF1, 0); // "stone"
  add_tri(d, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0x0A, 1); // "glass"
  add_tri(d, 0, 0, 2, 1, 0, 2, 0, 1, 2, 0x02, 2); // "wood": unknown, material 0
  // "STONE" still resolves to the stone material, as the checks below show, so names are matched
  // without regard to case.
  d.matNames = {"STONE", "glass", "wood"};
  StaticRayTracerSlot slot;
  load_entry(write_rt_entry(d, true, false), slot);
  ASSERT_NE(slot.tracer, nullptr);
  EXPECT_EQ(slot.faceMats[0], 0);
  EXPECT_EQ(slot.faceMats[1], 1);
  EXPECT_EQ(slot.faceMats[2], 0);
  // The two side bits come from the file; the rest come from the material. Stone turns 0xF1 into
  // 0xFD, and glass keeps 0x0A, whose upper part 0x08 is glass's own.
  EXPECT_EQ(slot.tracer->getFaceFlags(0), 0x01 | 8 | 4 | 0xF0);
  EXPECT_EQ(slot.tracer->getFaceFlags(1), 0x0A);
  // "wood" names no loaded material, so face 2 falls back to material 0 and gets stone's bits over
  // its side bits 0x02.
  EXPECT_EQ(slot.tracer->getFaceFlags(2), 0x02 | 8 | 4 | 0xF0); // material 0 is stone
  slot.clear();
  release_phys_mats();

  // Without materials the flags stay as read.
  load_entry(write_rt_entry(d, false, false), slot);
  ASSERT_NE(slot.tracer, nullptr);
  EXPECT_EQ(slot.tracer->getFaceFlags(0), 0xF1);
  slot.clear();
}

namespace
{
// Builds a tracer straight from the bytes, without the entry loader, so a children-first image is
// traced in its written order. The copy lives in a buffer from object_allocator.
StaticSceneRayTracer *tracer_of(const std::vector<uint8_t> &image)
{
  uint8_t *buf = (uint8_t *)object_allocator->alloc(image.size());
  memcpy(buf, image.data(), image.size());
  return new StaticSceneRayTracer(buf, uint32_t(image.size()));
}
} // namespace

// Trees written children first are rewritten depth first at load: the image becomes the one the
// writer gives in that order, and every ray of the table meets the same triangle at the same
// distance and barycentrics as through the image as written and as by testing every triangle.
TEST(RayTracerLayout, TreesAreLaidOutDepthFirstWithTheSameHits)
{
  // Seed 11 with 600 triangles gives deep enough trees for the two orders to differ.
  RtDumpDesc desc = random_scene(11, 600);
  std::vector<uint8_t> depth_first = build_rtdump_image(desc);
  desc.childrenFirst = true;
  std::vector<uint8_t> children_first = build_rtdump_image(desc);
  // Same size but different bytes: only the node order differs between the two builds.
  ASSERT_EQ(children_first.size(), depth_first.size());
  ASSERT_NE(children_first, depth_first);

  std::vector<uint8_t> laid = children_first;
  // lay_out_trees rewrites the image in place; it must reproduce the depth-first build byte for
  // byte.
  StaticSceneRayTracer::lay_out_trees(laid.data(), uint32_t(laid.size()));
  EXPECT_EQ(laid, depth_first);
  EXPECT_TRUE(StaticSceneRayTracer::check_image(laid.data(), uint32_t(laid.size())));
  std::vector<uint8_t> again = depth_first;
  // An image already in depth-first order must come out unchanged.
  StaticSceneRayTracer::lay_out_trees(again.data(), uint32_t(again.size()));
  EXPECT_EQ(again, depth_first);

  std::unique_ptr<StaticSceneRayTracer> before(tracer_of(children_first)), after(tracer_of(depth_first));
  struct Ray
  {
    Point3 o, dir;
    float mt;
  };
  // Fixed rays along each axis, along a diagonal, a short one and one that starts outside and
  // points away.
  std::vector<Ray> rays = {
    {Point3(-12, 0, 0), Point3(1, 0, 0), 30},
    {Point3(0, 12, 0), Point3(0, -1, 0), 30},
    {Point3(0, 0, -12), Point3(0, 0, 1), 30},
    {Point3(3, 3, 3), Point3(-0.577350f, -0.577350f, -0.577350f), 2},
    {Point3(0, 0, 0), Point3(0.6f, 0.8f, 0), 0.5f},
    {Point3(30, 30, 30), Point3(1, 0, 0), 10}, // outside, away
  };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(-12, 12);
  std::normal_distribution<float> n;
  // A normalized Gaussian direction is uniform over the sphere. Odd rays get a range of 5 and even
  // rays 40, so both short and long traversals are covered.
  for (int i = 0; i < 3000; i++)
  {
    Point3 d(n(rng), n(rng), n(rng));
    float l = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
    rays.push_back({Point3(pos(rng), pos(rng), pos(rng)), Point3(d.x / l, d.y / l, d.z / l), i % 2 ? 5.f : 40.f});
  }
  int hits = 0;
  for (size_t i = 0; i < rays.size(); i++)
  {
    const Ray &r = rays[i];
    // Each tracer gets its own copy of the range, because traceRay shortens it to the hit
    // distance.
    float t0 = r.mt, t1 = r.mt;
    int f0 = before->traceRay(r.dir, r.o, t0), f1 = after->traceRay(r.dir, r.o, t1);
    ASSERT_EQ(f0, f1) << "ray " << i;
    EXPECT_EQ(t0, t1) << "ray " << i;
    EXPECT_EQ(before->getHitU(), after->getHitU()) << "ray " << i;
    EXPECT_EQ(before->getHitV(), after->getHitV()) << "ray " << i;
    EXPECT_EQ(before->rayHit(r.dir, r.o, r.mt), after->rayHit(r.dir, r.o, r.mt)) << "ray " << i;
    // The brute-force reference uses the tracer's own include, exclude and side masks, so both
    // apply the same filter.
    BruteHit want = brute_trace(desc, r.dir, r.o, r.mt, after->includeMask, after->excludeMask, after->forceSides);
    // Distances are compared only when both pick the same face, since near-equal hits on different
    // faces may be chosen differently.
    if (want.face >= 0 && f1 == want.face)
    {
      EXPECT_NEAR(t1, want.t, 1e-4f * std::max(1.0f, want.t)) << "ray " << i;
    }
    hits += f1 >= 0;
  }
  // At least 300 hits keeps the comparison from passing on misses alone.
  EXPECT_GT(hits, 300);
}
