// A shader dump for the benchmarks: assembled from source text (model ps20) and loaded.
#pragma once
#include <shDumpAsm.h>
#include <shaders/ost_shaderDump.h>
#include <stdio.h>
#include <string>
#include <vector>

// The dump bytes stay in `bytes` while the dump is loaded; false after printing why.
inline bool load_text_shader_dump(const char *source, ShdDesc &d, std::vector<uint8_t> &bytes)
{
  ShaderDumpSource src;
  std::string err;
  if (!src.addText("bench.shd", source, err) || !src.build("ps20", d, err))
  {
    fprintf(stderr, "%s\n", err.c_str());
    return false;
  }
  bytes = write_shader_dump(d);
  return parse_shader_dump(bytes.data(), int(bytes.size()), false);
}
