#pragma once
// A GUI effect visual whose effect counts its time steps (kept apart from the game world's
// headers, whose names the GUI's script registry shares).
struct GuiFxProbe;
GuiFxProbe *make_gui_fx_probe();
int gui_fx_probe_steps(GuiFxProbe *p);
void destroy_gui_fx_probe(GuiFxProbe *p);
