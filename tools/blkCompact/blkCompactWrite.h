#pragma once
#include <stdint.h>
#include <vector>

class DataBlock;
class IGenSave;

// Image of a block tree in the compact dump layout that CompactDataBlock reads: the root
// record first, one name table (the tree's names with their ids), every record and value
// 4-byte aligned. False when a parameter's name id does not fit the 16-bit field.
bool build_compact_block_image(const DataBlock &blk, std::vector<uint8_t> &image);

// The stored form: int32 image size, then the image.
bool write_compact_block_dump(IGenSave &cb, const DataBlock &blk);

// The wrapped text form: 00 00 "SB", int32 text length, 00 "blk", then the block's text.
void write_wrapped_block_text(IGenSave &cb, const DataBlock &blk);
