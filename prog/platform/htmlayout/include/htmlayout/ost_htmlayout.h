#pragma once
#include <sdlwin/ost_winuser.h>

// HTML layout component: the subset of the HTMLayout API the launcher calls, with its names and
// numeric values. Our own document model is the source of truth (elements with tag, attributes,
// inline style, state bits and children, held by counted handles); litehtml lays the document out
// and paints it into a 32-bit buffer. It runs headless: the window system feeds it messages
// through HTMLayoutProcND and asks for pixels through HTMLayoutPaint.
//
// Every call takes one component-wide lock, so a worker thread may read the document while the
// UI thread changes it. Handles are checked: a released handle fails with HLDOM_INVALID_HANDLE.
// Element handlers and notifications run on the thread that made the call that raised them.

typedef void *HELEMENT;
typedef BYTE *LPBYTE;
typedef const BYTE *LPCBYTE;

#ifndef WM_NOTIFY
#define WM_NOTIFY 0x004E
#endif
#ifndef WM_KEYDOWN
#define WM_KEYDOWN 0x0100
#endif
#ifndef WM_CHAR
#define WM_CHAR 0x0102
#endif
#ifndef WM_SYSCHAR
#define WM_SYSCHAR 0x0106
#endif
#ifndef WM_LBUTTONDOWN
#define WM_LBUTTONDOWN 0x0201
#endif
#ifndef WM_LBUTTONUP
#define WM_LBUTTONUP 0x0202
#endif
#ifndef WM_RBUTTONDOWN
#define WM_RBUTTONDOWN 0x0204
#endif
#ifndef WM_RBUTTONUP
#define WM_RBUTTONUP 0x0205
#endif
#ifndef WM_MOUSELEAVE
#define WM_MOUSELEAVE 0x02A3
#endif
#ifndef VK_DELETE
#define VK_DELETE 0x2E
#endif
#ifndef VK_LEFT
#define VK_LEFT 0x25
#define VK_RIGHT 0x27
#endif
#ifndef VK_HOME
#define VK_END 0x23
#define VK_HOME 0x24
#endif
#ifndef MK_LBUTTON
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#endif

typedef struct tagNMHDR
{
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
} NMHDR, *LPNMHDR;

enum HLDOM_RESULT
{
  HLDOM_OK = 0,
  HLDOM_INVALID_HWND = 1,
  HLDOM_INVALID_HANDLE = 2,
  HLDOM_PASSIVE_HANDLE = 3,
  HLDOM_INVALID_PARAMETER = 4,
  HLDOM_OPERATION_FAILED = 5,
  HLDOM_OK_NOT_HANDLED = -1,
};

// Notifications, sent to the callback as WM_NOTIFY with an NMHDR-headed record in lParam.
#define HLN_LOAD_DATA 0xB01
#define HLN_DOCUMENT_COMPLETE 0xB04
#define HLN_ATTACH_BEHAVIOR 0xB07

#define LOAD_OK 0
#define LOAD_DISCARD 1

enum HTMLAYOUT_RESOURCE_TYPE
{
  HLRT_DATA_HTML = 0,
  HLRT_DATA_IMAGE = 1,
  HLRT_DATA_STYLE = 2,
};

typedef BOOL CALLBACK ElementEventProc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms);
typedef ElementEventProc *LPELEMENT_EVENT_PROC;

typedef struct tagNMHL_LOAD_DATA
{
  NMHDR hdr;
  LPCWSTR uri;
  LPVOID outData;      // the callback may answer here instead of calling HTMLayoutDataReady
  DWORD outDataSize;
  UINT dataType;       // HTMLAYOUT_RESOURCE_TYPE
  HELEMENT principal;  // the element that asked, or null for a style sheet
} NMHL_LOAD_DATA, *LPNMHL_LOAD_DATA;

typedef struct tagNMHL_ATTACH_BEHAVIOR
{
  NMHDR hdr;
  HELEMENT element;
  LPCSTR behaviorName;
  LPELEMENT_EVENT_PROC elementProc; // filled by the callback, or left null
  LPVOID elementTag;
  UINT elementEvents;
} NMHL_ATTACH_BEHAVIOR, *LPNMHL_ATTACH_BEHAVIOR;

typedef LRESULT CALLBACK HTMLAYOUT_NOTIFY(UINT uMsg, WPARAM wParam, LPARAM lParam, LPVOID vParam);
typedef HTMLAYOUT_NOTIFY *LPHTMLAYOUT_NOTIFY;

// Element state bits.
#define STATE_LINK 0x00000001
#define STATE_HOVER 0x00000002
#define STATE_ACTIVE 0x00000004
#define STATE_FOCUS 0x00000008
#define STATE_VISITED 0x00000010
#define STATE_CURRENT 0x00000020
#define STATE_CHECKED 0x00000040
#define STATE_DISABLED 0x00000080
#define STATE_READONLY 0x00000100
#define STATE_EXPANDED 0x00000200
#define STATE_COLLAPSED 0x00000400
#define STATE_INCOMPLETE 0x00000800
#define STATE_ANIMATING 0x00001000
#define STATE_FOCUSABLE 0x00002000
#define STATE_ANCHOR 0x00004000
#define STATE_SYNTHETIC 0x00008000
#define STATE_OWNS_POPUP 0x00010000
#define STATE_TABFOCUS 0x00020000
#define STATE_EMPTY 0x00040000
#define STATE_BUSY 0x00080000
#define STATE_PRESSED 0x04000000
#define STATE_POPUP 0x40000000

// Event groups of a handler's subscription.
#define HANDLE_INITIALIZATION 0x0000
#define HANDLE_MOUSE 0x0001
#define HANDLE_KEY 0x0002
#define HANDLE_BEHAVIOR_EVENT 0x0100
#define DISABLE_INITIALIZATION 0x80000000

enum BEHAVIOR_INIT_CMD
{
  BEHAVIOR_DETACH = 0,
  BEHAVIOR_ATTACH = 1,
};

typedef struct INITIALIZATION_PARAMS
{
  UINT cmd;
} INITIALIZATION_PARAMS;

enum MOUSE_EVENTS
{
  MOUSE_ENTER = 0,
  MOUSE_LEAVE = 1,
  MOUSE_MOVE = 2,
  MOUSE_UP = 3,
  MOUSE_DOWN = 4,
};

enum MOUSE_BUTTONS
{
  MAIN_MOUSE_BUTTON = 1,
  PROP_MOUSE_BUTTON = 2,
  MIDDLE_MOUSE_BUTTON = 4,
};

enum KEYBOARD_STATES
{
  CONTROL_KEY_PRESSED = 0x1,
  SHIFT_KEY_PRESSED = 0x2,
  ALT_KEY_PRESSED = 0x4,
};

typedef struct MOUSE_PARAMS
{
  UINT cmd;            // MOUSE_EVENTS
  HELEMENT target;     // the element under the cursor
  POINT pos;           // relative to the element the handler is attached to
  POINT pos_document;
  UINT button_state;   // MOUSE_BUTTONS
  UINT alt_state;      // KEYBOARD_STATES
} MOUSE_PARAMS;

enum KEY_EVENTS
{
  KEY_DOWN = 0,
  KEY_UP = 1,
  KEY_CHAR = 2,
};

typedef struct KEY_PARAMS
{
  UINT cmd;            // KEY_EVENTS
  HELEMENT target;
  UINT key_code;       // virtual key, or the UTF-16 unit for KEY_CHAR
  UINT alt_state;
} KEY_PARAMS;

enum BEHAVIOR_EVENTS
{
  BUTTON_CLICK = 0,
  BUTTON_PRESS = 1,
  BUTTON_STATE_CHANGED = 2,
  EDIT_VALUE_CHANGING = 3,
  EDIT_VALUE_CHANGED = 4,
  SELECT_SELECTION_CHANGED = 5,
  SELECT_STATE_CHANGED = 6,
};

typedef struct BEHAVIOR_EVENT_PARAMS
{
  UINT cmd;            // BEHAVIOR_EVENTS
  HELEMENT heTarget;   // the control the event is about
  HELEMENT he;         // the element that raised it
  UINT reason;
} BEHAVIOR_EVENT_PARAMS;

// Control types.
enum CTL_TYPE
{
  CTL_NO = 0,
  CTL_UNKNOWN = 1,
  CTL_EDIT = 2,
  CTL_NUMERIC = 3,
  CTL_BUTTON = 4,
  CTL_CHECKBOX = 5,
  CTL_RADIO = 6,
  CTL_SELECT_SINGLE = 7,
  CTL_SELECT_MULTIPLE = 8,
  CTL_DD_SELECT = 9,
};

// Control values. Strings, arrays and maps are counted: HTMLayoutValueClear releases them, and
// HTMLayoutValueCopy takes another reference.
enum HLVALUE_TYPE
{
  T_UNDEFINED = 0,
  T_BOOL = 1,
  T_INT = 2,
  T_FLOAT = 3,
  T_STRING = 4,
  T_ARRAY = 5,
  T_MAP = 6,
};

struct HLValueData;
typedef struct HLVALUE
{
  UINT t; // HLVALUE_TYPE
  union
  {
    BOOL b;
    INT i;
    double f;
    struct HLValueData *d;
  } u;
} HLVALUE;

void HTMLayoutValueInit(HLVALUE *v);
void HTMLayoutValueClear(HLVALUE *v);
void HTMLayoutValueCopy(HLVALUE *dst, const HLVALUE *src);
void HTMLayoutValueBool(HLVALUE *v, BOOL b);
void HTMLayoutValueInt(HLVALUE *v, INT i);
void HTMLayoutValueFloat(HLVALUE *v, double f);
void HTMLayoutValueString(HLVALUE *v, LPCWSTR text, UINT length);
void HTMLayoutValueArray(HLVALUE *v);
void HTMLayoutValueMap(HLVALUE *v);
// A string value's text (zero-terminated) and length; false for another kind.
BOOL HTMLayoutValueGetString(const HLVALUE *v, LPCWSTR *text, UINT *length);
// Arrays and maps: element count, n-th element (a copy), appending; a map's n-th key (a string).
UINT HTMLayoutValueCount(const HLVALUE *v);
BOOL HTMLayoutValueNth(const HLVALUE *v, UINT n, HLVALUE *out);
BOOL HTMLayoutValueNthKey(const HLVALUE *v, UINT n, HLVALUE *out);
BOOL HTMLayoutValueAppend(HLVALUE *v, const HLVALUE *item);
BOOL HTMLayoutValueSetKey(HLVALUE *v, LPCWSTR key, const HLVALUE *item);

typedef BOOL CALLBACK HTMLayoutElementCallback(HELEMENT he, LPVOID param);

// Window.
LRESULT HTMLayoutProcND(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, BOOL *pbHandled);
void HTMLayoutSetCallback(HWND hwnd, LPHTMLAYOUT_NOTIFY cb, LPVOID cbParam);
BOOL HTMLayoutSetMode(HWND hwnd, int mode);
BOOL HTMLayoutLoadHtml(HWND hwnd, LPCBYTE html, UINT htmlSize);
BOOL HTMLayoutDataReady(HWND hwnd, LPCWSTR uri, LPCBYTE data, DWORD dataLength);
// Our addition for the headless window: lays out at the window size (WM_SIZE) when needed and
// draws the page into 32-bit pixels (blue, green, red, alpha bytes; pitch in bytes).
BOOL HTMLayoutPaint(HWND hwnd, void *pixels, int width, int height, int pitch);
// Grows with every change that alters what HTMLayoutPaint draws (document, states, styles,
// size, arrived resources): a window repaints when it differs from the count it last drew.
UINT HTMLayoutGetChangeCount(HWND hwnd);
// Forgets the window's document and state (the window is being destroyed).
void HTMLayoutDestroyWindow(HWND hwnd);

// Elements. Handles given out carry no reference of their own unless a call says so; a document
// holds its elements, and Use/Unuse keep one alive apart from it (a detached element still answers).
HLDOM_RESULT HTMLayout_UseElement(HELEMENT he);
HLDOM_RESULT HTMLayout_UnuseElement(HELEMENT he);
HLDOM_RESULT HTMLayoutGetRootElement(HWND hwnd, HELEMENT *phe);
// Calls back for each descendant (not he itself) whose tag (null or "*": any) and attribute match,
// in document order; the value pattern takes "*" for any run of characters. Depth 0 reaches every
// level, depth n the n levels below he. A non-zero answer stops the visit.
HLDOM_RESULT HTMLayoutVisitElements(HELEMENT he, LPCSTR tagName, LPCSTR attributeName, LPCWSTR attributeValue,
  HTMLayoutElementCallback *callback, LPVOID param, DWORD depth);
HLDOM_RESULT HTMLayoutGetChildrenCount(HELEMENT he, UINT *count);
HLDOM_RESULT HTMLayoutGetNthChild(HELEMENT he, UINT n, HELEMENT *phe);
HLDOM_RESULT HTMLayoutGetParentElement(HELEMENT he, HELEMENT *p_parent_he);
HLDOM_RESULT HTMLayoutGetElementType(HELEMENT he, LPCSTR *p_type);
// The new element carries one reference, the caller's.
HLDOM_RESULT HTMLayoutCreateElement(LPCSTR tagname, LPCWSTR textOrNull, HELEMENT *phe);
// index counts element children; an index at or past their count appends. Fails when the tree would
// pass the depth limit (200 levels).
HLDOM_RESULT HTMLayoutInsertElement(HELEMENT he, HELEMENT hparent, UINT index);
HLDOM_RESULT HTMLayoutDetachElement(HELEMENT he);
HLDOM_RESULT HTMLayoutDeleteElement(HELEMENT he);
HLDOM_RESULT HTMLayoutUpdateElement(HELEMENT he, BOOL remeasure);

// Content. Returned texts belong to the element and stay valid until the element changes.
HLDOM_RESULT HTMLayoutGetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR *p_value);
HLDOM_RESULT HTMLayoutSetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR value);
HLDOM_RESULT HTMLayoutGetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR *p_value);
HLDOM_RESULT HTMLayoutSetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR value);
HLDOM_RESULT HTMLayoutGetElementState(HELEMENT he, UINT *pstateBits);
HLDOM_RESULT HTMLayoutSetElementState(HELEMENT he, UINT stateBitsToSet, UINT stateBitsToClear, BOOL updateView);
HLDOM_RESULT HTMLayoutGetElementHtml(HELEMENT he, LPBYTE *utf8bytes, BOOL outer);
#define SIH_REPLACE_CONTENT 0
#define SIH_INSERT_AT_START 1
#define SIH_APPEND_AFTER_LAST 2
HLDOM_RESULT HTMLayoutSetElementHtml(HELEMENT he, LPCBYTE html, DWORD htmlLength, UINT where);
HLDOM_RESULT HTMLayoutGetElementInnerText16(HELEMENT he, LPWSTR *utf16words);
HLDOM_RESULT HTMLayoutSetElementInnerText(HELEMENT he, LPCBYTE utf8bytes, UINT length);
// Both take the text up to length or its first zero, whichever comes first.
HLDOM_RESULT HTMLayoutSetElementInnerText16(HELEMENT he, LPCWSTR utf16words, UINT length);

// Controls.
HLDOM_RESULT HTMLayoutControlGetType(HELEMENT he, UINT *pType);
// Initialises pVal (what it held is not released) with a counted copy for the caller to clear.
HLDOM_RESULT HTMLayoutControlGetValue(HELEMENT he, HLVALUE *pVal);
HLDOM_RESULT HTMLayoutControlSetValue(HELEMENT he, const HLVALUE *pVal);

// Events.
HLDOM_RESULT HTMLayoutAttachEventHandlerEx(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag, UINT subscription);
HLDOM_RESULT HTMLayoutDetachEventHandler(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag);
// The element the point (client coordinates) falls on, with a reference for the caller.
HLDOM_RESULT HTMLayoutFindElement(HWND hwnd, POINT pt, HELEMENT *phe);
