#pragma once
#include <stdint.h>
#include <string>
#include <vector>

class DataBlock;
class IGenSave;

// Image of a block tree in the compact dump layout that CompactDataBlock reads: the root
// record first, one name table (the tree's names with their ids), every record and value
// 4-byte aligned. Parameters carry 16-bit name indexes, 0xFFFF for none: false, with the reason
// in *error, when a parameter's name needs index 65535 or more, or when an unnamed parameter
// would read as the table's name 65535.
bool build_compact_block_image(const DataBlock &blk, std::vector<uint8_t> &image, std::string *error = nullptr);

// The stored form: int32 image size, then the image; nothing is written when the image fails.
bool write_compact_block_dump(IGenSave &cb, const DataBlock &blk, std::string *error = nullptr);

// The wrapped text form: 00 00 "SB", int32 text length, 00 "blk", then the block's text.
void write_wrapped_block_text(IGenSave &cb, const DataBlock &blk);
