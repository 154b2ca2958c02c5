#pragma once
#include <map>
#include <stdint.h>
#include <string>
#include <vector>

// The game folder's sound data (the media folder "sounds/"): the event project "sounds.fev"
// (categories "master", "FX" and "Speech", the reverb preset "base", the level's ambient wind, a GUI
// click, footsteps of the hero and of others on the ground, stone and wood, walking, running and
// crouching, and the characters' attack, hit and death sounds) and its waves; the language voice
// banks "<language>_voice_selka.fev" (project "voice", category "Speech") with the lizardman's
// phrases "voice/lizardman/lizardman<variant>_<kind>" in English and German. Keys are paths
// relative to the media folder.
std::map<std::string, std::vector<uint8_t>> build_game_sound_files();
// Writes them under dir, creating folders; false with the reason on failure.
bool write_game_sound_files(const char *dir, std::string *error = nullptr);

// The voice languages of the banks (lower case, as their file names) and the phrase kinds and
// variants of the lizardman's voice.
extern const char *const game_voice_languages[2];
extern const char *const game_voice_kinds[5];
constexpr int GAME_VOICE_VARIANTS = 2;
// "voice/lizardman/lizardman<variant>_<kind>", variant from 1.
std::string game_voice_event(int variant, const char *kind);
