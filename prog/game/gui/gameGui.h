#pragma once

// The game's GUI base, in its least form until the GUI framework's start-up lands: fonts from
// "gui/fonts.blk", the 2D renderer with UTF-8 text, and the on-screen messages aged and drawn
// over every frame through the work cycle's hooks. After the shaders are loaded.
void init_game_gui();
