#pragma once
#include <anim/ost_animPdl.h>

// The game's animation state directors: one generated machine per graph, made by graph name.
// Installed as hook 0 of AnimV20::GraphPdlMgrHooks at start-up.

// A new director of the named graph (letter case ignored), or null for a name the game has no
// machine for. The caller calls init next.
AnimV20::StateDirector *create_state_director(const char *graph_name);

// Creates the animation runtime (once) and installs create_state_director as the graph hook.
void init_state_directors();
