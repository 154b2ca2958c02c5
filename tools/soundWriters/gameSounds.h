#pragma once
#include <map>
#include <stdint.h>
#include <string>
#include <vector>

// The game folder's sound data: the event project "sounds.fev" (categories "master", "FX" and
// "Speech", the reverb preset "base", the level's ambient wind and a GUI click) and its waves
// under "sound/". Keys are paths relative to the game folder.
std::map<std::string, std::vector<uint8_t>> build_game_sound_files();
// Writes them under dir, creating folders; false with the reason on failure.
bool write_game_sound_files(const char *dir, std::string *error = nullptr);
