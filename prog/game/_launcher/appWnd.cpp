// The launcher's main window: class, placement, mask shaping, the page and its files, the
// three-second tick, drag, and the single-instance search.
#include "appWnd.h"
#include "guiTask.h"
#include "launcherLog.h"
#include "launcherScript.h"
#include "launcherSettings.h"
#include "launcherUtils.h"
#include "pageEvents.h"
#include <htmlayout/ost_htmlayout_behavior.h>
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32_text.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>

AppWindow *AppWindow::current = nullptr;
HWND app_window_handle = nullptr;
static HICON file_icon = nullptr;
static ATOM class_atom = 0;
static const char16_t CLASS_NAME[] = u"GameLauncherWnd";

AppWindow::AppWindow(FileManager *fm, WavPlayer *snd, bool loc) : fileManager(fm), sounds(snd), localized(loc)
{
  current = this;
}

AppWindow::~AppWindow() { current = nullptr; }

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Data offset, width and height sit at bytes 10, 18 and 22 and bit depth at 28; the 30-byte
// minimum covers them all.
bool read_window_mask(const uint8_t *data, size_t size, std::vector<MaskRect> &rects)
{
  rects.clear();
  if (!data || size < 30)
    return false;
  uint32_t offset = le32(data + 10);
  int32_t width = (int32_t)le32(data + 18), height = (int32_t)le32(data + 22);
  uint16_t bpp = data[28] | data[29] << 8;
  if (bpp != 1 || width <= 0 || height <= 0)
    return false;
  // Rows are padded to whole 32-bit words: width 32 gives 4 bytes, width 33 gives (33/32)*4+4 = 8
  // bytes.
  uint64_t row = width % 32 == 0 ? (uint64_t)width / 8 : (uint64_t)(width / 32) * 4 + 4;
  // The check is done in 64 bits, so a huge offset or height cannot wrap past the size and lead to
  // reading outside the data.
  if ((uint64_t)offset + row * (uint64_t)height > size)
    return false;
  const uint8_t *p = data + offset;
  // Rows are stored bottom-up, so the first row read is the picture's last (y = height-1).
  for (int32_t y = height - 1; y >= 0; y--, p += row)
  {
    int runStart = -1;
    for (uint64_t byte = 0; byte < row; byte++)
      for (int bit = 7; bit >= 0; bit--)
      {
        // Bit 7 of each byte is its leftmost pixel, so byte 1, bit 5 is x = 8 + 2 = 10.
        int64_t x = (int64_t)byte * 8 + (7 - bit);
        // This stops before the row's padding bits; the remaining bytes of the row stop at once
        // too.
        if (x >= width)
          break;
        if (p[byte] & (1 << bit))
        {
          if (runStart < 0)
            runStart = (int)x;
        }
        else if (runStart >= 0)
        {
          // A run of set pixels from runStart up to, but not including, x becomes one rectangle
          // one row high.
          rects.push_back(MaskRect{runStart, y, (int)x, y + 1});
          runStart = -1;
        }
      }
    // A run that is still open at the row's end closes at the picture's width.
    if (runStart >= 0)
      rects.push_back(MaskRect{runStart, y, width, y + 1});
  }
  return true;
}

// The caption as UTF-16 in 4096 units; empty when it does not convert or is too long.
static std::u16string caption_units(const char *caption)
{
  char16_t buf[4096];
  // The count includes the terminating zero, so n - 1 is the caption's length; anything of 4095
  // units or more is refused.
  int n = caption && *caption ? MultiByteToWideChar(CP_UTF8, 0, caption, -1, (LPWSTR)buf, 4096) : 0;
  if (n <= 0 || n - 1 >= 4095)
    return std::u16string();
  return std::u16string(buf, (size_t)n - 1);
}

static void shape_window(HWND hwnd, MemGeneralLoadCB *mask)
{
  std::vector<MaskRect> rects;
  if (!mask || !read_window_mask((const uint8_t *)mask->data(), (size_t)mask->size(), rects))
    return;
  // All row rectangles are OR-ed into one region that starts out empty.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  for (const MaskRect &r : rects)
  {
    HRGN piece = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    CombineRgn(region, region, piece, RGN_OR);
    DeleteObject(piece);
  }
  RECT box;
  // A mask with no set pixel leaves the window rectangular instead of making it invisible.
  if (GetRgnBox(region, &box) == NULLREGION)
  {
    DeleteObject(region);
    return;
  }
  // The mask is in client coordinates; the window region counts from the outer frame, so it moves
  // by the frame and caption sizes.
  OffsetRgn(region, GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION));
  // After SetWindowRgn the system owns the region, so it is not deleted here.
  SetWindowRgn(hwnd, region, TRUE);
}

bool AppWindow::create(HINSTANCE instance, const char *icon, const char *caption, int width, int height,
  MemGeneralLoadCB *mask)
{
  // Only one window is made; a second call reports success without changing anything.
  if (app_window_handle)
    return true;
  if (!class_atom)
  {
    // LoadIconA is tried with the path only when that file opens; a null result falls back to the
    // "AppIcon" resource.
    FILE *f = icon && *icon ? fopen(icon, "rb") : nullptr;
    if (f)
    {
      fclose(f);
      file_icon = LoadIconA(nullptr, icon);
    }
    WNDCLASSW wc = {};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hIcon = file_icon ? file_icon : LoadIconA(instance, "AppIcon");
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(uintptr_t)(COLOR_BTNFACE + 1);
    wc.lpszClassName = (LPCWSTR)CLASS_NAME;
    class_atom = RegisterClassW(&wc);
    if (!class_atom)
      return false;
  }
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  // The sizes given are for the client area; frame and caption are added and the window is
  // centred. Otherwise position and size are left to the system.
  if (width > 0 && height > 0)
  {
    width += 2 * GetSystemMetrics(SM_CXDLGFRAME);
    height += 2 * GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }
  std::u16string title = caption_units(caption);
  app_window_handle = CreateWindowExW(WS_EX_APPWINDOW, (LPCWSTR)CLASS_NAME, (LPCWSTR)title.c_str(),
    WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height, nullptr, nullptr, instance, nullptr);
  if (app_window_handle)
  {
    shape_window(app_window_handle, mask);
    loadPage();
  }
  return app_window_handle != nullptr;
}

void AppWindow::loadPage()
{
  if (MemGeneralLoadCB *page = fileManager ? fileManager->getFile("main.html") : nullptr)
  {
    // localize_text gives a new stream owned here, deleted right after the load.
    MemGeneralLoadCB *localizedPage = localized ? localize_text(*page) : nullptr;
    MemGeneralLoadCB *src = localizedPage ? localizedPage : page;
    HTMLayoutSetCallback(app_window_handle, htmlLayoutNotify, this);
    HTMLayoutSetMode(app_window_handle, 0);
    // A localised page's stream counts its terminating zero, which is no markup.
    int size = src->size();
    const uint8_t *bytes = (const uint8_t *)src->data();
    if (localizedPage && size > 0 && bytes[size - 1] == 0)
      size--;
    HTMLayoutLoadHtml(app_window_handle, bytes, (UINT)size);
    delete localizedPage;
  }
  // The timer starts even when the page is missing.
  SetTimer(app_window_handle, APP_TIMER_ID, APP_TIMER_PERIOD, nullptr);
}

void AppWindow::show(int show_cmd)
{
  ShowWindow(app_window_handle, show_cmd);
  UpdateWindow(app_window_handle);
  refresh(true);
}

void AppWindow::refresh(bool force)
{
  HWND hwnd = app_window_handle;
  RECT client;
  if (!hwnd || !IsWindowVisible(hwnd) || !GetClientRect(hwnd, &client))
    return;
  // The first refresh never matches, because paintedChanges starts at ~0u.
  unsigned changes = HTMLayoutGetChangeCount(hwnd);
  if (!force && changes == paintedChanges)
    return;
  int w = client.right, h = client.bottom;
  size_t count = (size_t)w * h;
  // A forced refresh or a changed client size sends the whole frame; the old frame cannot be
  // compared pixel by pixel then.
  bool whole = force || shown.size() != count;
  pixels.resize(count);
  // The page is painted over a light grey background so that uncovered pixels have a defined
  // value.
  std::fill(pixels.begin(), pixels.end(), 0xFFF0F0F0u);
  HTMLayoutPaint(hwnd, pixels.data(), w, h, w * 4);
  // Only the rows and columns that changed since the last frame go to the window.
  RECT dirty = {w, h, 0, 0};
  if (!whole)
    for (int y = 0; y < h; y++)
    {
      const uint32_t *now = &pixels[(size_t)y * w], *was = &shown[(size_t)y * w];
      if (!memcmp(now, was, (size_t)w * 4))
        continue;
      int left = 0, right = w;
      // These scans stop within the row because memcmp has found at least one differing pixel.
      while (now[left] == was[left])
        left++;
      while (now[right - 1] == was[right - 1])
        right--;
      // Rows are visited in order, so bottom becomes the last changed row plus one and top the
      // first.
      dirty = RECT{std::min<LONG>(dirty.left, left), std::min<LONG>(dirty.top, y), std::max<LONG>(dirty.right, right),
        y + 1};
    }
  if (whole || dirty.left < dirty.right)
    sdlwin_present_pixels(hwnd, pixels.data(), w, h, w * 4, whole ? nullptr : &dirty);
  // After the swap the old frame's buffer is reused for the next paint.
  shown.swap(pixels);
  paintedChanges = HTMLayoutGetChangeCount(hwnd);
}

void AppWindow::detachEventHandling()
{
  HELEMENT root = nullptr;
  if (HTMLayoutGetRootElement(app_window_handle, &root) == HLDOM_OK && root)
    post_gui_task(new EventHandlingTask(root, &page_event_handler, true));
  // The queue is drained here because the window is going and may not process it later.
  run_gui_tasks();
}

LRESULT CALLBACK AppWindow::htmlLayoutNotify(UINT msg, WPARAM, LPARAM lparam, LPVOID param)
{
  AppWindow *self = (AppWindow *)param;
  NMHDR *hdr = (NMHDR *)lparam;
  if (msg != WM_NOTIFY || !hdr || !self)
    return 0;
  switch (hdr->code)
  {
    case HLN_LOAD_DATA:
    {
      NMHL_LOAD_DATA *nm = (NMHL_LOAD_DATA *)hdr;
      Tab<char> uri;
      wide_to_ansi((const char16_t *)nm->uri, uri);
      MemGeneralLoadCB *cb = self->fileManager ? self->fileManager->getFile(uri.data) : nullptr;
      // A resource the file manager lacks is discarded, so the page goes without it.
      if (!cb)
        return LOAD_DISCARD;
      HTMLayoutDataReady(hdr->hwndFrom, nm->uri, (LPCBYTE)cb->data(), (DWORD)cb->size());
      return LOAD_OK;
    }
    case HLN_DOCUMENT_COMPLETE:
    {
      HELEMENT root = nullptr;
      if (HTMLayoutGetRootElement(hdr->hwndFrom, &root) == HLDOM_OK && root)
        post_gui_task(new EventHandlingTask(root, &page_event_handler, false));
      return 0;
    }
    case HLN_ATTACH_BEHAVIOR:
    {
      NMHL_ATTACH_BEHAVIOR *nm = (NMHL_ATTACH_BEHAVIOR *)hdr;
      // Only behaviours found by name are bound; others leave the element without one.
      if (htmlayout::event_handler *b = htmlayout::find_behavior(nm->behaviorName))
      {
        nm->elementProc = htmlayout::event_handler::element_proc;
        nm->elementTag = b;
        nm->elementEvents = b->subscribed_event_groups;
      }
      return 0;
    }
    default: return 0;
  }
}

LRESULT CALLBACK AppWindow::windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  switch (msg)
  {
    case WM_DESTROY:
      // On destruction, event handling is taken down and the timer stopped, and pending tasks run
      // before the window's page is gone.
      if (current)
        current->detachEventHandling();
      KillTimer(hwnd, APP_TIMER_ID);
      run_gui_tasks();
      if (file_icon)
        file_icon = nullptr;
      break;
    case WM_SIZE:
      if (current && current->sounds)
      {
        if (wparam == SIZE_MINIMIZED)
          current->sounds->pauseAll();
        else if (wparam == SIZE_RESTORED)
          current->sounds->resumeAll();
      }
      break;
    case WM_TIMER:
      if (wparam == APP_TIMER_ID)
      {
        invoke_script_function("on3SecTick", nullptr, false);
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      if (page_event_handler.dragging())
      {
        POINT p = {0, 0};
        GetCursorPos(&p);
        // The window moves by the cursor's movement since the last message, and that point becomes
        // the new origin.
        int dx = p.x - dragOriginX, dy = p.y - dragOriginY;
        dragOriginX = p.x;
        dragOriginY = p.y;
        RECT r;
        if (GetWindowRect(hwnd, &r))
          MoveWindow(hwnd, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, TRUE);
      }
      break;
    default: break;
  }
  BOOL handled = FALSE;
  // The first switch runs for every message; the second only for messages the page engine leaves
  // unhandled.
  LRESULT result = HTMLayoutProcND(hwnd, msg, wparam, lparam, &handled);
  if (handled)
    return result;
  switch (msg)
  {
    case WM_DESTROY:
      if (hwnd == app_window_handle)
        app_window_handle = nullptr;
      // Destroying the window ends the message loop.
      PostQuitMessage(0);
      return 0;
    // No erase is needed since refresh paints the whole client area.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      if (current)
        current->refresh(true);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

bool find_running_launcher(const char *caption)
{
  // The caption goes through the same conversion and limit as in create, so an over-long caption
  // searches for the empty title, as the window got.
  std::u16string title = caption_units(caption);
  int n = WideCharToMultiByte(CP_UTF8, 0, (LPCWSTR)title.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? (size_t)n : 1, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, (LPCWSTR)title.c_str(), -1, utf8.data(), n, nullptr, nullptr);
  HWND other = FindWindowA("GameLauncherWnd", utf8.c_str());
  if (!other)
    return false;
  ShowWindow(other, SW_RESTORE);
  SetForegroundWindow(other);
  return true;
}

void exit_launcher()
{
  if (app_window_handle)
    PostMessageA(app_window_handle, WM_CLOSE, 0, 0);
}
