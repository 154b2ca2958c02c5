#pragma once
#include <string>

// The game's "settings.blk" as the launcher's Settings page reads and writes it. The game reads
// the player's copy in its data folder ("Varnok" in the user's local application data) before
// the one shipped in the game folder; the launcher writes only the player's copy, starting from
// the shipped one when the player has none yet, so that no shipped key is lost. A write is
// whole (write_file_whole): the game never reads half a file.

// The game's data folder, the one the game itself uses ("" when it cannot be named); made when
// missing with make.
std::string player_game_data_folder(bool make);
// At start: the temporary files that saves killed half-way (the launcher's or the game's) left in
// the game's data folder go; those a living writer holds stay.
void remove_killed_game_saves();
// The player's settings file ("" when the data folder cannot be named).
std::string player_game_settings_path();

// Script functions beside the catalogue. game_folder is the game's working folder (its shipped
// "settings.blk"); key paths name blocks and the key with '/', as "video/resolution".
const char *getGameSettingStr(const char *game_folder, const char *key_path, const char *def);
bool getGameSettingBool(const char *game_folder, const char *key_path, bool def);
// A resolution or window mode other than the stored one becomes the mode the game tries at its
// next start (video/testResolution and testWindowed, under its watchdog); choosing the stored
// one again drops a pending test.
bool setGameVideoMode(const char *game_folder, const char *resolution, bool windowed);
// The game's language (the root key "language").
bool setGameLanguage(const char *game_folder, const char *language);

void register_game_settings_functions();
