#pragma once
// The platform-service interface of game scripts, answered locally: sign-in, storage devices,
// presence and downloadable content do nothing and every query answers yes; achievements are
// accepted and forgotten. The one common save block is kept in memory for the whole run and
// stored as the text file "common_save.blk" in the player's data folder (ioSys/ost_playerFiles.h).

class DataBlock;

// The root functions x_* and the read-only ACHIEVEMENT_* and XDLC_TYPE_* constants.
void register_platform_service_stubs();

// The global save block: created empty on first use, never freed; scripts see it through
// x_get_global_save, so what they write into it outlives level changes.
DataBlock &get_global_save_block();
// Loads "common_save.blk" into the block: 0 when it loaded or no such file exists (the block
// is then empty), -1 when the file does not load (the block is empty and the file is kept as
// "common_save.blk.bad" by the next save, before that save replaces it).
int load_global_save();
// Writes the block as text into "common_save.blk" of the player's data folder through a
// temporary file, so a failed write leaves the old save whole: 0 on success, -1 on failure
// (reported on standard output).
int save_global_save();
