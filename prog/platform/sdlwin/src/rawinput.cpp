#include "sdlwin_internal.h"
#include <vector>

namespace
{
enum
{
  RAW_RING = 256
};

struct RawState
{
  std::vector<RAWINPUTDEVICE> registered;
  RAWINPUT ring[RAW_RING];
  uintptr_t next = 1; // handle of the next record
  bool refuse = false;
};

RawState &raw()
{
  static RawState *s = new RawState;
  return *s;
}
} // namespace

BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE devices, UINT count, UINT size)
{
  RawState &s = raw();
  if (!devices || count == 0 || size != sizeof(RAWINPUTDEVICE) || s.refuse)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (UINT i = 0; i < count; i++)
  {
    const RAWINPUTDEVICE &d = devices[i];
    size_t at = s.registered.size();
    for (size_t j = 0; j < s.registered.size(); j++)
      if (s.registered[j].usUsagePage == d.usUsagePage && s.registered[j].usUsage == d.usUsage)
        at = j;
    if (d.dwFlags & RIDEV_REMOVE)
    {
      if (at < s.registered.size())
        s.registered.erase(s.registered.begin() + at);
    }
    else if (at < s.registered.size())
      s.registered[at] = d;
    else
      s.registered.push_back(d);
  }
  return TRUE;
}

UINT GetRegisteredRawInputDevices(PRAWINPUTDEVICE devices, PUINT count, UINT size)
{
  RawState &s = raw();
  if (!count || size != sizeof(RAWINPUTDEVICE))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return (UINT)-1;
  }
  UINT n = (UINT)s.registered.size();
  if (!devices)
  {
    *count = n;
    return 0;
  }
  if (*count < n)
  {
    *count = n;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return (UINT)-1;
  }
  for (UINT i = 0; i < n; i++)
    devices[i] = s.registered[i];
  return n;
}

UINT GetRawInputData(HRAWINPUT handle, UINT command, LPVOID data, PUINT size, UINT header_size)
{
  RawState &s = raw();
  uintptr_t h = (uintptr_t)handle;
  if (!size || header_size != sizeof(RAWINPUTHEADER) || (command != RID_INPUT && command != RID_HEADER) || h == 0 ||
      h >= s.next || s.next - h > RAW_RING)
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return (UINT)-1;
  }
  const RAWINPUT &r = s.ring[h % RAW_RING];
  UINT need = command == RID_INPUT ? (UINT)sizeof(RAWINPUT) : (UINT)sizeof(RAWINPUTHEADER);
  if (!data)
  {
    *size = need;
    return 0;
  }
  if (*size < need)
  {
    *size = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return (UINT)-1;
  }
  memcpy(data, &r, need);
  return need;
}

bool sdlwin_raw_input_target(WORD usage, HWND focus, HWND *target)
{
  for (const RAWINPUTDEVICE &d : raw().registered)
    if (d.usUsagePage == 1 && d.usUsage == usage)
    {
      *target = d.hwndTarget ? d.hwndTarget : focus;
      return *target != nullptr;
    }
  return false;
}

HRAWINPUT sdlwin_store_raw_input(const RAWINPUT &record)
{
  RawState &s = raw();
  uintptr_t h = s.next++;
  s.ring[h % RAW_RING] = record;
  return (HRAWINPUT)h;
}

void sdlwin_reset_raw_input()
{
  raw().registered.clear();
  raw().refuse = false;
}

void sdlwin_fake_refuse_raw_input(bool on) { raw().refuse = on; }
