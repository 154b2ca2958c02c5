#pragma once
// The named settings-file cache: settings files by name (walker descriptions and the files that
// scripts precache), each read once and kept until the cache is cleared. Main thread, or the
// loading thread while the main thread only draws. Names compare without regard to case.
class DataBlock;

// Makes sure the cache holds the file: a name whose file part (after the last "\" and "/") has no
// dot is read as name + ".blk", any other as it is. False when the file could not be read; the
// entry then stays marked failed, so that later requests answer false again without reading.
bool named_blk_get(const char *name);
// The entry's index, -1 when the name is not cached, its load failed, or it is null.
int named_blk_find(const char *name);
// The entry's block, null for an index outside the cache.
const DataBlock *named_blk_block(int index);
// Frees every entry (the game core's termination and the process exit).
void named_blk_clear();
int named_blk_count();
