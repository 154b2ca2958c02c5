
// --- the main menu's backdrop: quiet music; Enter starts the demo until the menu's GUI takes over

::music.setMusicList(["demo_fight"], ["demo_ambient1", "demo_ambient2"])
::combat_mode <- false

::keyboard_shortcuts <- {
  menu_start = { keydown = function() { ::console.command("load levels/demo.bin") } }
}
