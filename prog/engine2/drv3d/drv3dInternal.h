#pragma once
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9.h>
#include <generic/ost_tab.h>
#include <osApiWrappers/ost_critSec.h>
#include <math/ost_ipoint.h>
#include <string.h>

// Driver state shared by the driver's files, and the seams through which tests put stand-in
// textures and buffers behind the driver.

class DataBlock;

#define DRV_ERROR(...) (drv_set_error_location(__FILE__, __LINE__), set_last_error(__VA_ARGS__))
#define DRV_ERROR_CODE(hr, ...) (drv_set_error_location(__FILE__, __LINE__), set_last_error_code((hr), __VA_ARGS__))

void drv_set_error_location(const char *file, int line);
// The stored text without the location, and the location.
const char *drv_last_error_raw();
const char *drv_last_error_file();
int drv_last_error_line();

enum
{
  VPMODE_SOFTWARE = 0,
  VPMODE_MIXED = 1,
  VPMODE_HARDWARE = 2,
};

// Surfaces of the device's render target 0 and the depth buffers.
struct BackBufferRecord
{
  int w, h;
  D3DFORMAT fmt;
  IDirect3DSurface9 *color;
  IDirect3DSurface9 *depth;   // plain, used with texture targets
  IDirect3DSurface9 *msDepth; // used with the back buffer; the plain one without multisampling
  int depthW, depthH;
  D3DFORMAT depthFmt;
};

struct CurrentTarget
{
  int w, h;
  D3DFORMAT fmt;
  bool throughBackBuf;
  BaseTexture *tex;
  int level, face;
  bool useDepth;
};

struct StreamRecord
{
  IDirect3DVertexBuffer9 *vb[16];
  int stride[16];
  IDirect3DIndexBuffer9 *ib;
  int baseVertex;
};

struct DriverState
{
  bool created;
  HWND window, renderWindow;
  bool ownsWindow;
  IDirect3D9 *d3d;
  IDirect3DDevice9 *device;
  int adapter;
  D3DDEVTYPE devType;
  int vpMode;
  bool windowed, windowedExt;
  D3DPRESENT_PARAMETERS pp;
  int screenW, screenH;
  int desktopW, desktopH;
  D3DFORMAT displayFormat;
  int msType, msQuality;
  int stencilBits, depthColorBits;
  int clearMask;
  DriverCaps caps;
  DriverFilterCaps filterCaps;

  // settings
  bool rtargetAa, zbitsSameAsRender, novsync, backbufLockable, useWBuf, limitRtargetSize, forceExactFvf, noVCache;
  float textureLod;
  int maxaa;
  bool threadSafe;
  int minTargetSize;
  int screenHz;
  bool bits16;
  VideoModeCallbacks *callbacks;
  const DataBlock *videoBlk, *directxBlk;

  BackBufferRecord bb;
  CurrentTarget target;
  bool backBufDrawn;
  StreamRecord streams;
  IDirect3DQuery9 *presentQuery;
  void (*presentCallback)();
};
extern DriverState drv;

// Settings blocks of "settings.blk"; a missing one reads as empty.
const DataBlock &drv_settings_block(const char *name);

// init_driver_window's steps, for tests.
// Parses "W H", "WxH", "W x H": true when both numbers are 1 to 4096.
bool drv_parse_resolution(const char *text, int &w, int &h);
// The outer window rectangle for a client area of w x h; h may shrink under the caption rule.
void drv_place_window(const RECT &work, const IPoint2 &position, bool force_caption_visible, DWORD style, int w,
  int &h, RECT &outer);
// Fatal for any value other than "1.1", "1.3", "1.4" and "2.0".
void drv_apply_shader_model(const char *sm, DriverCaps &caps);

// Adapter selection and device creation.
bool select_adapter(VideoModeCallbacks *cb, const DataBlock &directx);
bool create_device(VideoModeCallbacks *cb, int width, int height, int refresh_rate, int bits, int min_target_size,
  bool thread_safe);
void readDeviceCaps(DriverCaps &caps, const D3DCAPS9 &d3d_caps, int stencil_bits);
void drv_derive_filter_caps();
// Colour depth of a display format (0 for formats outside the table) and bits per pixel.
int drv_format_color_depth(D3DFORMAT fmt);
int drv_format_bits_per_pixel(D3DFORMAT fmt);
// Parses an adapter_guid text; false when it is not 35 characters of the right shape.
bool drv_parse_adapter_guid(const char *text, GUID &guid);
bool drv_choose_display_mode(IDirect3D9 *d3d, int adapter, int w, int h, int hz, int bits, D3DDISPLAYMODE &mode);
// The accepted multisample count (0 for none) and the quality; maxaa counts down to 2.
int drv_choose_multisample(IDirect3D9 *d3d, int adapter, D3DDEVTYPE type, D3DFORMAT fmt, bool windowed, int maxaa,
  int &quality);
// The depth format by the table, with or without the callback; D3DFMT_UNKNOWN for none.
D3DFORMAT drv_choose_depth_format(IDirect3D9 *d3d, int adapter, D3DDEVTYPE type, D3DFORMAT display_fmt,
  D3DFORMAT bb_fmt, bool zbits_same_as_render, VideoModeCallbacks *cb, int &stencil_bits, int &color_bits);
// Picks the adapter and device type (PerfHUD) and the vertex processing mode for creation.
void drv_choose_vertex_processing(IDirect3D9 *d3d, int &adapter, D3DDEVTYPE &type, int &vp_mode);
bool drv_create_depth_surfaces();
void drv_release_backbuffer_surfaces();
// Takes render target 0 as the back buffer and makes it current.
bool drv_take_backbuffer();

// Sleep before adapter selection (tests shorten it).
extern int drv_adapter_select_sleep_msec;
// Wraps the device right after creation (tests count the calls that reach it).
extern IDirect3DDevice9 *(*drv_device_wrapper)(IDirect3DDevice9 *device);

// State caches and blocks.
void drv_release_state_blocks_for_reset();
void drv_free_state_blocks();
void drv_reset_driver_flags();
// Resolves a multisampled texture target if one is current.
void drv_resolve_ms_target();
void drv_reset_target_state();
void drv_mark_transforms_dirty();
void drv_free_prealloc_pool();

// Holds the driver lock for a scope.
struct DriverLockScope
{
  DriverLockScope() { driver_lock(); }
  ~DriverLockScope() { driver_unlock(); }
  DriverLockScope(const DriverLockScope &) = delete;
  DriverLockScope &operator=(const DriverLockScope &) = delete;
};

// Main thread of the device.
bool drv_is_main_thread();
void drv_set_main_thread(bool on);
int drv_mt_sync_count();

// Seams: the texture queries default to the driver's textures, the buffer part installs its own.
enum
{
  DRV_TEX_UNKNOWN = 0,
  DRV_TEX_2D = 1,
  DRV_TEX_CUBE = 2,
  DRV_TEX_VOL = 3,
};
struct DriverTextureSeam
{
  int (*kind)(BaseTexture *tex);
  IDirect3DBaseTexture9 *(*d3dTexture)(BaseTexture *tex);
  uint32_t (*flags)(BaseTexture *tex);
};
struct DriverBufferSeam
{
  IDirect3DVertexBuffer9 *(*vertexBuffer)(VertexBufferObj *vb);
  IDirect3DIndexBuffer9 *(*indexBuffer)(IndexBufferObj *ib);
  void (*releaseDefaultPoolBuffers)();
  bool (*recreateDefaultPoolBuffers)();
  void (*releaseAllBuffers)();
};
extern DriverTextureSeam drv_texture_seam;
extern DriverBufferSeam drv_buffer_seam;
extern const DriverTextureSeam drv_default_texture_seam;
extern const DriverBufferSeam drv_default_buffer_seam;

// The texture part: format table and statistics switch at device creation, the texture table
// around resets and at shutdown (the preallocated pool is dropped and rebuilt with it).
bool init_texture_part();
void release_textures_for_reset();
bool recreate_textures_after_reset();
void destroy_all_textures();
int drv_texture_kind(BaseTexture *tex);
IDirect3DBaseTexture9 *drv_texture_d3d(BaseTexture *tex);
uint32_t drv_texture_flags(BaseTexture *tex);

// Unlocks and releases both screen-capture surfaces.
void drv_release_capture_surfaces();
// Every vertex declaration and shader of the tables.
void release_all_shaders();

// Sets a render state with the "setstate error" report.
bool drv_set_rs(D3DRENDERSTATETYPE state, DWORD value);
inline DWORD drv_float_bits(float f)
{
  DWORD d;
  memcpy(&d, &f, 4);
  return d;
}
