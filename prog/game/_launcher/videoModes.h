#pragma once
#include <d3d9/ost_d3d9.h>

// The settings page's resolution drop-down: the primary adapter's 32-bit display modes of at
// least 960 x 720, one per size, as options "W x H" of the drop-down's popup.

// Script function: replaces the options of the drop-down with the id (through the GUI queue).
void getVideoModes(const char *id);
// Script function beside the catalogue: a mode the drop-down with the id must offer (the stored
// one, which the machine may not list) joins its options as "W x H" after those queued before,
// unless one of them names the same mode; a text that names no mode adds nothing. Answers the
// mode as "W x H", "" for a text naming none (the text is valid until the next call).
const char *addVideoMode(const char *id, const char *mode);
void register_video_mode_functions();
// Script function: the desktop resolution as "W x H", "1024 x 768" when it cannot be read.
const char *getDefResolution();

// Seams for tests: the Direct3D object's maker and the desktop size query (false: unknown).
extern IDirect3D9 *(*video_modes_create_d3d)(UINT sdk_version);
extern bool (*video_modes_desktop_size)(int *width, int *height);
