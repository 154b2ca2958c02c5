#include "drvTexturesInternal.h"

// DDS files in memory (being written).

BaseTexture *create_dds_tex(const void *, int, int, int, int, const char *) { return nullptr; }
BaseTexture *create_dds_cubetex(const void *, int, int, int, int, const char *) { return nullptr; }
bool Tex::load_dds_tex(const void *, int, int, int) { return false; }
bool CubeTex::load_dds_tex(const void *, int, int, int) { return false; }
