#pragma once

// Brings the game's GUI up once the video driver is up: the GUI start-up modules (fonts and the
// 2D renderer with UTF-8 text, input dispatch, cursor, main window and default shortcuts), the
// hot-key file "config/hotkey.blk" and the fly camera's turbo speed; the main loop then acts,
// updates and draws the GUI through its hooks.
void start_game_gui();
