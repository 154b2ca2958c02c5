#pragma once
#include <3d/ost_texImage32.h>

// Area-averaging rescale to new_w x new_h. A new record from default_allocator replaces
// img (the old one stays the caller's to free); the same size answers true unchanged.
// False when the new record cannot be allocated or a size is outside 1 ... 65535.
bool rescale_image(int new_w, TexImage32 *&img, int new_h);
