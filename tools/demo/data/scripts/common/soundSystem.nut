// Sound helpers of the GUI dialogs' scripts: the interface clicks of the game's sound project.

::ui_click_sound <- "sounds/ui/click"

::play_ui_click <- function() {
  if ("play_sound" in ::getroottable())
    ::play_sound(::ui_click_sound)
}

// A character's sound ("attack", "hit" or "death") at a position.
::play_character_sound <- function(action, pos) {
  if ("play_sound" in ::getroottable())
    ::play_sound("sounds/characters/" + action, null, pos)
}
