// Runs before every level script: the values and helpers that all the demo's levels share.

::combat_mode <- false

// the sound helpers (play_ui_click, play_character_sound) over the level's sound functions
::dofile("scripts/common/soundSystem.nut")

// the square of the flat distance between two points
::flat_dist_sq <- function(a, b) {
  local dx = a.x - b.x, dz = a.z - b.z
  return dx * dx + dz * dz
}
