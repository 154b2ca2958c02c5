// isVisible over 10 000 objects in and around the view, with 16 active occluders against the
// same loop with occluders off: once on the eight-lane box test (processors with AVX2), once on
// the general four-lane one that every processor takes otherwise. The ratios come from the loops
// alternated round by round (medians).
#include "../common/alternated.h"
#include <ioSys/ost_memIo.h>
#include <occlWriter.h>
#include <scene/ost_occluders.h>
#include <scene/ost_visibility.h>
#include <math.h>
#include <stdlib.h>
#include <vector>

namespace
{
const int OBJECTS = 10000;
VisibilityChecker *vc;
std::vector<BBox3> boxes;
std::vector<BSphere3> spheres;
std::vector<int> hints;

void setup()
{
  // A 4 x 4 grid of quads across the view at z = 30.
  std::vector<OcclOccluder> list;
  for (int i = 0; i < 16; i++)
  {
    float x = -20 + 10 * (i % 4), y = -20 + 10 * (i / 4);
    const float c[4][3] = {{x, y, 30}, {x + 8, y, 30}, {x, y + 8, 30}, {x + 8, y + 8, 30}};
    list.push_back(occl_quad_occluder(c, 64));
  }
  std::vector<uint8_t> chunk = write_occl_chunk(list);
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  cb.beginTaggedBlock();
  cb.readInt();
  load_occluders(cb);

  vc = new VisibilityChecker;
  vc->rangeScale = 100;
  vc->viewPos = Point3(0, 0, 0);
  TMatrix4 vp = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.0001f, 1}, {0, 0, -0.10001f, 0}}};
  vc->frustum.construct(vp);
  occluder_set->prepareForView(vc->viewPos, vc->frustum, 1);
  if (occluder_set->activeCount != 16)
  {
    fprintf(stderr, "expected 16 active occluders, got %d\n", occluder_set->activeCount);
    exit(1);
  }

  srand(7);
  auto rnd = [] { return float(rand()) / RAND_MAX; };
  for (int i = 0; i < OBJECTS; i++)
  {
    float z = -20 + 140 * rnd();
    float half = 0.25f + rnd();
    Point3 c((rnd() * 2 - 1) * (fabsf(z) + 5), (rnd() * 2 - 1) * (fabsf(z) + 5), z);
    BBox3 b;
    b.lim[0] = Point3(c.x - half, c.y - half, c.z - half);
    b.lim[1] = Point3(c.x + half, c.y + half, c.z + half);
    boxes.push_back(b);
    spheres.push_back(BSphere3(c, half * 1.7320508f));
  }
  hints.assign(OBJECTS, -1);
}

int visible_count(bool occluders)
{
  vc->useOccluders = occluders;
  int visible = 0;
  for (int i = 0; i < OBJECTS; i++)
    visible += vc->isVisible(spheres[i], boxes[i], &hints[i], 10) != 0;
  return visible;
}

// lanes: 1 the eight-lane test (where the processor has it), 0 the general four-lane one
void run(benchmark::State &state, bool occluders)
{
  const bool saved = OccluderSet::wideLanes;
  OccluderSet::wideLanes = saved && state.range(0);
  for (auto _ : state)
    benchmark::DoNotOptimize(visible_count(occluders));
  OccluderSet::wideLanes = saved;
}

void BM_IsVisibleOccluders(benchmark::State &state) { run(state, true); }
void BM_IsVisibleNoOccluders(benchmark::State &state) { run(state, false); }
BENCHMARK(BM_IsVisibleOccluders)->Arg(1)->Arg(0);
BENCHMARK(BM_IsVisibleNoOccluders)->Arg(1);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  setup();
  benchmark::RunSpecifiedBenchmarks();
  const bool wide = OccluderSet::wideLanes;
  printf("\nalternated rounds (5 runs of 41 rounds, processor time):\n");
  if (!wide)
    printf("(no AVX2 here: both lines take the general four-lane test)\n");
  OccluderSet::wideLanes = false;
  const int general = visible_count(true);
  OccluderSet::wideLanes = wide;
  if (visible_count(true) != general)
    printf("the two lane sets disagree\n");
  for (bool lanes : {true, false})
  {
    OccluderSet::wideLanes = wide && lanes;
    report_alternated(lanes ? "isVisible, 16 occluders / occluders off, eight lanes"
                            : "isVisible, 16 occluders / occluders off, general four lanes",
      5, 41, 4.0, [] { benchmark::DoNotOptimize(visible_count(true)); },
      [] { benchmark::DoNotOptimize(visible_count(false)); });
  }
  OccluderSet::wideLanes = wide;
  benchmark::Shutdown();
  return 0;
}
