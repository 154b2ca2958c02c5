#pragma once
#include <win32/ost_win32_com.h>

// The Windows types the Direct3D 9 declarations need beyond the Win32 stand-in's base types.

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
