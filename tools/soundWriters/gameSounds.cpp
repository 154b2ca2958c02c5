// The game's generated sound data: "sounds.fev" and the waves it plays.
#include "gameSounds.h"
#include "projectWrite.h"
#include "waveWrite.h"
#include <filesystem>
#include <string.h>

// A language's position l raises its voice pitch by 25 Hz per step and names its bank
// "<lang>_voice_selka.fev"; write_game_sound_files expects the english and german banks by name.
const char *const game_voice_languages[2] = {"english", "german"};
const char *const game_voice_kinds[5] = {"idle", "enemy_sighted", "attack", "hit", "died"};

// Example: variant 2 and "hit" give "voice/lizardman/lizardman2_hit"; the part after the last '/'
// is both the bank's event name and the wave's file name.
std::string game_voice_event(int variant, const char *kind)
{
  return "voice/lizardman/lizardman" + std::to_string(variant) + "_" + kind;
}

namespace
{
// The position i of a material sets its step pitch to 150 + 90i Hz (ground 150, stone 240, wood
// 330); actions use 260 + 120i (attack 260, hit 380, death 500).
const char *const step_materials[3] = {"ground", "stone", "wood"};
const char *const step_moves[3] = {"walk", "run", "crouch"};
const char *const char_actions[3] = {"attack", "hit", "death"};

std::string game_sounds_project()
{
  std::string t = R"(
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
)";
  // footsteps/<player|npc>/<material>/<walk|run|crouch>, as walkers look them up
  t += "group{\n  name:t=\"footsteps\"\n";
  // Player and npc get the same events; each material has one wave shared by all three moves, and
  // crouch plays it at half volume because strcmp is zero only for "crouch".
  for (const char *who : {"player", "npc"})
  {
    t += std::string("  group{\n    name:t=\"") + who + "\"\n";
    for (const char *mat : step_materials)
    {
      t += std::string("    group{\n      name:t=\"") + mat + "\"\n";
      for (const char *move : step_moves)
        t += std::string("      event{ name:t=\"") + move +
          "\"; category:t=\"FX\"; mode3d:b=yes; minDistance:r=1; maxDistance:r=20; maxInstances:i=4; "
          "sound{ wave:t=\"sound/step_" + mat + ".wav\"; volume:r=" + (strcmp(move, "crouch") ? "1" : "0.5") +
          "; } }\n";
      t += "    }\n";
    }
    t += "  }\n";
  }
  t += "}\n";
  // characters/<attack|hit|death>, played by the level scripts at a character
  t += "group{\n  name:t=\"characters\"\n";
  for (const char *a : char_actions)
    t += std::string("  event{ name:t=\"") + a +
      "\"; category:t=\"FX\"; mode3d:b=yes; minDistance:r=2; maxDistance:r=30; maxInstances:i=4; "
      "sound{ wave:t=\"sound/char_" + a + ".wav\"; } }\n";
  t += "}\nreverb{ name:t=\"base\"; }\n";
  return t;
}

// One language's voice bank: the same project name in every language, so that the phrases of
// "gameData/voices.blk" resolve in whichever is loaded.
std::string voice_project(const char *lang)
{
  // Each event is named without its path and plays "voice/<lang>/<name>.wav", the same names
  // build_game_sound_files uses for the waves.
  std::string t = "name:t=\"voice\"\ncategory{ name:t=\"Speech\"; }\ngroup{\n  name:t=\"lizardman\"\n";
  for (int v = 1; v <= GAME_VOICE_VARIANTS; v++)
    for (const char *kind : game_voice_kinds)
    {
      std::string ev = game_voice_event(v, kind);
      std::string name = ev.substr(ev.rfind('/') + 1);
      t += "  event{ name:t=\"" + name + "\"; category:t=\"Speech\"; mode3d:b=yes; minDistance:r=3; maxDistance:r=30; "
        "sound{ wave:t=\"voice/" + lang + "/" + name + ".wav\"; } }\n";
    }
  return t + "}\n";
}

// A 22050 Hz 16-bit sine; frames are truncated, so 0.15 s gives 3307 frames.
WaveSpec tone(float freq, float seconds, float amplitude, float decay)
{
  WaveSpec w;
  w.kind = WaveSpec::SINE;
  w.rate = 22050;
  w.frames = uint32_t(seconds * 22050.f);
  w.frequency = freq;
  w.amplitude = amplitude;
  w.decay = decay;
  w.format = WaveSpec::PCM16;
  return w;
}
} // namespace

std::map<std::string, std::vector<uint8_t>> build_game_sound_files()
{
  std::map<std::string, std::vector<uint8_t>> files;
  // a whole number of periods: the looping wind has no click
  files["sound/wind.wav"] = build_wav(tone(110.f, 2.f, 0.1f, 0.f));
  files["sound/click.wav"] = build_wav(tone(1000.f, 0.1f, 0.2f, 0.f));
  for (int i = 0; i < 3; i++)
    files[std::string("sound/step_") + step_materials[i] + ".wav"] = build_wav(tone(150.f + 90.f * i, 0.15f, 0.3f, 30.f));
  for (int i = 0; i < 3; i++)
    files[std::string("sound/char_") + char_actions[i] + ".wav"] = build_wav(tone(260.f + 120.f * i, 0.4f, 0.4f, 8.f));
  std::vector<uint8_t> project;
  // A project that fails to build is simply left out of the map; write_game_sound_files turns that
  // absence into its error.
  if (build_sound_project(game_sounds_project().c_str(), project))
    files["sounds.fev"] = project;
  for (int l = 0; l < 2; l++)
  {
    const char *lang = game_voice_languages[l];
    // each phrase its own pitch, the German ones a little higher
    for (int v = 1; v <= GAME_VOICE_VARIANTS; v++)
      for (int k = 0; k < 5; k++)
      {
        std::string ev = game_voice_event(v, game_voice_kinds[k]);
        files[std::string("voice/") + lang + "/" + ev.substr(ev.rfind('/') + 1) + ".wav"] =
          build_wav(tone(180.f + 40.f * k + 15.f * v + 25.f * l, 0.5f, 0.4f, 4.f));
      }
    std::vector<uint8_t> bank;
    if (build_sound_project(voice_project(lang).c_str(), bank))
      files[std::string(lang) + "_voice_selka.fev"] = bank;
  }
  return files;
}

// Everything is built in memory first, and the three projects are checked before any file is
// written, so a failed project build writes nothing. Files are then written in name order, and
// writing stops at the first failure, leaving earlier files on disk. error may be null.
bool write_game_sound_files(const char *dir, std::string *error)
{
  std::map<std::string, std::vector<uint8_t>> files = build_game_sound_files();
  if (!files.count("sounds.fev") || !files.count("english_voice_selka.fev") || !files.count("german_voice_selka.fev"))
  {
    if (error)
      *error = "the game's sound project does not build";
    return false;
  }
  for (const auto &[name, bytes] : files)
  {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::error_code ec;
    // A failure here is not reported itself; the write below then fails and names the file.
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
