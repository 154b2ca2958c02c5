#pragma once
#include <gameux/ost_gameux.h>
#include <registry/ost_registry.h>

// Game library registration, the parental check and the saves records. Paths are UTF-8.
void ge_install();
void ge_uninstall();
void ge_remove_saves();
bool check_parental_controls();
void store_saves_path();
HRESULT RetrieveGUIDForApplicationW(const char *gdf_path, GUID *guid);
bool RetrieveGUIDForApplicationOnWinXP(HKEY root, const char *key, const char *value, const char *gdf_path, GUID *guid);
HRESULT add_to_game_explorer(const char *gdf_path, const char *install_folder, int scope, const GUID *guid);
HRESULT remove_from_game_explorer(const GUID *guid);
HRESULT remove_game_tasks(const GUID &guid);
HRESULT create_shortcut(const char *target, const char *args, const char *file);
void remove_folder(const char *folder);
// True when a recorded saves folder may be deleted: an absolute path under MAX_PATH without
// "..", links or other oddities, naming "Varnok" directly in a ".local/share" folder or in the
// data home.
bool saves_folder_deletable(const char *path);
