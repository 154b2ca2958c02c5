#pragma once
#include <win32/ost_win32_types.h>
#include <string.h>

// Rectangles, points, GUIDs and the COM base interface, shared by the window, input and
// Direct3D stand-ins.

typedef struct tagRECT
{
  LONG left, top, right, bottom;
} RECT;
typedef struct tagPOINT
{
  LONG x, y;
} POINT;
typedef struct _RGNDATA RGNDATA;

typedef struct _GUID
{
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef const IID &REFIID;
typedef const GUID &REFGUID;
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

struct IUnknown
{
  virtual HRESULT QueryInterface(REFIID riid, void **object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  ~IUnknown() = default;
};
