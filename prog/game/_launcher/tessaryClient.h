#pragma once
#include <util/ost_string.h>
#include <sdlwin/ost_winuser.h>
#include <stddef.h>

// The online-service client as seen from the launcher: its folder in the registry, its
// running mutex, its start, and the requests to its window (message "clientMessageId" with
// the request code; the answers it waits for come within 2 s or count as none).
bool mutexExists(const char *name);
bool isTessaryRun();
bool isTessaryInstalled();
void runTessary();
// The client program: "folder" (REG_SZ) of "SOFTWARE\Tessary" under HKEY_CURRENT_USER, else under
// HKEY_LOCAL_MACHINE, joined with "Tessary.exe"; empty without a folder.
String client_program_path();
// Writes the ANSI text as UTF-16 with its zero into a client memory of the size: the memory is
// zeroed first, and a longer text is cut at its end without a terminator.
void fill_client_text(void *memory, size_t bytes, const char *text);

// The client's main window (class "Tessary_main_window_class__"); null when none.
HWND find_client_window();
// Requests 1 and 2: show the login, force a new one.
void loginTessary();
void forceLoginTessary();
// Request 3.
bool isTessaryLoggedIn();
// Request 4: the nick the client wrote into its memory; "" when none. Valid until the next call.
const char *getTessaryLoggedNick();
// TESSARY_NONE, TESSARY_INSTALLED, TESSARY_LOGGED_IN or TESSARY_RUNNING.
int getTessaryStatus();
// Request 5, with the product id and version written into the client's memories.
void tessaryCheckUpdates(const char *id, const char *version);
