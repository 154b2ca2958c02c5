#pragma once

// One texture over the whole render target, as the game shows its start-up picture. The shaders
// and the declaration are made on the first draw and kept until released.

class BaseTexture;

// Clears the render target to black and draws the texture over it; nothing while the device is
// lost and cannot be reset. State and draw failures only set the driver's last-error text.
void draw_fullscreen_texture(BaseTexture *tex);
// Destroys the shaders and the declaration; the next draw makes them again.
void release_fullscreen_texture_shaders();
