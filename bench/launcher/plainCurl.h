#pragma once
// A plain libcurl transfer into a file: the peer the launcher's download benchmarks compare with;
// and the patterned file both serve.
#include <curl/curl.h>
#include <stdio.h>
#include <string>

inline size_t bench_curl_write(char *data, size_t size, size_t count, void *file)
{
  return fwrite(data, size, count, (FILE *)file) * size;
}

inline bool plain_curl(const std::string &url, const std::string &path)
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

// Writes mib MiB of a byte pattern that differs in every MiB (nothing a transfer could shortcut).
inline void write_pattern_file(const std::string &path, size_t mib)
{
  std::string block(1 << 20, '\0');
  FILE *f = fopen(path.c_str(), "wb");
  for (size_t i = 0; i < mib; i++)
  {
    for (size_t j = 0; j < block.size(); j++)
      block[j] = char((j * 131 + i) & 0xFF);
    fwrite(block.data(), 1, block.size(), f);
  }
  fclose(f);
}
