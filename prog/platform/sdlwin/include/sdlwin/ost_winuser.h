#pragma once
#include <win32/ost_win32_com.h>
#include <string.h>

// The window, message, cursor, raw-input, clipboard and device-notification subset of
// Win32 the engine calls, implemented over SDL2 (see ost_sdlwin.h for the SDL side).
//
// One message queue serves the process; windows belong to the thread that made them
// (the main thread). PostMessage may be called from any thread, everything else from
// the main thread only. SDL events become window messages while the queue is read:
//   window focus gained / lost   WM_ACTIVATEAPP, WM_ACTIVATE, WM_SETFOCUS / WM_ACTIVATE,
//                                WM_ACTIVATEAPP, WM_KILLFOCUS (sent at once)
//   minimised / restored         IsIconic, and a deactivation / activation as above
//   close button                 WM_SYSCOMMAND SC_CLOSE (sent); DefWindowProc sends WM_CLOSE
//   exposed, shown               the window becomes invalid: WM_PAINT when the queue is empty
//   key down / up                WM_INPUT (raw keyboard: set-1 make code, RI_KEY_E0), then
//                                WM_KEYDOWN / WM_KEYUP (WM_SYSKEY* while Alt is down, and F10)
//   text input                   WM_CHAR per UTF-16 unit
//   mouse motion, buttons, wheel WM_INPUT (raw mouse), WM_SETCURSOR (HTCLIENT) on motion
//   joystick added / removed     WM_DEVICECHANGE DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE
//                                to windows registered with RegisterDeviceNotificationA
// Input messages (WM_INPUT, keys, characters) wait behind posted messages, as on the system:
// a WM_CHAR that TranslateMessage posts comes before the next input message.

typedef uintptr_t UINT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef UINT *PUINT;

struct HICON__;
typedef HICON__ *HICON;
typedef HICON HCURSOR;
struct HBRUSH__;
typedef HBRUSH__ *HBRUSH;
struct HMENU__;
typedef HMENU__ *HMENU;
typedef struct HDC__ *HDC;
typedef void *HGDIOBJ;
typedef HANDLE HGLOBAL;
typedef HANDLE HDEVNOTIFY;
struct HRAWINPUT__;
typedef HRAWINPUT__ *HRAWINPUT;

typedef RECT *LPRECT;
typedef const RECT *LPCRECT;
typedef POINT *LPPOINT;

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)(((WORD)(l)) | ((DWORD)((WORD)(h))) << 16))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)(((WORD)(l)) | ((DWORD)((WORD)(h))) << 16))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_SETTEXT 0x000C
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_WINDOWPOSCHANGING 0x0046
#define WM_WINDOWPOSCHANGED 0x0047
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_INPUT 0x00FF
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_DEVICECHANGE 0x0219
#define WM_USER 0x0400

#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2

#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_MOUSEMENU 0xF090
#define SC_KEYMENU 0xF100
#define SC_SCREENSAVE 0xF140
#define SC_RESTORE 0xF120

#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1

// Window styles.
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW 0x00CF0000u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_APPWINDOW 0x00040000u
#define CW_USEDEFAULT ((int)0x80000000)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define GWLP_WNDPROC (-4)
#define GWLP_USERDATA (-21)

#define SPI_GETWORKAREA 0x0030
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8

#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define COLOR_BTNFACE 15

#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define HOLLOW_BRUSH 5
#define BLACK_BRUSH 4

#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_CLIPBOARD_NOT_OPEN 1418L

typedef LRESULT(CALLBACK *WNDPROC)(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

typedef struct tagMSG
{
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

typedef struct tagWNDCLASSW
{
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW;

typedef struct tagCREATESTRUCTW
{
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW;

typedef struct tagPAINTSTRUCT
{
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// Window classes and windows. Class names compare case-insensitively (ASCII).
ATOM RegisterClassW(const WNDCLASSW *wc);
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE instance);
// Sends WM_NCCREATE and WM_CREATE (a CREATESTRUCTW in lParam); -1 from WM_CREATE or
// FALSE from WM_NCCREATE destroys the window and answers null. The window's SDL
// counterpart is sized by the client area; WS_VISIBLE shows it.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y, int width,
  int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Sends WM_DESTROY then WM_NCDESTROY; drops the window's queued messages.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
// Answers whether the window was visible before. Showing the first window activates it.
// For a window of another process that FindWindowA answered, SW_RESTORE (and
// SetForegroundWindow) is passed on as a request that the owner carries out at its next
// message read: it restores and activates the window.
BOOL ShowWindow(HWND hwnd, int show_cmd);
BOOL UpdateWindow(HWND hwnd);
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
// A top-level window of any process of this user whose class (letter case ignored) and title
// match; null for either matches any. Windows are published in a folder of the user's runtime
// folder ($XDG_RUNTIME_DIR/ostrel-windows, else /tmp/ostrel-windows-<uid>); entries of ended
// processes are dropped. A window of another process answers its handle there, which takes
// ShowWindow's restore and the messages of PostMessageW and SendMessageW (below).
HWND FindWindowA(LPCSTR class_name, LPCSTR title);
// The ids 0xC000 to 0xFFFF, the same for a name (letter case ignored) in every process.
UINT RegisterWindowMessageA(LPCSTR name);
int GetWindowTextW(HWND hwnd, LPWSTR text, int max_count);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
BOOL GetWindowRect(HWND hwnd, LPRECT rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Frames follow the metrics: SM_CXDLGFRAME / SM_CYDLGFRAME of border (3) with WS_THICKFRAME or
// WS_CAPTION, and an SM_CYCAPTION caption (20) with WS_CAPTION.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style);
BOOL SystemParametersInfoW(UINT action, UINT uparam, PVOID pvparam, UINT winini);
// SM_CXSCREEN / SM_CYSCREEN are the desktop's size; tests may set any metric
// (sdlwin_set_system_metric).
int GetSystemMetrics(int index);
HWND GetActiveWindow();
HWND GetForegroundWindow();
HWND GetFocus();
// Gives the keyboard focus to a window (activating it when it is not active); answers the
// window that had it. Null takes the focus away; an unknown window changes nothing (null).
HWND SetFocus(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);

// Messages.
BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
// 0 for WM_QUIT, -1 for a bad window handle, else non-zero.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max);
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max);
// Posts WM_CHAR for Enter, Backspace, Tab and Escape key-downs (text comes from SDL).
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
LRESULT DispatchMessageW(const MSG *msg);
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Messages at or above WM_USER reach windows of other processes of this user that FindWindowA
// answered (over the socket each published window listens on; others are dropped there):
// PostMessageW queues them in that process, SendMessageW waits for its result. The timeout
// form answers 0 (ERROR_TIMEOUT) when no result came within timeout_ms; the flags are ignored.
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define ERROR_TIMEOUT 1460L
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout_ms, PDWORD_PTR result);
void PostQuitMessage(int exit_code);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Default processing: WM_CLOSE destroys the window; WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE,
// SC_MINIMIZE / SC_RESTORE minimise and restore, SC_KEYMENU / SC_MOUSEMENU open the system
// menu (counted, see sdlwin_system_menu_count); WM_SYSKEYUP of Alt alone or F10 sends
// SC_KEYMENU, WM_SYSKEYDOWN of F4 with Alt sends SC_CLOSE; WM_PAINT validates the window;
// WM_SETCURSOR in the client area shows the class cursor; WM_ERASEBKGND answers 1.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Timers: WM_TIMER (wParam the id) is read once a period has passed on the stand-in's clock
// (see sdlwin_set_clock), after posted and input messages and WM_PAINT; a timer that fell
// behind fires once. A null window or a callback is not supported (answers 0).
typedef void(CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// Regions: unions of rectangles. A window's region cuts its client area (window coordinates,
// so the frame offsets it): the pixels outside are transparent (see sdlwin_present_pixels) and
// the pointer there reaches no window. With a display whose SDL driver shapes windows, the SDL
// window takes the shape as well. SetWindowRgn takes ownership of the region; null removes it.
struct HRGN__;
typedef HRGN__ *HRGN;
#define RGN_OR 2
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
HRGN CreateRectRgn(int left, int top, int right, int bottom);
// Only RGN_OR; the destination may be one of the sources. Answers the kind of the result,
// 0 for a bad handle or mode.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
int OffsetRgn(HRGN rgn, int dx, int dy);
BOOL PtInRegion(HRGN rgn, int x, int y);
// Answers NULLREGION for an empty one.
int GetRgnBox(HRGN rgn, LPRECT rect);
// Frees a region (other objects answer TRUE and are kept).
BOOL DeleteObject(HGDIOBJ object);
int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw);

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT *ps);
BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT *rect);
HGDIOBJ GetStockObject(int index);

// Resources: any name answers a shared placeholder handle.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);

// Cursor. The stand-in keeps the screen position itself (screen = window position + SDL
// position); SetCursorPos moves SDL's pointer as well where the display allows it.
// SetCursor(null) hides the pointer, any other cursor shows it.
HCURSOR SetCursor(HCURSOR cursor);
int ShowCursor(BOOL show);
BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);
BOOL ScreenToClient(HWND hwnd, LPPOINT point);
BOOL ClientToScreen(HWND hwnd, LPPOINT point);
// Keeps the pointer inside the rectangle (screen coordinates); null frees it.
BOOL ClipCursor(const RECT *rect);
BOOL GetClipCursor(LPRECT rect);
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();

// Process priority: recorded and answered, not applied to the system scheduler.
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
DWORD GetPriorityClass(HANDLE process);

// Puts the floating-point environment back to its defaults.
void _fpreset();

// Raw input.
#define RIM_TYPEMOUSE 0
#define RIM_TYPEKEYBOARD 1
#define RIM_TYPEHID 2
#define RID_INPUT 0x10000003u
#define RID_HEADER 0x10000005u
#define RIDEV_REMOVE 0x00000001u
#define RIDEV_NOLEGACY 0x00000030u
#define RIDEV_INPUTSINK 0x00000100u
#define RI_KEY_MAKE 0
#define RI_KEY_BREAK 1
#define RI_KEY_E0 2
#define RI_KEY_E1 4
#define RI_MOUSE_LEFT_BUTTON_DOWN 0x0001
#define RI_MOUSE_LEFT_BUTTON_UP 0x0002
#define RI_MOUSE_RIGHT_BUTTON_DOWN 0x0004
#define RI_MOUSE_RIGHT_BUTTON_UP 0x0008
#define RI_MOUSE_MIDDLE_BUTTON_DOWN 0x0010
#define RI_MOUSE_MIDDLE_BUTTON_UP 0x0020
#define RI_MOUSE_BUTTON_4_DOWN 0x0040
#define RI_MOUSE_BUTTON_4_UP 0x0080
#define RI_MOUSE_BUTTON_5_DOWN 0x0100
#define RI_MOUSE_BUTTON_5_UP 0x0200
#define RI_MOUSE_WHEEL 0x0400
#define MOUSE_MOVE_RELATIVE 0
#define WHEEL_DELTA 120

typedef struct tagRAWINPUTDEVICE
{
  WORD usUsagePage;
  WORD usUsage;
  DWORD dwFlags;
  HWND hwndTarget;
} RAWINPUTDEVICE, *PRAWINPUTDEVICE;
typedef const RAWINPUTDEVICE *PCRAWINPUTDEVICE;

typedef struct tagRAWINPUTHEADER
{
  DWORD dwType;
  DWORD dwSize;
  HANDLE hDevice;
  WPARAM wParam;
} RAWINPUTHEADER;

typedef struct tagRAWMOUSE
{
  WORD usFlags;
  union {
    ULONG ulButtons;
    struct
    {
      WORD usButtonFlags;
      WORD usButtonData;
    };
  };
  ULONG ulRawButtons;
  LONG lLastX;
  LONG lLastY;
  ULONG ulExtraInformation;
} RAWMOUSE;

typedef struct tagRAWKEYBOARD
{
  WORD MakeCode;
  WORD Flags;
  WORD Reserved;
  WORD VKey;
  UINT Message;
  ULONG ExtraInformation;
} RAWKEYBOARD;

typedef struct tagRAWHID
{
  DWORD dwSizeHid;
  DWORD dwCount;
  BYTE bRawData[1];
} RAWHID;

typedef struct tagRAWINPUT
{
  RAWINPUTHEADER header;
  union {
    RAWMOUSE mouse;
    RAWKEYBOARD keyboard;
    RAWHID hid;
  } data;
} RAWINPUT, *PRAWINPUT;

// WM_INPUT goes to the window of a registration with a target, else to the focus window,
// only for usages registered: page 1 usage 2 (mouse) and usage 6 (keyboard).
BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE devices, UINT count, UINT size);
// Answers the count written; with a short or null buffer (UINT)-1 and *count = the count
// needed (ERROR_INSUFFICIENT_BUFFER), or 0 with *count set when devices is null.
UINT GetRegisteredRawInputDevices(PRAWINPUTDEVICE devices, PUINT count, UINT size);
// The record of a WM_INPUT lParam; the last 256 records stay readable.
UINT GetRawInputData(HRAWINPUT raw, UINT command, LPVOID data, PUINT size, UINT header_size);

// Keyboard.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_SNAPSHOT 0x2C
#define VK_F4 0x73
#define VK_F10 0x79
// Name of a key from lParam bits 16..23 (scan code) and 24 (extended), US layout.
int GetKeyNameTextW(LONG lparam, LPWSTR text, int size);

// Clipboard, shared with SDL's clipboard as UTF-8 text; CF_TEXT is the ANSI code page
// (see ost_win32_text.h) and converts to and from CF_UNICODETEXT as on the system.
#define CF_TEXT 1
#define CF_UNICODETEXT 13
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_DDESHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
BOOL IsClipboardFormatAvailable(UINT format);
// The handle stays the clipboard's: valid until the clipboard is emptied or changed.
HANDLE GetClipboardData(UINT format);
// Takes ownership of the memory handle.
HANDLE SetClipboardData(UINT format, HANDLE mem);
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
HGLOBAL GlobalFree(HGLOBAL mem);
SIZE_T GlobalSize(HGLOBAL mem);

// Device notifications.
#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005
#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
typedef struct _DEV_BROADCAST_HDR
{
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
} DEV_BROADCAST_HDR;
typedef struct _DEV_BROADCAST_DEVICEINTERFACE_A
{
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  char dbcc_name[1];
} DEV_BROADCAST_DEVICEINTERFACE_A;
extern const GUID GUID_DEVINTERFACE_USB_DEVICE;
// Joystick arrivals and removals reach the window as WM_DEVICECHANGE while registered.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
