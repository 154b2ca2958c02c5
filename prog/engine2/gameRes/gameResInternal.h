#pragma once

// The process-wide name registry, shared by the resource system's files.
void clear_game_res_names();
