// FtpClient::download of a 100 MB file from the loopback server against a plain libcurl transfer
// of it into a file, in alternated rounds. Both transfers run on the calling thread, so its
// processor time is the client's whole cost (the server's, in another process, is left out and
// so is the machine's load); the wall-clock ratio is printed too, without a limit.
#include <alternated.h>
#include <launcherUpdater/ftpTestServer.h>
#include <ftpClient.h>
#include <curl/curl.h>
#include <stdio.h>
#include <string>

namespace
{
constexpr size_t FILE_SIZE = 100u << 20;

size_t bench_curl_write(char *data, size_t size, size_t count, void *file)
{
  return fwrite(data, size, count, (FILE *)file) * size;
}

bool plain_curl(const std::string &url, const std::string &path)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  CURL *c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, bench_curl_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  return fclose(f) == 0 && rc == CURLE_OK;
}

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
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  LauncherTempDir served, local;
  {
    std::string block(1 << 20, '\0');
    FILE *f = fopen((served / "big.bin").c_str(), "wb");
    for (size_t i = 0; i < FILE_SIZE >> 20; i++)
    {
      for (size_t j = 0; j < block.size(); j++)
        block[j] = char((j * 131 + i) & 0xFF);
      fwrite(block.data(), 1, block.size(), f);
    }
    fclose(f);
  }
  FtpTestServer server(served.path);
  std::string url = "ftp://" + server.address() + "/big.bin", subject_path = local / "a.bin",
              reference_path = local / "b.bin";
  bool failed = false;
  auto subject = [&] {
    FtpClient client(nullptr);
    failed |= !client.connect(server.address().c_str(), "", "") || !client.download("big.bin", subject_path.c_str(), true);
  };
  auto reference = [&] { failed |= !plain_curl(url, reference_path); };
  bool ok = report_alternated("FtpClient::download / plain libcurl, 100 MB, thread time", 5, 5, 1.15, subject, reference);
  report_alternated("FtpClient::download / plain libcurl, 100 MB, wall clock", 3, 5, 0, subject, reference, true);
  if (failed)
    printf("a transfer failed\n");
  benchmark::Shutdown();
  return ok && !failed ? 0 : 1;
}
