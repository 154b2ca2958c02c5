#pragma once

// Global shader variables set from settings by parameter name: int, real, bool (1 or 0),
// Point3 (w = 1), Point4 and packed colour (red, green and blue times the block's real
// "__mul_<name>", default 1; alpha unscaled). A block whose bool "__enable_group" is false is
// skipped with its sub-blocks. A parameter whose type does not match the variable's is skipped.
// The level's "ShGV" chunk goes through the compact form after "config/shdef.blk".

class DataBlock;
class CompactDataBlock;

void set_shader_globals_from_blk(const DataBlock *blk);
void set_shader_globals_from_params(const CompactDataBlock *blk);

class IGenLoad;
// The level chunk "ShGV" (cb at its int32 image size): applies "config/shdef.blk", then the
// chunk's image, so the level's values win. False for a bad image (the defaults stay applied).
bool load_level_shader_globals(IGenLoad &cb);
