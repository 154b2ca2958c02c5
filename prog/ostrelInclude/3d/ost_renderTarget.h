#pragma once

// Render targets: the back buffer, a texture level, a cube face, or a multisampled texture that
// is drawn through the multisampled back buffer and resolved into the texture when the target
// changes. Main thread, inside the frame.

class BaseTexture;
class DataBlock;
struct IDirect3DTexture9;

// The caller's copy of the current target.
struct RenderTargetDesc
{
  BaseTexture *tex; // null: the back buffer
  int level;
  int face;
  bool useDepth;
};

bool set_backbuffer_target();
bool set_render_target(BaseTexture *tex, int level, bool use_depth);
bool set_render_target(BaseTexture *cube_tex, int face, int level, bool use_depth);
void get_render_target_desc(RenderTargetDesc &desc);
bool set_render_target_desc(const RenderTargetDesc &desc);
void get_target_size(int &w, int &h);
// The back-buffer size chosen at device creation.
void get_screen_size(int &w, int &h);

// Render-target textures made at start from a settings block of `rt` sub-blocks; answers the
// texture memory the device reports afterwards.
unsigned prealloc_render_targets(const DataBlock &blk);
// Hands out (with one more reference) a free pooled texture of exactly this format, size and
// level count; false when none.
bool take_prealloc_render_target(unsigned d3d_format, int w, int h, int levels, IDirect3DTexture9 **out);
// Frees the entry that holds the texture; false when no entry holds it.
bool return_prealloc_render_target(IDirect3DTexture9 *tex);
void release_prealloc_render_targets();
void recreate_prealloc_render_targets();
