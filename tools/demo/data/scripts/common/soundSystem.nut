// Sound helpers of the GUI dialogs' scripts: the interface clicks of the game's sound project.

::ui_click_sound <- "ui/click"

::play_ui_click <- function() {
  if ("play_sound" in ::getroottable())
    ::play_sound(::ui_click_sound)
}
