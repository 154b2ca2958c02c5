// The game's generated sound data: "sounds.fev" and the waves it plays.
#include "gameSounds.h"
#include "projectWrite.h"
#include "waveWrite.h"
#include <filesystem>

static const char *game_sounds_project = R"(
name:t="sounds"
category{ name:t="FX"; }
category{ name:t="Speech"; }
group{
  name:t="ambient"
  event{ name:t="wind"; category:t="FX"; mode3d:b=yes; minDistance:r=2; maxDistance:r=40;
    sound{ wave:t="sound/wind.wav"; loop:b=yes; volume:r=0.5; } }
}
group{
  name:t="ui"
  event{ name:t="click"; category:t="FX"; maxInstances:i=4; sound{ wave:t="sound/click.wav"; } }
}
reverb{ name:t="base"; }
)";

std::map<std::string, std::vector<uint8_t>> build_game_sound_files()
{
  std::map<std::string, std::vector<uint8_t>> files;
  WaveSpec wind;
  wind.kind = WaveSpec::SINE;
  wind.rate = 22050;
  wind.frames = 22050 * 2; // a whole number of periods: the loop has no click
  wind.frequency = 110.f;
  wind.amplitude = 0.1f;
  wind.format = WaveSpec::PCM16;
  files["sound/wind.wav"] = build_wav(wind);
  WaveSpec click = wind;
  click.frames = 2205;
  click.frequency = 1000.f;
  click.amplitude = 0.2f;
  files["sound/click.wav"] = build_wav(click);
  std::vector<uint8_t> project;
  if (build_sound_project(game_sounds_project, project))
    files["sounds.fev"] = project;
  return files;
}

bool write_game_sound_files(const char *dir, std::string *error)
{
  std::map<std::string, std::vector<uint8_t>> files = build_game_sound_files();
  if (!files.count("sounds.fev"))
  {
    if (error)
      *error = "the game's sound project does not build";
    return false;
  }
  for (const auto &[name, bytes] : files)
  {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (!write_file_bytes(p.c_str(), bytes))
    {
      if (error)
        *error = "cannot write " + p.string();
      return false;
    }
  }
  return true;
}
