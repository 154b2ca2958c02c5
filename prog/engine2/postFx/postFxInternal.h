#pragma once

// End of shader drawing with the render-element cache off: no shaders, z writes on, separate
// alpha blending off.
void postfx_restore_fixed_states();
