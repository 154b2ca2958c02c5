#pragma once
#include "ostrelPaths.h"
// The game's shader classes (prog/game/shaders) assembled as the build does (one model, "ps20" by
// default) and parsed into the shader system; shared by the game tests and the frame benchmark.
#include "../../prog/engine2/shaders/shadersInternal.h"
#include <shDumpAsm.h>
#include <shaders/ost_shaderDump.h>
#include <dirent.h>
#include <algorithm>
#include <string>
#include <vector>

#ifndef OSTREL_GAME_SHADERS
#error OSTREL_GAME_SHADERS names prog/game/shaders
#endif

// only: these files of the folder instead of all of them.
inline bool load_game_shader_dump(std::vector<uint8_t> &bytes, std::string &err,
  const std::vector<std::string> &only = {}, const char *model = "ps20")
{
  // Every class of the folder, in name order as the build takes them.
  std::vector<std::string> files = only;
  if (DIR *d = only.empty() ? opendir(OSTREL_GAME_SHADERS) : nullptr)
  {
    while (dirent *e = readdir(d))
    {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".shd") == 0)
        files.push_back(n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  ShaderDumpSource src;
  for (const std::string &f : files)
    if (!src.addFile(std::string(OSTREL_GAME_SHADERS) + "/" + f, err))
      return false;
  ShdDesc d;
  if (!src.build(model, d, err))
    return false;
  bytes = write_shader_dump(d);
  return parse_shader_dump(bytes.data(), int(bytes.size()), false);
}
