// Loading the launcher's data pack (1,000 deflated entries of 4 KB to 1 MB, about 50 MB) into
// FileManager against zlib's raw inflate of the same entries into preallocated buffers.
#include "../common/alternated.h"
#include <fileManager.h>
#include <ioSys/ost_files.h>
#include <zipWriter.h>
#include <stdlib.h>
#include <unistd.h>
#include <math.h>
#include <string>
#include <vector>
#include <zlib.h>
#include <algorithm>

namespace
{
// The loaded pack must hold exactly this many files, or a run is rejected.
const int ENTRY_COUNT = 1000;
const double TARGET_BYTES = 50.0 * 1024 * 1024;

// Text-like content: words from a small vocabulary, so deflate packs it about 3:1.
std::string make_content(size_t n, uint32_t seed)
{
  static const char *words[] = {"element", "onClick", "style", "div", "launcher", "addon", "0.25", "width",
    "height", "<span>", "</span>", "update", "server", "folder", "texture", "visibility", "hidden", "block"};
  std::string s;
  s.reserve(n + 16);
  // The seed is mixed before use, so neighbouring entries start far apart and seed 0 still gives a
  // nonzero state.
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < n)
  {
    x = x * 1103515245 + 12345;
    s += words[(x >> 16) % (sizeof(words) / sizeof(words[0]))];
    // A newline follows roughly one word in seven, a space otherwise.
    s += (x >> 8) % 7 ? ' ' : '\n';
    if ((x >> 4) % 13 == 0)
      s += std::to_string(x % 100000);
  }
  // Trims the last word's overshoot, so the content is exactly n bytes.
  s.resize(n);
  return s;
}

// Sizes from 4 KB to 1 MB, skewed towards small ones so that the total is about 50 MB.
std::vector<size_t> entry_sizes()
{
  std::vector<size_t> sizes(ENTRY_COUNT);
  // Raises the exponent in steps of 0.05 until the sizes total at most 50 MiB; if none fits below
  // 20, the last try is kept.
  for (double p = 1.0; p < 20; p += 0.05)
  {
    double total = 0;
    for (int i = 0; i < ENTRY_COUNT; i++)
    {
      // 7919 is coprime to 1000, so u takes each of the 1000 evenly spaced points once, in
      // scrambled order.
      double u = ((i * 7919) % ENTRY_COUNT + 0.5) / ENTRY_COUNT;
      // u^p lies in (0,1), giving 4 KiB up to nearly 1 MiB; for example u=0.5, p=1 gives 4096*16 =
      // 65536. Larger p pulls sizes down.
      sizes[i] = size_t(4096 * pow(256.0, pow(u, p)));
      total += sizes[i];
    }
    if (total <= TARGET_BYTES)
      break;
  }
  return sizes;
}

struct PackFixture
{
  std::string dir;
  std::vector<uint8_t> archive;
  std::vector<std::vector<uint8_t>> compressed;
  std::vector<std::vector<uint8_t>> out;
  size_t total = 0;

  PackFixture()
  {
    char tmpl[] = "/tmp/ostrel_pack_bench_XXXXXX";
    // mkdtemp rewrites tmpl in place; dir keeps a copy of the created path.
    dir = mkdtemp(tmpl);
    ZipWriter zip;
    std::vector<size_t> sizes = entry_sizes();
    for (int i = 0; i < ENTRY_COUNT; i++)
    {
      zip.add("pages/entry" + std::to_string(i) + ".html", make_content(sizes[i], i));
      total += sizes[i];
    }
    zip.write((dir + "/launcher.dat").c_str());
    for (ZipWriterEntry &e : zip.entries)
    {
      // The same deflate stream the archive holds, for the reference.
      ZipWriter one;
      one.entries.push_back(e);
      std::vector<uint8_t> bytes = one.build();
      size_t name_len = e.name.size();
      // Reads the little-endian compressed size at offset 18 of the local file header. Data is
      // taken to start after the 30-byte header and the name, with no extra field.
      uint32_t comp = bytes[18] | bytes[19] << 8 | bytes[20] << 16 | uint32_t(bytes[21]) << 24;
      compressed.emplace_back(bytes.begin() + 30 + name_len, bytes.begin() + 30 + name_len + comp);
      // Output buffers are sized to each entry's uncompressed length, so inflateAll never
      // allocates.
      out.emplace_back(e.data.size());
    }
  }
  ~PackFixture()
  {
    unlink((dir + "/launcher.dat").c_str());
    rmdir(dir.c_str());
  }

  void inflateAll()
  {
    for (size_t i = 0; i < compressed.size(); i++)
    {
      z_stream zs = {};
      // Negative window bits select raw deflate, with no zlib header, as zip entries store it.
      inflateInit2(&zs, -MAX_WBITS);
      zs.next_in = compressed[i].data();
      zs.avail_in = (uInt)compressed[i].size();
      zs.next_out = out[i].data();
      zs.avail_out = (uInt)out[i].size();
      // With an exact-size output buffer, one Z_FINISH call must reach the stream end.
      if (inflate(&zs, Z_FINISH) != Z_STREAM_END)
        abort();
      inflateEnd(&zs);
    }
  }
};

PackFixture *fixture;

// Alternated rounds where only the load is timed: the pack is dropped after each subject round,
// untimed, as the launcher drops it once at exit.
AlternatedRatio time_load_alternated(int rounds)
{
  std::vector<double> s, r;
  // Only the constructor is timed; the entry count check and the delete fall outside.
  auto load = [&] {
    double t0 = clock_us(false);
    FileManager *fm = new FileManager;
    s.push_back(clock_us(false) - t0);
    if (fm->files.size() != ENTRY_COUNT)
      abort();
    delete fm;
  };
  auto inflate = [&] {
    double t0 = clock_us(false);
    fixture->inflateAll();
    r.push_back(clock_us(false) - t0);
  };
  // Odd rounds swap the order, so neither side always runs first.
  for (int i = 0; i < rounds; i++)
    if (i & 1)
      inflate(), load();
    else
      load(), inflate();
  std::sort(s.begin(), s.end());
  std::sort(r.begin(), r.end());
  // Upper median for even counts; returns the ratio of medians, the ratio of fastest runs, then
  // both medians.
  double ms = s[s.size() / 2], mr = r[r.size() / 2];
  return {ms / mr, s[0] / r[0], ms, mr};
}

void BM_FileManagerLoad(benchmark::State &state)
{
  for (auto _ : state)
  {
    FileManager fm;
    if (fm.files.size() != ENTRY_COUNT)
      state.SkipWithError("pack not loaded");
  }
  // Counts uncompressed bytes, the same figure for both benchmarks.
  state.SetBytesProcessed(int64_t(state.iterations()) * fixture->total);
}
BENCHMARK(BM_FileManagerLoad)->Unit(benchmark::kMillisecond);

void BM_RawInflate(benchmark::State &state)
{
  for (auto _ : state)
    fixture->inflateAll();
  state.SetBytesProcessed(int64_t(state.iterations()) * fixture->total);
}
BENCHMARK(BM_RawInflate)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  init_case_tables();
  add_base_path("");
  fixture = new PackFixture;
  // The working folder holds launcher.dat while FileManager is constructed.
  if (chdir(fixture->dir.c_str()) != 0)
    return 1;
  printf("pack: %d entries, %.1f MB of data\n", ENTRY_COUNT, fixture->total / 1048576.0);
  benchmark::RunSpecifiedBenchmarks();
  const int runs = 5, rounds = 7;
  std::vector<double> medians;
  AlternatedRatio last{};
  // One untimed inflate and one load warm caches before the timed rounds.
  fixture->inflateAll();
  delete new FileManager;
  for (int k = 0; k < runs; k++)
  {
    last = time_load_alternated(rounds);
    medians.push_back(last.median);
  }
  std::sort(medians.begin(), medians.end());
  printf("  runs:");
  for (double m : medians)
    printf(" %.3f", m);
  printf("\n");
  // Keeps the last run's other fields but reports the median of the five run medians, checked
  // against 1.25.
  last.median = medians[medians.size() / 2];
  bool ok = print_alternated("FileManager load of the pack / raw inflate of its entries", last, 1.25, rounds);
  delete fixture;
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
