
// --- the main menu's backdrop: quiet music; the menu itself is a GUI script (Enter or a click on
// Start loads the demo)

::music.setMusicList(["demo_fight"], ["demo_ambient1", "demo_ambient2"])
::combat_mode <- false

::close_gui_script(false)
::start_gui_script("scripts/gui/mainmenu.gui")
