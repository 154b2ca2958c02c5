// The video-mode list for scripts: adapter modes into the resolution drop-down, and the desktop
// resolution.
#include "videoModes.h"
#include "docInterface.h"
#include "guiTask.h"
#include "pageEvents.h"
#include "scriptDispatch.h"
#include <sdlwin/ost_winuser.h>
#include <util/ost_string.h>
#include <util/ost_videoMode.h>
#include <strings.h>
#include <string>
#include <vector>

namespace
{
// Offered when no Direct3D object can be made; unlike the adapter list, these are not filtered by
// the minimum size below.
const char *const fallback_modes[] = {"640 x 480", "800 x 600", "1024 x 768", "1280 x 800", "1280 x 960",
  "1280 x 1024", "1400 x 1050", "1600 x 1200"};
// Adapter modes narrower than 960 or lower than 720 are skipped, so 800 x 600 is dropped while
// 1280 x 800 is kept.
const UINT MIN_WIDTH = 960, MIN_HEIGHT = 720;

// The primary screen's size, as the system reports it.
bool screen_size(int *width, int *height)
{
  // Reads the width and height independently; a zero or negative value from either counts as
  // unknown.
  int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  if (w <= 0 || h <= 0)
    return false;
  *width = w, *height = h;
  return true;
}

// Enumerates adapter 0 in the 32-bit X8R8G8B8 format and turns each new size into a "W x H"
// string, in the order the adapter lists them.
std::vector<std::string> adapter_modes()
{
  std::vector<std::string> list;
  IDirect3D9 *d3d = video_modes_create_d3d(D3D_SDK_VERSION);
  if (!d3d)
  {
    list.assign(std::begin(fallback_modes), std::end(fallback_modes));
    return list;
  }
  std::vector<D3DDISPLAYMODE> kept;
  UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  for (UINT i = 0; i < count; i++)
  {
    D3DDISPLAYMODE mode;
    // A mode the adapter fails to describe is skipped like a mode that is too small.
    if (FAILED(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode)) || mode.Width < MIN_WIDTH || mode.Height < MIN_HEIGHT)
      continue;
    bool seen = false;
    // Modes that differ only in refresh rate share a size, so 1920 x 1080 at 60 Hz and at 144 Hz
    // give a single option. The loop scans the sizes already kept, from the newest back.
    for (size_t k = kept.size(); k-- > 0 && !seen;)
      seen = kept[k].Width == mode.Width && kept[k].Height == mode.Height;
    if (seen)
      continue;
    kept.push_back(mode);
    list.push_back(String(0, "%d x %d", (int)mode.Width, (int)mode.Height).str());
  }
  // The Direct3D object is released on every path that created one; the fallback path never made
  // one.
  d3d->Release();
  return list;
}

// Runs after the list's options are in place (a getVideoModes posted before it): appends the
// mode's option to the popup unless one of them names the same mode, whatever its spelling.
struct AddModeOptionTask : GuiTask
{
  // The drop-down's popup element, held as a reference; exec does nothing once it no longer names
  // an element.
  ElementRef popup;
  std::string mode; // spelled "W x H"
  AddModeOptionTask(HELEMENT he, const char *m) : popup(he), mode(m) {}
  void exec() override
  {
    if (!popup)
      return;
    UINT count = 0;
    // A child whose index, value attribute or ANSI conversion cannot be read is treated as not
    // matching.
    HTMLayoutGetChildrenCount(popup.get(), &count);
    for (UINT i = 0; i < count; i++)
    {
      HELEMENT option = nullptr;
      LPCWSTR value = nullptr;
      // Comparison goes through same_video_resolution, so an existing "1280x800" blocks adding
      // "1280 x 800".
      if (HTMLayoutGetNthChild(popup.get(), i, &option) == HLDOM_OK &&
          HTMLayoutGetAttributeByName(option, "value", &value) == HLDOM_OK && value &&
          same_video_resolution(to_ansi((const char16_t *)value).c_str(), mode.c_str()))
        return;
    }
    std::u16string wide = from_ansi(mode.c_str());
    std::string text = ansi_to_utf8(mode.c_str());
    // Index -1 appends the option, so it becomes the popup's last child; the child count is read
    // again to find it and set its value in UTF-16.
    CreateElementTask option(popup.get(), "option", u"", u"", text.c_str(), text.size(), -1, &page_event_handler);
    option.exec();
    HTMLayoutGetChildrenCount(popup.get(), &count);
    HELEMENT made = nullptr;
    if (count > 0 && HTMLayoutGetNthChild(popup.get(), count - 1, &made) == HLDOM_OK)
      HTMLayoutSetAttributeByName(made, "value", (LPCWSTR)wide.c_str());
  }
};
} // namespace

// Test seams: by default the real Direct3D factory and the system-metrics query.
IDirect3D9 *(*video_modes_create_d3d)(UINT sdk_version) = Direct3DCreate9;
bool (*video_modes_desktop_size)(int *width, int *height) = screen_size;

void getVideoModes(const char *id)
{
  std::vector<std::string> list = adapter_modes();
  // The list is empty when the adapter has no 32-bit mode of at least 960 x 720, yet the drop-down
  // still gets one option.
  if (list.empty())
    list.push_back("640 x 480");
  run_on_ui_thread([&] {
    HELEMENT select = find_element_by_id(id);
    HELEMENT popup = select ? find_popup_child(select) : nullptr;
    if (!popup)
      return;
    std::string markup;
    for (const std::string &mode : list)
      markup += "<option value=\"" + mode + "\">" + mode + "</option>";
    std::string utf8 = ansi_to_utf8(markup.c_str());
    // The size passed counts the terminating NUL.
    post_gui_task(new SetHtmlTask(popup, utf8.c_str(), utf8.size() + 1));
    post_gui_task(new EventHandlingTask(select, &page_event_handler, false));
    LPCWSTR width = nullptr;
    // The popup takes the drop-down's CSS width only when that style is set and non-empty.
    if (HTMLayoutGetStyleAttribute(select, "width", &width) == HLDOM_OK && width && *width)
      post_gui_task(new SetAttributeTask(popup, "width", (const char16_t *)width));
  });
}

const char *addVideoMode(const char *id, const char *mode)
{
  // Returned to the script, so the text stays valid only until the next call.
  static char spelled[32];
  int w = 0, h = 0;
  // Cleared first so that a text naming no mode answers "".
  spelled[0] = 0;
  if (!parse_video_resolution(mode, w, h))
    return spelled;
  // Rebuilt from the parsed numbers, so the option and the answer always use the "W x H" spelling,
  // whatever spelling came in.
  snprintf(spelled, sizeof(spelled), "%d x %d", w, h);
  run_on_ui_thread([&] {
    HELEMENT select = find_element_by_id(id);
    if (HELEMENT popup = select ? find_popup_child(select) : nullptr)
      post_gui_task(new AddModeOptionTask(popup, spelled));
  });
  return spelled;
}

// Only addVideoMode is registered here.
void register_video_mode_functions() { register_script_function(addVideoMode, "addVideoMode"); }

const char *getDefResolution()
{
  static char buffer[64];
  int width = 1024, height = 768;
  // Reset on failure so that a query that wrote partial values before failing still gives 1024 x
  // 768.
  if (!video_modes_desktop_size(&width, &height))
    width = 1024, height = 768;
  snprintf(buffer, sizeof(buffer), "%d x %d", width, height);
  return buffer;
}
