/*
 * Holds video globals, the device and depth-format choice rules, and the video startup module. On
 * init the module reads the video and graphics settings, starts the driver, creates the main
 * window, draws and presents one frame and pumps messages. It then applies gamma, anisotropy,
 * texture and lightmap quality and static bump. register_video_module creates the single module
 * once, resets its options and sets on_frame_presented as the present callback before registering.
 */
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <workCycle/ost_driverHooks.h>
#include <startup/ost_startup.h>
#include <ioSys/ost_dataBlock.h>
#include <debug/ost_fatal.h>
#include <stdio.h>
#include <strings.h>

bool device_has_range_fog = false;
int anisotropy_level = 1;
int texture_quality = 0;
int lightmap_quality = 0;
bool use_static_bump = true;

const DataBlock *(*settings_block_getter)() = nullptr;
const DataBlock *(*game_params_block_getter)() = nullptr;

bool VideoModeCallbacks::isDeviceValid(uint32_t caps)
{
  // A device qualifies when it has any one of the three capabilities, not all three.
  return (caps & (DRVCAPS_ALPHA_GOURAUD_BLEND | DRVCAPS_ADDRESS_CLAMP | DRVCAPS_ADDRESS_WRAP)) != 0;
}

int VideoModeCallbacks::compareDevices(uint32_t a, uint32_t b)
{
  bool ta = a & DRVCAPS_HW_TRANSFORM_LIGHTING, tb = b & DRVCAPS_HW_TRANSFORM_LIGHTING;
  // Puts hardware transform and lighting first: -1 when only a has it, 1 when only b has it, 0
  // when both or neither do.
  return ta == tb ? 0 : ta ? -1 : 1;
}

void VideoModeCallbacks::beginDepthChoice() { bestDepthBits = bestStencilBits = 0; }

// beginDepthChoice must come first. Below 8 stencil bits, more stencil wins; once 8 or more are
// held, a smaller count that is still at least 8 wins; at equal stencil, more depth wins. E.g.
// after D24S8, D24S16 is refused and D32S8 is taken.
bool VideoModeCallbacks::offerDepthFormat(int depth_bits, int stencil_bits)
{
  bool take = (bestStencilBits < 8 && stencil_bits > bestStencilBits) ||
              (bestStencilBits >= 8 && stencil_bits < bestStencilBits && stencil_bits >= 8) ||
              (stencil_bits == bestStencilBits && depth_bits > bestDepthBits);
  if (take)
  {
    bestDepthBits = depth_bits;
    bestStencilBits = stencil_bits;
  }
  return take;
}

namespace
{
class VideoCallbacks final : public VideoModeCallbacks
{
};

// "high" 0, "medium" 1, "low" 2, "ultralow" 3; -1 for any other text.
int quality_of(const char *s)
{
  static const char *const words[4] = {"high", "medium", "low", "ultralow"};
  // The match ignores case; null gives -1.
  for (int i = 0; s && i < 4; i++)
    if (strcasecmp(s, words[i]) == 0)
      return i;
  return -1;
}

class VideoModule final : public StartupModule
{
public:
  // Window options, reset by each register_video_module call; windowedOverride -1 defers to the
  // settings, while 0 or 1 forces the mode.
  const char *className = "OstrelWClass";
  const char *title = "Loading...";
  int showCmd = SW_SHOWNORMAL;
  HICON icon = nullptr;
  int windowedOverride = -1;
  RECT *windowRect = nullptr;
  VideoCallbacks callbacks;

  VideoModule() : StartupModule(100, 1) {}
  const char *getName() override { return "video"; }

  void doInit() override
  {
    // A missing settings block is replaced by an empty one, so each read below falls back to its
    // default.
    static DataBlock empty;
    const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
    if (!settings)
      settings = &empty;
    const DataBlock &video = *settings->getBlockByNameEx("video");
    // testWindowed, when present, overrides windowed, and graphics gamma overrides video gamma.
    bool video_windowed = video.getBool("testWindowed", video.getBool("windowed", false));
    float video_gamma = video.getReal("gamma", 1.0f);
    const DataBlock &graphics = *settings->getBlockByNameEx("graphics");
    sleep_when_early = graphics.getBool("limitfps", false);
    float gamma = graphics.getReal("gamma", video_gamma);
    int aniso = graphics.getInt("anisotropy", -1);
    // Anisotropy may be stored as an int or a real; an int value below 1 is read again as a real,
    // with a default of 1.
    if (aniso < 1)
      aniso = (int)graphics.getReal("anisotropy", 1.0f);
    int texq = quality_of(graphics.getStr("texquality", nullptr));
    int lmq = quality_of(graphics.getStr("lightmap_quality", nullptr));
    bool static_bump = graphics.getBool("useStaticBump", true);

    windowed = windowedOverride >= 0 ? windowedOverride != 0 : video_windowed;

    // Both failures are fatal and carry the driver's error text.
    if (!driver_hooks.initDriver())
      OST_FATAL("Error initializing 3D driver:\n%s", errorText());
    HWND hwnd = driver_hooks.initDriverWindow(main_hinstance, className, showCmd, icon, title, &callbacks,
      windowRect);
    if (!hwnd)
      OST_FATAL("Error initializing video (%s):\n%s", driver_hooks.name, driver_hooks.lastError());

    device_has_range_fog = (driver_hooks.capsFlags() & DRVCAPS_RANGE_FOG) != 0;
    main_hwnd = hwnd;

    // One frame is drawn at once, the scene if there is one or else a clear to 0, and then
    // presented and followed by a message pump.
    if (current_scene)
      current_scene->beforeDraw(0, 0);
    driver_hooks.resetDevice();
    if (driver_hooks.beginScene())
    {
      if (current_scene)
        current_scene->draw();
      else
        driver_hooks.clearView(CLEAR_TARGET | CLEAR_ZBUFFER | CLEAR_STENCIL, Z3DCOLOR(0u), 1.0f, 0);
      driver_hooks.endScene();
      driver_hooks.presentFrame(true);
    }
    pump_window_messages();

    driver_hooks.setGamma(gamma);
    anisotropy_level = aniso;
    // The top texture quality drops to 1 when the device has at most two simultaneous textures;
    // unknown text leaves both qualities unchanged.
    if (texq >= 0)
      texture_quality = (texq == 0 && driver_hooks.maxSimultaneousTextures() <= 2) ? 1 : texq;
    if (lmq >= 0)
      lightmap_quality = lmq;
    use_static_bump = static_bump;
  }

  void doTerm() override { driver_hooks.shutdownDriver(); }

  const char *errorText()
  {
    // The static buffer is overwritten by each call.
    static char buf[1024];
    snprintf(buf, sizeof(buf), "%s in %s,%d", driver_hooks.lastError(), driver_hooks.lastErrorFile(),
      driver_hooks.lastErrorLine());
    return buf;
  }
};

VideoModule *video_module = nullptr;
} // namespace

void register_video_module(int show_cmd, HICON icon)
{
  // The module is a single static; later calls reuse it and reset every option to its default.
  if (!video_module)
  {
    static VideoModule module;
    video_module = &module;
  }
  video_module->className = "OstrelWClass";
  video_module->title = "Loading...";
  video_module->showCmd = show_cmd;
  video_module->icon = icon;
  video_module->windowedOverride = -1;
  video_module->windowRect = nullptr;
  driver_hooks.setPresentCallback(on_frame_presented);
  register_startup_module(video_module);
}
