#include "drvTexturesInternal.h"

// DDSx container reader (being written).

BaseTexture *create_ddsx_tex(IGenLoad &, int, int, int) { return nullptr; }
BaseTexture *create_texture_for_ddsx_header(const DDSxHeader &, int, int, int) { return nullptr; }
bool load_ddsx_mips(const DDSxHeader &, BaseTexture *, IGenLoad &, int) { return false; }
bool Tex::loadDdsxStream(IGenLoad &, int, int) { return false; }
bool CubeTex::loadDdsxStream(IGenLoad &, int, int) { return false; }
