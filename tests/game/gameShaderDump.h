#pragma once
// The game's shader classes (prog/game/shaders) assembled as the build does ("ps20") and parsed
// into the shader system; shared by the game tests and the frame benchmark.
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <shDumpAsm.h>
#include <shaders/ost_shaderDump.h>
#include <string>
#include <vector>

#ifndef OSTREL_GAME_SHADERS
#error OSTREL_GAME_SHADERS names prog/game/shaders
#endif

inline bool load_game_shader_dump(std::vector<uint8_t> &bytes, std::string &err)
{
  ShaderDumpSource src;
  for (const char *f : {"level_alpha.shd", "level_lightmap.shd", "fx_particles.shd"})
    if (!src.addFile(std::string(OSTREL_GAME_SHADERS) + "/" + f, err))
      return false;
  ShdDesc d;
  if (!src.build("ps20", d, err))
    return false;
  bytes = write_shader_dump(d);
  return parse_shader_dump(bytes.data(), int(bytes.size()), false);
}
