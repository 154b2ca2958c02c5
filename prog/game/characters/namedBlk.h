#pragma once
// The named settings-file cache (least form until the game application lands): settings files by
// name, each read once and kept until the cache is cleared. Main thread, or the loading thread
// while the main thread only draws. Names compare without regard to case.
class DataBlock;

// Makes sure the cache holds the file: a name whose file part has no dot is read as name + ".blk",
// any other as it is. False when the file could not be read; its empty block stays cached
// under the name, so that the next request answers true.
bool named_blk_get(const char *name);
// The entry's index, -1 when the name is not cached (or null).
int named_blk_find(const char *name);
// The entry's block, null for an index outside the cache.
const DataBlock *named_blk_block(int index);
// Frees every entry.
void named_blk_clear();
int named_blk_count();
