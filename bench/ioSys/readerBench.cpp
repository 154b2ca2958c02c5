// Throughput of FastSeqReader and ZlibLoadCB against plain read() loops and a direct zlib
// inflate. The summary at the end prints the ratios.
//
// The sequential reader is measured over a 64 MiB file on tmpfs (/dev/shm) with the read size
// and the alignment of the destination as arguments (alignment: the destination's distance from
// a 4096-byte boundary; 16 is ordinary heap memory, 0 page-aligned memory). Its references are
// read() loops of the same sizes into the same memory, on a descriptor opened plainly and on one
// opened with O_DIRECT as the reader opens its file. CPU time is the whole process's: the reader
// may read on worker threads. After the Google Benchmark runs, every case runs again in rounds
// that alternate the reader and both references, and the medians of those rounds give the ratios.
//
// The zlib file lives in OSTREL_BENCH_DIR (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <ioSys/ost_fastSeqRead.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_memIo.h>
#include <ioSys/ost_zlibIo.h>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace
{
constexpr int FILE_SIZE = 64 << 20;
constexpr int PIECE = 64 << 10;

std::string raw_name, packed_name, shm_name;
int packed_size = 0;

std::vector<uint8_t> make_data()
{
  std::vector<uint8_t> data(FILE_SIZE);
  uint32_t x = 1;
  for (int i = 0; i < FILE_SIZE; i += 4)
  {
    x = x * 1103515245u + 12345u;
    uint32_t w = (x >> 16) & 1 ? x : uint32_t(i / 64); // half noise, half compressible
    memcpy(&data[i], &w, 4);
  }
  return data;
}

void save(const std::string &name, const void *p, size_t n)
{
  FILE *f = fopen(name.c_str(), "wb");
  if (!f || fwrite(p, 1, n, f) != n)
    abort();
  fclose(f);
}

void make_files()
{
  const char *dir = getenv("OSTREL_BENCH_DIR");
  std::string base = dir ? dir : std::filesystem::temp_directory_path().string();
  raw_name = base + "/ostrel_bench_read.bin";
  packed_name = base + "/ostrel_bench_read.z";
  shm_name = std::string(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + "/ostrel_bench_seq_" +
             std::to_string(getpid()) + ".bin";

  std::vector<uint8_t> data = make_data();
  uLongf len = compressBound(FILE_SIZE);
  std::vector<uint8_t> packed(len);
  compress2(packed.data(), &len, data.data(), FILE_SIZE, 6);
  packed_size = (int)len;
  save(raw_name, data.data(), data.size());
  save(packed_name, packed.data(), len);
  save(shm_name, data.data(), data.size());
}

// Destination memory: size bytes at align past a 4096-byte boundary.
struct Dest
{
  void *mem = nullptr;
  char *p = nullptr;
  Dest(int size, int align)
  {
    if (posix_memalign(&mem, 4096, (size_t)size + 4096) != 0)
      abort();
    p = (char *)mem + align;
    memset(p, 1, size);
  }
  ~Dest() { free(mem); }
};

enum Subject
{
  READER,
  PLAIN_READ,
  DIRECT_READ,
};
const char *const subject_names[] = {"FastSeqReader", "read()", "O_DIRECT read()"};

// One pass over the tmpfs file in pieces of `size`: the bytes read, -1 when the subject cannot
// read into that memory (O_DIRECT refusing the alignment).
long one_pass(Subject s, char *dest, int size)
{
  long total = 0;
  if (s == READER)
  {
    FastSeqFileReader rd;
    if (!rd.open(shm_name.c_str()))
      return -1;
    for (int n; (n = rd.tryRead(dest, size)) > 0;)
      total += n;
    return total;
  }
  int fd = open(shm_name.c_str(), O_RDONLY | (s == DIRECT_READ ? O_DIRECT : 0));
  if (fd < 0)
    return -1;
  ssize_t n;
  while ((n = read(fd, dest, size)) > 0)
    total += n;
  close(fd);
  return n < 0 ? -1 : total;
}

void BM_SeqRead(benchmark::State &state, Subject s)
{
  int size = (int)state.range(0), align = (int)state.range(1);
  Dest d(size, align);
  for (auto _ : state)
  {
    long total = one_pass(s, d.p, size);
    if (total != FILE_SIZE)
    {
      state.SkipWithError(total < 0 ? "refused" : "short read");
      break;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * FILE_SIZE);
}

void seq_args(benchmark::internal::Benchmark *b)
{
  b->ArgNames({"size", "align"});
  for (int size : {16 << 10, 64 << 10, 1 << 20})
    for (int align : {16, 0})
      b->Args({size, align});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}
BENCHMARK_CAPTURE(BM_SeqRead, reader, READER)->Apply(seq_args);
BENCHMARK_CAPTURE(BM_SeqRead, read, PLAIN_READ)->Apply(seq_args);
BENCHMARK_CAPTURE(BM_SeqRead, direct_read, DIRECT_READ)->Apply(seq_args);

// The reader over a file on disk (OSTREL_BENCH_DIR) in 64 KiB pieces, beside read() loops.
void BM_DiskRead(benchmark::State &state)
{
  bool direct = state.range(0) != 0;
  Dest d(PIECE, 0);
  for (auto _ : state)
  {
    int fd = open(raw_name.c_str(), O_RDONLY | (direct ? O_DIRECT : 0));
    if (fd < 0)
      fd = open(raw_name.c_str(), O_RDONLY);
    long total = 0;
    for (ssize_t n; (n = read(fd, d.p, PIECE)) > 0;)
      total += n;
    close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_DiskRead)->Arg(0)->Arg(1)->ArgNames({"direct"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiskFastSeqReader(benchmark::State &state)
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
BENCHMARK(BM_DiskFastSeqReader)->Unit(benchmark::kMillisecond)->UseRealTime();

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

double process_cpu_ms()
{
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Every size and alignment again, the three subjects alternated round by round (the order turns
// each round) so that all meet the same load of the machine; ratios of the medians.
void alternated_rounds(int rounds)
{
  printf("\nalternated rounds (%d per case, medians; throughput and process CPU of the reader against each read() loop):\n",
    rounds);
  printf("%-9s %-6s %10s %10s %10s | %-22s | %-22s\n", "size", "align", "reader", "read()", "O_DIRECT", "vs read(): speed, CPU",
    "vs O_DIRECT: speed, CPU");
  for (int size : {16 << 10, 64 << 10, 1 << 20})
    for (int align : {16, 0})
    {
      Dest d(size, align);
      std::vector<double> wall[3], cpu[3];
      bool refused[3] = {};
      for (int r = 0; r < rounds; r++)
        for (int k = 0; k < 3; k++)
        {
          Subject s = Subject((r + k) % 3);
          if (refused[s])
            continue;
          double c0 = process_cpu_ms();
          auto t0 = std::chrono::steady_clock::now();
          long total = one_pass(s, d.p, size);
          auto t1 = std::chrono::steady_clock::now();
          double c1 = process_cpu_ms();
          if (total != FILE_SIZE)
          {
            refused[s] = true;
            continue;
          }
          wall[s].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
          cpu[s].push_back(c1 - c0);
        }
      double mb = FILE_SIZE / 1048576.0;
      double w[3], c[3];
      for (int k = 0; k < 3; k++)
        w[k] = median(wall[k]), c[k] = median(cpu[k]);
      char col[3][32], vs[2][64];
      for (int k = 0; k < 3; k++)
        snprintf(col[k], sizeof(col[k]), refused[k] ? "refused" : "%.0f MiB/s", mb / w[k] * 1e3);
      for (int k = 1; k < 3; k++)
        snprintf(vs[k - 1], sizeof(vs[k - 1]), refused[k] || refused[0] ? "-" : "%.2f, %.2f x CPU", w[k] / w[0],
          c[0] / c[k]);
      char sz[16];
      snprintf(sz, sizeof(sz), size >= (1 << 20) ? "%d MiB" : "%d KiB", size >= (1 << 20) ? size >> 20 : size >> 10);
      // the limits hold for reads of 64 KiB and more, against read()
      bool over = size >= (64 << 10) && !refused[0] && !refused[1] && (w[1] / w[0] < 0.9 || c[0] / c[1] > 1.5);
      printf("%-9s %-6d %10s %10s %10s | %-22s | %-22s%s\n", sz, align, col[0], col[1], col[2], vs[0], vs[1],
        over ? "  OVER" : "");
    }
  printf("(limits for 64 KiB and 1 MiB into ordinary memory: speed at least 0.90 of read(), CPU at most 1.5 x)\n");
}

// Console output as usual, plus the ratios once every run is known.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
  std::map<std::string, double> rate;

  void ReportRuns(const std::vector<Run> &runs) override
  {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
      {
        auto it = r.counters.find("bytes_per_second");
        if (it != r.counters.end())
          rate[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] = it->second;
      }
    ConsoleReporter::ReportRuns(runs);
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
  int rounds = 15;
  for (int i = 1; i < argc; i++)
    if (!strncmp(argv[i], "--rounds=", 9))
    {
      rounds = atoi(argv[i] + 9);
      memmove(argv + i, argv + i + 1, sizeof(char *) * (argc - i));
      argc--, i--;
    }
  benchmark::Initialize(&argc, argv);
  init_case_tables();
  add_base_path("");
  make_files();
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  printf("\nthroughput ratios (1.0 = same speed):\n");
  rep.printRatio("FastSeqReader / buffered read(), disk file", "BM_DiskFastSeqReader", "BM_DiskRead/direct:0");
  rep.printRatio("FastSeqReader / O_DIRECT read(), disk file", "BM_DiskFastSeqReader", "BM_DiskRead/direct:1");
  rep.printRatio("ZlibLoadCB over FastSeqReader / direct inflate", "BM_ZlibLoadCB", "BM_DirectInflate");
  rep.printRatio("ZlibLoadCB over memory / direct inflate", "BM_ZlibLoadCBFromMemory", "BM_DirectInflate");
  if (rounds > 0)
    alternated_rounds(rounds);
  remove(raw_name.c_str());
  remove(shm_name.c_str());
  remove(packed_name.c_str());
  benchmark::Shutdown();
  return 0;
}
