/*
 * Keeps the state behind the Win32 raw-input calls: the devices registered, and raw-input records
 * reachable through numeric handles. The window layer stores each record with
 * sdlwin_store_raw_input and posts its handle. Once the message is taken it calls
 * sdlwin_raw_input_taken, which keeps the record readable by GetRawInputData until RAW_KEPT_TAKEN
 * newer records have been taken. If the message is thrown away, it calls sdlwin_raw_input_dropped
 * instead. All of this lives in one unlocked singleton.
 */
#include "sdlwin_internal.h"
#include <deque>
#include <unordered_map>
#include <vector>

namespace
{
enum
{
  // Once 257 handles have been taken, the oldest taken record is erased, so at most 256 taken
  // records stay in memory.
  RAW_KEPT_TAKEN = 256 // records whose messages were taken stay readable this long
};

// A record lives as long as its message waits in the queue, so no burst of input between
// two pumps loses one; once its message is taken it stays for the last RAW_KEPT_TAKEN.
struct RawState
{
  // At most one entry per usage page and usage pair; a later registration replaces the earlier
  // one.
  std::vector<RAWINPUTDEVICE> registered;
  // Records by handle; a handle not in this map makes GetRawInputData fail.
  std::unordered_map<uintptr_t, RAWINPUT> records;
  // Taken handles, oldest first; the front is the next to be evicted.
  std::deque<uintptr_t> taken;
  // Starts at 1 and only grows, and sdlwin_reset_raw_input does not rewind it, so handles are
  // never 0 and are never reused.
  uintptr_t next = 1; // handle of the next record
  // When set, every registration fails; toggled only by sdlwin_fake_refuse_raw_input and cleared
  // by reset.
  bool refuse = false;
};

RawState &raw()
{
  // Allocated once and never freed, so it stays usable even while other static objects are being
  // destroyed.
  static RawState *s = new RawState;
  return *s;
}
} // namespace

BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE devices, UINT count, UINT size)
{
  RawState &s = raw();
  // Arguments are checked before any entry is applied, so a rejected call changes nothing.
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
    // Removing a pair that was never registered is a no-op and still counts as success.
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
  // A null buffer asks only for the count, which is returned through *count, while the call itself
  // returns 0.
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
  auto found = s.records.find(h);
  // Every failure here, including a bad size pointer or an unknown command, reports
  // ERROR_INVALID_HANDLE.
  if (!size || header_size != sizeof(RAWINPUTHEADER) || (command != RID_INPUT && command != RID_HEADER) ||
      found == s.records.end())
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return (UINT)-1;
  }
  const RAWINPUT &r = found->second;
  // RID_HEADER copies only the first sizeof(RAWINPUTHEADER) bytes of the stored record, which is
  // its header member.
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

// Only usage page 1 is matched. A registration with no target window routes to the focus window.
// The result is false when the usage is not registered or both windows are null.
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
  s.records[h] = record;
  return (HRAWINPUT)h;
}

void sdlwin_raw_input_taken(HRAWINPUT handle)
{
  RawState &s = raw();
  s.taken.push_back((uintptr_t)handle);
  // For example, after 300 take calls the records of the first 44 taken handles are gone.
  if (s.taken.size() > RAW_KEPT_TAKEN)
  {
    s.records.erase(s.taken.front());
    s.taken.pop_front();
  }
}

// For a message that will never be taken; the record is freed at once, without waiting in the
// taken queue.
void sdlwin_raw_input_dropped(HRAWINPUT handle) { raw().records.erase((uintptr_t)handle); }

void sdlwin_reset_raw_input()
{
  // Does not reset next, so handles issued before a reset stay unreadable rather than matching new
  // records.
  raw().registered.clear();
  raw().refuse = false;
  raw().records.clear();
  raw().taken.clear();
}

void sdlwin_fake_refuse_raw_input(bool on) { raw().refuse = on; }
