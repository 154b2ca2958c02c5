// Data load of a 50 MB GRP1 pack of 2,000 resources through a factory that reads each blob,
// against plain 64 KB read() calls over the same file (O_DIRECT, as the engine's reader reads
// unbuffered, and buffered from the page cache) and against the engine's reader alone.
//
// The pack lives in OSTREL_BENCH_DIR (default: the system's temporary folder).
#include "../common/timeRatio.h"
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_genIo.h>
#include <grp1Writer.h>
#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

namespace
{
constexpr int RES_COUNT = 2000;
constexpr int BLOB = 50 * 1000 * 1000 / RES_COUNT; // int32 size + data
constexpr int PIECE = 64 << 10;
const unsigned BLOB_CLASS = 0xB10B0001;

std::string pack_name;

// Reads each blob (int32 size, then the bytes) into one buffer; every resource is the same
// handle, dropped by freeUnusedResources.
class BlobFactory : public GameResourceFactory
{
public:
  std::vector<char> buf = std::vector<char>(BLOB);
  int64_t bytes = 0;
  bool held = false;

  unsigned getClassId() override { return BLOB_CLASS; }
  const char *getClassName() override { return "Blob"; }
  GameResource *getResource(int res_id) override
  {
    if (!held)
      load_game_resource_data(res_id);
    return (GameResource *)this;
  }
  void addRefResource(GameResource *) override {}
  void releaseResource(GameResource *) override {}
  void releaseResourceById(int) override {}
  bool freeUnusedResources() override
  {
    bool was = held;
    held = false;
    return was;
  }
  void loadResourceData(int, IGenLoad &cb) override
  {
    int n = cb.readInt();
    cb.read(buf.data(), n);
    bytes += n + 4;
  }
  void createResource(int, int, const int *, int) override { held = true; }
  void reset() override { held = false; }
} factory;

void make_pack()
{
  const char *dir = getenv("OSTREL_BENCH_DIR");
  std::string base = dir ? dir : std::filesystem::temp_directory_path().string();
  pack_name = base + "/ostrel_bench_pack.grp";
  Grp1PackBuilder b;
  uint32_t x = 1;
  for (int i = 0; i < RES_COUNT; i++)
  {
    std::vector<uint8_t> d(BLOB);
    int32_t n = BLOB - 4;
    memcpy(d.data(), &n, 4);
    for (int k = 4; k < BLOB; k += 4)
    {
      x = x * 1103515245u + 12345u;
      memcpy(&d[k], &x, 4 < BLOB - k ? 4 : BLOB - k);
    }
    b.add(BLOB_CLASS, "blob" + std::to_string(i), std::move(d));
  }
  save_bytes(pack_name, b.build());
}

void setup()
{
  init_case_tables();
  make_pack();
  add_game_resource_factory(&factory);
  load_game_res_pack(pack_name.c_str());
}

void teardown()
{
  term_game_res_system();
  remove(pack_name.c_str());
}

void BM_PackDataLoad(benchmark::State &state)
{
  for (auto _ : state)
  {
    release_game_resource(get_game_resource_by_name("blob0"));
    free_unused_game_resources();
  }
  state.SetBytesProcessed(factory.bytes);
}
BENCHMARK(BM_PackDataLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

void BM_PlainRead(benchmark::State &state)
{
  bool direct = state.range(0) != 0;
  void *buf = nullptr;
  if (posix_memalign(&buf, 4096, PIECE) != 0)
    abort();
  int64_t total = 0;
  for (auto _ : state)
  {
    int fd = open(pack_name.c_str(), O_RDONLY | (direct ? O_DIRECT : 0));
    if (fd < 0)
      fd = open(pack_name.c_str(), O_RDONLY);
    for (ssize_t n; (n = read(fd, buf, PIECE)) > 0;)
      total += n;
    close(fd);
  }
  free(buf);
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->ArgNames({"direct"})->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

// The engine's sequential reader alone, in 64 KB pieces: what the pack load reads through.
void BM_FastSeqReaderRead(benchmark::State &state)
{
  std::vector<char> buf(PIECE);
  int64_t total = 0;
  for (auto _ : state)
  {
    FastSeqFileReader rd;
    if (!rd.open(pack_name.c_str()))
    {
      state.SkipWithError("open failed");
      return;
    }
    for (int n; (n = rd.tryRead(buf.data(), PIECE)) > 0;)
      total += n;
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_FastSeqReaderRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
} // namespace

int main(int argc, char **argv)
{
  // the engine reads packs unbuffered: O_DIRECT reads are the like-for-like baseline
  return run_time_ratio_benchmarks(argc, argv, setup,
    {{"pack data load / O_DIRECT 64 KB read()", "BM_PackDataLoad", "BM_PlainRead/direct:1", 1.2},
      {"pack data load / FastSeqFileReader 64 KB reads", "BM_PackDataLoad", "BM_FastSeqReaderRead", 1.2},
      {"pack data load / buffered 64 KB read() (page cache)", "BM_PackDataLoad", "BM_PlainRead/direct:0", 1.2}},
    teardown);
}
