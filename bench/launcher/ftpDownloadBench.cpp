// FtpClient::download of a 100 MB file from the loopback server against a plain libcurl transfer
// of it into a file, in alternated rounds. Each transfer runs in a child process of its own, so
// that its peak memory is its own (the child's peak resident size: the benchmark's own pages plus
// what the transfer takes). Limits: 1.15 on the wall-clock time, 1.5 on the peak memory; the
// ratio of the processor time the transfers took is printed without one.
#include "plainCurl.h"
#include <alternated.h>
#include <launcherUpdater/ftpTestServer.h>
#include <ftpClient.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr size_t FILE_SIZE = 100u << 20;

void BM_FtpClientDownload(benchmark::State &state)
{
  LauncherTempDir served, local;
  std::string data(FILE_SIZE / 100, 'x');
  FILE *f = fopen((served / "big.bin").c_str(), "wb");
  for (int i = 0; i < 100; i++)
    fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  FtpTestServer server(served.path);
  for (auto _ : state)
  {
    FtpClient client(nullptr);
    client.connect(server.address().c_str(), "", "");
    if (!client.download("big.bin", (local / "big.bin").c_str(), true))
      state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * FILE_SIZE);
}
BENCHMARK(BM_FtpClientDownload)->Unit(benchmark::kMillisecond)->Iterations(3);

// One transfer in a child process: its success, its peak resident size and processor time.
struct ChildRun
{
  bool ok = false;
  double peakKb = 0, cpuUs = 0;
};

ChildRun in_child(const std::function<bool()> &transfer)
{
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0)
    _exit(transfer() ? 0 : 1);
  ChildRun r;
  int status = 0;
  rusage use;
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid)
    return r;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.peakKb = (double)use.ru_maxrss;
  r.cpuUs = (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e6 + use.ru_utime.tv_usec + use.ru_stime.tv_usec;
  return r;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool print_ratio(const char *what, double subject, double reference, double limit, const char *unit)
{
  double ratio = subject / reference;
  bool ok = limit <= 0 || ratio <= limit;
  char lim[32] = "no limit";
  if (limit > 0)
    snprintf(lim, sizeof(lim), "limit %.2f", limit);
  printf("%-60s %6.3f (%s)%s; %.1f vs %.1f %s\n", what, ratio, lim, ok ? "" : "  OVER", subject, reference, unit);
  return ok;
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  LauncherTempDir served, local;
  write_pattern_file(served / "big.bin", FILE_SIZE >> 20);
  FtpTestServer server(served.path);
  std::string url = "ftp://" + server.address() + "/big.bin", subject_path = local / "a.bin",
              reference_path = local / "b.bin";
  curl_global_init(CURL_GLOBAL_DEFAULT); // before the children, which then share it
  bool failed = false;
  std::vector<double> peak[2], cpu[2];
  auto run = [&](int side, const std::function<bool()> &transfer) {
    ChildRun r = in_child(transfer);
    failed |= !r.ok;
    peak[side].push_back(r.peakKb);
    cpu[side].push_back(r.cpuUs);
  };
  auto subject = [&] {
    run(0, [&] {
      FtpClient client(nullptr);
      return client.connect(server.address().c_str(), "", "") && client.download("big.bin", subject_path.c_str(), true);
    });
  };
  auto reference = [&] { run(1, [&] { return plain_curl(url, reference_path); }); };
  bool ok = report_alternated("FtpClient::download / plain libcurl, 100 MB, wall clock", 3, 5, 1.15, subject, reference,
    true);
  ok &= print_ratio("FtpClient::download / plain libcurl, 100 MB, peak memory", median(peak[0]), median(peak[1]), 1.5,
    "KB");
  print_ratio("FtpClient::download / plain libcurl, 100 MB, processor time", median(cpu[0]), median(cpu[1]), 0, "us");
  if (failed)
    printf("a transfer failed\n");
  benchmark::Shutdown();
  return ok && !failed ? 0 : 1;
}
