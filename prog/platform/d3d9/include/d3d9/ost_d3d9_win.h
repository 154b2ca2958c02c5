#pragma once
#include <win32/ost_win32_types.h>

// The Windows types the Direct3D 9 declarations need beyond the Win32 stand-in's base types.
// The window stand-in declares the same blocks under the same guards, so either may come first.

#ifndef OST_WIN_RECT_TYPES
#define OST_WIN_RECT_TYPES
typedef struct tagRECT
{
  LONG left, top, right, bottom;
} RECT;
typedef struct tagPOINT
{
  LONG x, y;
} POINT;
typedef struct _RGNDATA RGNDATA;
#endif

#ifndef OST_WIN_GUID_TYPES
#define OST_WIN_GUID_TYPES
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
#endif

#ifndef OST_WIN_IUNKNOWN
#define OST_WIN_IUNKNOWN
struct IUnknown
{
  virtual HRESULT QueryInterface(REFIID riid, void **object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

protected:
  ~IUnknown() = default;
};
#endif

struct HMONITOR__;
typedef HMONITOR__ *HMONITOR;

#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#endif
#ifndef E_NOTIMPL
#define E_NOTIMPL ((HRESULT)0x80004001L)
#endif
#ifndef E_NOINTERFACE
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#endif
#ifndef E_POINTER
#define E_POINTER ((HRESULT)0x80004003L)
#endif
