#include "gameGuiLua.h"

void start_gui_script(const char *) {}
void close_gui_script(bool) {}
