#pragma once

// Advances the effect of every GUI effect visual by dt seconds (the game scene calls it once
// per act).
void act_gui_fx_visuals(float dt);
