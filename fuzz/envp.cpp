// Level chunk "ENVP" (the chunk body as the level reader hands it over, inside its block) read
// into the environment values over a fixed shader dump that has "sky_scale", then read back.
#include "fuzzCommon.h"
#include <gameWorld/ost_levelChunks.h>
#include <ioSys/ost_memIo.h>
#include <shDumpWrite.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <string.h>
#include <vector>

static volatile float sink;
static std::vector<uint8_t> dump;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  ShdDesc d;
  d.regCount = 16;
  d.globals = {{"sky_scale", 1, {1.0f}}};
  dump = write_shader_dump(d);
  parse_shader_dump(dump.data(), int(dump.size()), false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 12)
    return 0;
  std::vector<uint8_t> chunk(size + 4);
  int32_t n = int32_t(size);
  memcpy(chunk.data(), &n, 4);
  if (size)
    memcpy(chunk.data() + 4, data, size);
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  cb.beginBlock();
  LevelChunkHandler env;
  fuzz_guard([&] { env.readEnvironment(cb); });
  float sky = 0;
  get_global_shader_real(find_shader_var_id("sky_scale"), sky);
  sink = env.fogDensity + env.zNear + env.zFar + env.envRotation + env.layeredFogDensity + env.layeredFogLevel + sky +
         float(env.fogColor ^ env.layeredFogColor) + float(env.fogEnabled + env.fogExp2);
  return 0;
}
