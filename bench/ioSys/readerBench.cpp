// Throughput of FastSeqReader and ZlibLoadCB against a plain read() loop and a direct
// zlib inflate of the same 64 MiB file. The summary at the end prints the ratios.
//
// The file lives in OSTREL_BENCH_DIR (default: the system's temporary folder). The
// sequential reader reads without system buffering, so it is compared with both a
// buffered read() loop (file in the page cache) and an O_DIRECT read() loop.
#include <benchmark/benchmark.h>
#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_memIo.h>
#include <ioSys/ost_zlibIo.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace
{
constexpr int FILE_SIZE = 64 << 20;
constexpr int PIECE = 64 << 10;

std::string raw_name, packed_name;
int packed_size = 0;

void make_files()
{
  const char *dir = getenv("OSTREL_BENCH_DIR");
  std::string base = dir ? dir : std::filesystem::temp_directory_path().string();
  raw_name = base + "/ostrel_bench_read.bin";
  packed_name = base + "/ostrel_bench_read.z";

  std::vector<uint8_t> data(FILE_SIZE);
  uint32_t x = 1;
  for (int i = 0; i < FILE_SIZE; i += 4)
  {
    x = x * 1103515245u + 12345u;
    uint32_t w = (x >> 16) & 1 ? x : uint32_t(i / 64); // half noise, half compressible
    memcpy(&data[i], &w, 4);
  }
  uLongf len = compressBound(FILE_SIZE);
  std::vector<uint8_t> packed(len);
  compress2(packed.data(), &len, data.data(), FILE_SIZE, 6);
  packed_size = (int)len;
  FILE *f = fopen(raw_name.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  f = fopen(packed_name.c_str(), "wb");
  fwrite(packed.data(), 1, len, f);
  fclose(f);
}

void *aligned_buffer(size_t size)
{
  void *p = nullptr;
  if (posix_memalign(&p, 4096, size) != 0)
    abort();
  return p;
}

void BM_PlainRead(benchmark::State &state)
{
  bool direct = state.range(0) != 0;
  void *buf = aligned_buffer(PIECE);
  for (auto _ : state)
  {
    int fd = open(raw_name.c_str(), O_RDONLY | (direct ? O_DIRECT : 0));
    if (fd < 0)
      fd = open(raw_name.c_str(), O_RDONLY);
    long total = 0;
    for (ssize_t n; (n = read(fd, buf, PIECE)) > 0;)
      total += n;
    close(fd);
    benchmark::DoNotOptimize(total);
  }
  free(buf);
  state.SetBytesProcessed(int64_t(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->ArgNames({"direct"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FastSeqReader(benchmark::State &state)
{
  std::vector<char> buf(PIECE);
  for (auto _ : state)
  {
    FastSeqFileReader rd;
    if (!rd.open(raw_name.c_str()))
    {
      state.SkipWithError("open failed");
      return;
    }
    long total = 0;
    for (int n; (n = rd.tryRead(buf.data(), PIECE)) > 0;)
      total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_FastSeqReader)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader against a plain read() loop with 1 MiB buffers over a 256 MiB file on tmpfs,
// in one run; CPU time is the whole process's (the reads run on worker threads).
constexpr int SHM_SIZE = 256 << 20;
constexpr int SHM_PIECE = 1 << 20;
std::string shm_name;

void make_shm_file()
{
  shm_name = std::string(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/ostrel_bench_seq_" +
             std::to_string(getpid()) + ".bin";
  std::vector<uint8_t> piece(SHM_PIECE);
  uint32_t x = 7;
  FILE *f = fopen(shm_name.c_str(), "wb");
  for (int done = 0; done < SHM_SIZE; done += SHM_PIECE)
  {
    for (int i = 0; i < SHM_PIECE; i += 4)
    {
      x = x * 1103515245u + 12345u;
      memcpy(&piece[i], &x, 4);
    }
    fwrite(piece.data(), 1, piece.size(), f);
  }
  fclose(f);
}

void BM_PlainRead1MiB(benchmark::State &state)
{
  void *buf = aligned_buffer(SHM_PIECE);
  for (auto _ : state)
  {
    int fd = open(shm_name.c_str(), O_RDONLY);
    long total = 0;
    for (ssize_t n; (n = read(fd, buf, SHM_PIECE)) > 0;)
      total += n;
    close(fd);
    if (total != SHM_SIZE)
      state.SkipWithError("short read");
    benchmark::DoNotOptimize(total);
  }
  free(buf);
  state.SetBytesProcessed(int64_t(state.iterations()) * SHM_SIZE);
}
BENCHMARK(BM_PlainRead1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_FastSeqReader1MiB(benchmark::State &state)
{
  void *buf = aligned_buffer(SHM_PIECE);
  for (auto _ : state)
  {
    FastSeqFileReader rd;
    if (!rd.open(shm_name.c_str()))
    {
      state.SkipWithError("open failed");
      break;
    }
    long total = 0;
    for (int n; (n = rd.tryRead(buf, SHM_PIECE)) > 0;)
      total += n;
    if (total != SHM_SIZE)
      state.SkipWithError("short read");
    benchmark::DoNotOptimize(total);
  }
  free(buf);
  state.SetBytesProcessed(int64_t(state.iterations()) * SHM_SIZE);
}
BENCHMARK(BM_FastSeqReader1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Inflates the packed file read with read() in 16 KiB pieces, as ZlibLoadCB takes them.
void BM_DirectInflate(benchmark::State &state)
{
  std::vector<unsigned char> in(16384), out(PIECE);
  for (auto _ : state)
  {
    int fd = open(packed_name.c_str(), O_RDONLY);
    z_stream z = {};
    inflateInit(&z);
    long total = 0;
    for (int err = Z_OK; err != Z_STREAM_END;)
    {
      if (!z.avail_in)
      {
        ssize_t n = read(fd, in.data(), in.size());
        if (n <= 0)
          break;
        z.next_in = in.data();
        z.avail_in = (uInt)n;
      }
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      err = inflate(&z, Z_SYNC_FLUSH);
      total += out.size() - z.avail_out;
    }
    inflateEnd(&z);
    close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_DirectInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibLoadCB(benchmark::State &state)
{
  std::vector<char> buf(PIECE);
  for (auto _ : state)
  {
    FastSeqFileReader rd;
    if (!rd.open(packed_name.c_str()))
    {
      state.SkipWithError("open failed");
      return;
    }
    ZlibLoadCB z(rd, packed_size);
    long total = 0;
    for (int n; (n = z.tryRead(buf.data(), PIECE)) > 0;)
      total += n;
    z.close();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_ZlibLoadCB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same inflation over a source already in memory: the stream's own cost.
void BM_ZlibLoadCBFromMemory(benchmark::State &state)
{
  std::vector<char> packed(packed_size), buf(PIECE);
  FILE *f = fopen(packed_name.c_str(), "rb");
  if (!f || fread(packed.data(), 1, packed.size(), f) != packed.size())
    abort();
  fclose(f);
  for (auto _ : state)
  {
    InPlaceMemLoadCB mem(packed.data(), packed_size);
    ZlibLoadCB z(mem, packed_size);
    long total = 0;
    for (int n; (n = z.tryRead(buf.data(), PIECE)) > 0;)
      total += n;
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_ZlibLoadCBFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output as usual, plus the ratios once every run is known.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
  std::map<std::string, double> rate, cpu;

  void ReportRuns(const std::vector<Run> &runs) override
  {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
      {
        auto it = r.counters.find("bytes_per_second");
        if (it != r.counters.end())
        {
          std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
          rate[name] = it->second;
          cpu[name] = r.GetAdjustedCPUTime();
        }
      }
    ConsoleReporter::ReportRuns(runs);
  }

  void printCpu(const char *what, const std::string &a, const std::string &b)
  {
    if (cpu.count(a) && cpu.count(b) && cpu[b] > 0)
      printf("%-48s %6.3f  (%.1f vs %.1f ms per pass)\n", what, cpu[a] / cpu[b], cpu[a], cpu[b]);
  }

  void printRatio(const char *what, const std::string &a, const std::string &b)
  {
    if (rate.count(a) && rate.count(b) && rate[b] > 0)
      printf("%-48s %6.3f  (%.0f vs %.0f MiB/s)\n", what, rate[a] / rate[b], rate[a] / 1048576, rate[b] / 1048576);
  }
};
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  init_case_tables();
  add_base_path("");
  make_files();
  make_shm_file();
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  printf("\nthroughput ratios (1.0 = same speed):\n");
  rep.printRatio("FastSeqReader / buffered read()", "BM_FastSeqReader", "BM_PlainRead/direct:0");
  rep.printRatio("FastSeqReader / O_DIRECT read()", "BM_FastSeqReader", "BM_PlainRead/direct:1");
  rep.printRatio("FastSeqReader / read() 1 MiB, 256 MiB on tmpfs", "BM_FastSeqReader1MiB", "BM_PlainRead1MiB");
  printf("\nprocess CPU time ratios (1.0 = same CPU):\n");
  rep.printCpu("FastSeqReader / read() 1 MiB, 256 MiB on tmpfs", "BM_FastSeqReader1MiB", "BM_PlainRead1MiB");
  printf("\n");
  rep.printRatio("ZlibLoadCB over FastSeqReader / direct inflate", "BM_ZlibLoadCB", "BM_DirectInflate");
  rep.printRatio("ZlibLoadCB over memory / direct inflate", "BM_ZlibLoadCBFromMemory", "BM_DirectInflate");
  remove(raw_name.c_str());
  remove(shm_name.c_str());
  remove(packed_name.c_str());
  benchmark::Shutdown();
  return 0;
}
