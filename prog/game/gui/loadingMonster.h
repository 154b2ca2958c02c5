#pragma once
// The loading screen's turning character (a GUI monster renderer), for the level restarter's
// services; free of the GUI's headers.
class LoadingCharacter;

// The resource turning its y angle at deg_per_sec degrees a second; null without a driver or the
// game's shader variables.
LoadingCharacter *create_loading_monster(const char *res_name, float deg_per_sec);
