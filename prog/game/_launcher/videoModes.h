#pragma once
#include <d3d9/ost_d3d9.h>

// The settings page's resolution drop-down: the primary adapter's 32-bit display modes of at
// least 960 x 720, one per size, as options "W x H" of the drop-down's popup.

// Script function: replaces the options of the drop-down with the id (through the GUI queue).
void getVideoModes(const char *id);
// Script function: the desktop resolution as "W x H", "1024 x 768" when it cannot be read.
const char *getDefResolution();

// Seams for tests: the Direct3D object's maker and the desktop size query (false: unknown).
extern IDirect3D9 *(*video_modes_create_d3d)(UINT sdk_version);
extern bool (*video_modes_desktop_size)(int *width, int *height);
