#pragma once
#include <3d/ost_drvCaps.h>
#include <3d/ost_renderTarget.h>
#include <3d/ost_drvStates.h>
#include <math/ost_tmatrix.h>
#include <math/ost_color.h>
#include <sdlwin/ost_winuser.h>

// The render driver ("Driver3d"): the only owner of the Direct3D 9 device. A process-wide
// singleton with a flat interface; operations that can fail answer false (or -1, or null) and
// record the reason in the last-error text. Main thread unless said otherwise.

class VideoModeCallbacks;
class VertexBufferObj;
class IndexBufferObj;
struct IDirect3DDevice9;

// Lifecycle
bool init_driver();
// Registers the window class, creates the window, the Direct3D object and the device. The window
// handle goes to *out_hwnd as soon as the window exists, even when a later step fails.
bool init_driver_window(HINSTANCE instance, const char *class_name, int show_cmd, HWND *out_hwnd, HICON icon,
  const char *title, VideoModeCallbacks *callbacks, RECT *window_rect);
void shutdown_driver();
// Rebuilds a lost device once it can be reset.
bool reset_device();
bool is_driver_created();

// Last error. get_last_error_text appends " in <file>,<line>" of the failing operation to the
// stored text and answers it.
void set_last_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void set_last_error_code(int hr, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
const char *get_last_error_text();

// Multithreaded access: from the main thread only. While enabled, device-object creation, locks
// and releases take the driver lock; the main loop holds it around a frame.
void enable_multithreaded_access();
void disable_multithreaded_access();
void driver_lock();
void driver_unlock();

LRESULT CALLBACK driver_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
void reserve_textures(int count);

// The device, for the few calls renderers make themselves (null when there is none), and the
// vertex processing mode: 0 software, 1 mixed, 2 hardware.
IDirect3DDevice9 *get_d3d_device();
int get_vertex_processing_mode();

// Transforms: world 256, view 2, projection 3.
enum
{
  TM_WORLD = 256,
  TM_VIEW = 2,
  TM_PROJ = 3,
};
bool settm(int which, const TMatrix4 &tm);
bool settm(int which, const TMatrix &tm);
bool gettm(int which, TMatrix4 *out_tm);
bool gettm(int which, TMatrix *out_tm);
bool set_perspective(float wk, float hk, float zn, float zf);
// The data of the last set_perspective; false once the projection was set otherwise.
bool drv_get_perspective(float &wk, float &hk, float &zn, float &zf);
void get_world_view_tm(TMatrix &out_tm);
void get_combined_tm(TMatrix4 &out_tm, float *out_extents4 = nullptr);
// Fills anim_view_record from the combined matrix (world set to identity) and the perspective.
bool capture_scene_view();

// The view record the animated characters read for their level-of-detail test.
struct AnimViewRecord
{
  TMatrix4 wvp;
  float extents[4];
  float perspHk;
  bool perspValid;
};
extern AnimViewRecord anim_view_record;

// Viewport and clearing (flags: D3DCLEAR_TARGET 1, ZBUFFER 2, STENCIL 4).
bool setview(int x, int y, int w, int h, float min_z, float max_z);
bool getview(int &x, int &y, int &w, int &h, float &min_z, float &max_z);
bool clearview(int flags, Z3DCOLOR color, float z);

// Streams. A null buffer is fatal.
bool setvsrc(int stream, VertexBufferObj *vb, int offset, int stride);
bool setStreamFreq(int stream, uint32_t freq);
bool setind(IndexBufferObj *ib, int base_vertex_index = 0);

// While non-zero, effects issue no new occlusion queries.
extern uint8_t occlusion_queries_held;

// Frame
bool beginscene();
bool endscene();
// Presents the back buffer when it was drawn since the last present; without wait it answers
// false at once while the previous frame is still being processed.
bool present_frame(bool wait);
// Called after every successful present.
void set_present_callback(void (*callback)());

// Draw calls (Direct3D primitive types).
bool draw(int prim_type, int start_vertex, int num_prims);
bool draw_up(int prim_type, int num_prims, const void *vertices, int stride);
bool drawind(int prim_type, int min_vertex, int num_vertices, int start_index, int num_prims);
bool drawind_up(int num_vertices, int num_triangles, const uint16_t *indices, const void *vertices, int stride);

// Engine services over the driver: checks the device and rebuilds it when it can be reset (the
// handler's operations run around the rebuild); the seventeenth failed rebuild in a row is fatal.
struct Device3dResetHandler
{
  void (*beforeReset)();
  void (*afterReset)();
};
void set_3d_device_reset_handler(const Device3dResetHandler *handler);
bool reset_3d_device();

// Points the main loop's and video module's driver_hooks at this driver (the debug-line and
// gamma hooks come from install_debug3d_driver_hooks).
void install_d3d_driver_hooks();
