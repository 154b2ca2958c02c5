#pragma once
#include <sdlwin/ost_winuser.h>
#include <math/ost_color.h>
#include <math/ost_point3.h>

// The render driver's entry points that the main loop and the video module call, as
// replaceable function pointers. The render driver fills them when it is created; until
// then the built-in window-only driver stands in: it registers the window class, creates
// the window (its procedure paints nothing and hands every other message to
// main_window_proc) and draws nothing, and every frame call succeeds.

class VideoModeCallbacks;

struct DriverHooks
{
  const char *name; // "DirectX 9"

  bool (*initDriver)();
  // Registers the window class and creates the window and the device; null on failure.
  HWND (*initDriverWindow)(HINSTANCE instance, const char *class_name, int show_cmd, HICON icon,
    const char *title, VideoModeCallbacks *callbacks, RECT *window_rect);
  void (*shutdownDriver)();
  // The last error text and the source place the driver recorded with it.
  const char *(*lastError)();
  const char *(*lastErrorFile)();
  int (*lastErrorLine)();
  // The window the driver draws into; WM_DESTROY clears it.
  HWND (*currentWindow)();
  void (*clearCurrentWindow)();

  // Device checks and resets a lost device; false while it is not usable.
  bool (*resetDevice)();
  bool (*beginScene)();
  bool (*endScene)();
  bool (*presentFrame)(bool wait);
  bool (*clearView)(int flags, Z3DCOLOR color, float z, int stencil);
  bool (*setView)(int x, int y, int w, int h, float min_z, float max_z);
  bool (*screenSize)(int *w, int *h);
  // World, view and projection transforms to identity.
  void (*setIdentityTransforms)();
  void (*setWireframe)(bool on);
  void (*drawDebugLine)(const Point3 &from, const Point3 &to, Z3DCOLOR color);
  void (*setGamma)(float gamma);
  // The device's capability flags (capsFlags) and simultaneous textures.
  uint32_t (*capsFlags)();
  int (*maxSimultaneousTextures)();
  // Called by the driver after every successful present.
  void (*setPresentCallback)(void (*callback)());

  // The driver lock, held while multithreaded access is enabled and a device exists.
  bool (*multithreadedAccess)();
  bool (*deviceExists)();
  void (*lock)();
  void (*unlock)();
};

extern DriverHooks driver_hooks;
// The built-in stand-in's hooks (what driver_hooks holds at start).
extern const DriverHooks default_driver_hooks;

// Clear flags of clearView.
enum
{
  CLEAR_TARGET = 1,
  CLEAR_ZBUFFER = 2,
  CLEAR_STENCIL = 4,
};

// capsFlags bits the video module reads.
enum : uint32_t
{
  DRVCAPS_ALPHA_GOURAUD_BLEND = 0x10,
  DRVCAPS_ADDRESS_CLAMP = 0x100,
  DRVCAPS_RANGE_FOG = 0x2000000,
  DRVCAPS_HW_TRANSFORM_LIGHTING = 0x4000000,
  DRVCAPS_ADDRESS_WRAP = 0x20000000,
};
