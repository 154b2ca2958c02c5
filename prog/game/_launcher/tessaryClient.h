#pragma once
#include <util/ost_string.h>
#include <stddef.h>

// The online-service client as seen from the launcher: its folder in the registry, its
// running mutex, and its start.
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
