#pragma once
#include <win32/ost_win32_com.h>
#include <win32/ost_win32_types.h>
#include <string>

// Game Explorer over files. The common application data folder is $OSTREL_COMMON_APPDATA when
// it is absolute, else "/var/lib/ostrel/common". The library is present when
// $OSTREL_GAME_EXPLORER is "1" (otherwise the system has none, as before Vista). It keeps its
// games in "<common>/ostrel/gameux/games.blk" (one block "game" per instance: guid, gdf,
// install, scope) and denies the account names listed one per line in
// "<common>/ostrel/gameux/denied_users".

#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#endif
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define GIS_CURRENT_USER 2
#define GIS_ALL_USERS 3
#define CSIDL_COMMON_APPDATA 0x0023

// The common data folder, with an optional sub-folder; CSIDL_FLAG_CREATE in flags creates what
// is missing. S_OK or E_FAIL (also when the path reaches MAX_PATH).
HRESULT gameux_common_app_data(int csidl_flags, const char *sub, std::string &out);
bool gameux_library_present();
// The name of the account the process runs as (password database), empty when unknown.
std::string gameux_account_name();

// A random GUID (getrandom); braces form and its parse (all 11 fields, else false and zeros).
HRESULT CoCreateGuid(GUID *out);
std::string gameux_guid_string(const GUID &g);
bool gameux_parse_guid(const char *text, GUID *out);

class GameExplorer
{
public:
  HRESULT VerifyAccess(const char *gdf_path, BOOL *has_access);
  HRESULT AddGame(const char *gdf_path, const char *install_folder, int scope, const GUID &instance);
  HRESULT RemoveGame(const GUID &instance);
};
// The Game Explorer object; REGDB_E_CLASSNOTREG when the library is absent.
HRESULT gameux_create_explorer(GameExplorer **out);
void gameux_release_explorer(GameExplorer *ge);

// The games query of the library ("SELECT * FROM GAME WHERE GDFBinaryPath = \"%s\"", with the
// path's '\' doubled): S_OK with the first game's "InstanceID", S_FALSE when none matches,
// E_FAIL for another query or an absent library.
HRESULT gameux_exec_query(const char *wql, std::string &instance_id);

// A shell link as a desktop entry: Exec the target (and arguments), Path the working folder.
HRESULT gameux_create_shortcut(const char *target, const char *args, const char *work_folder, const char *file);
