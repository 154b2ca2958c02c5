-- Settings screen: takes the settings table, shows what it holds, hands changes back.
__registerSystemFunctions()
__registerDebugFunctions()

ostrel.include("menu/start.lua")

local tint = Color(300, -10, 0)
local up = Vector3(3, 4, 0)

results = {
  tint = tostring(tint),
  tintR = tint.r,
  doubled = (Color(200, 0, 0) * 2).r,
  sum = tostring(Color(10, 20, 30, 40) + Color(250, 250, 250, 250)),
  upLength = up:length(),
  upText = tostring(up / 5),
  menu = menu_started,
  helper = helper_from,
  title = ostrel.getLocTextEx("settings_title", "Settings"),
  roll = game.random(6),
  consoleShown = false,
}

console.puts("settings screen ready")
console.show()
results.consoleShown = console.isVisible()
console.hide()

-- settings is set by the program before this script runs
settings.graphics.brightness = settings.graphics.brightness + 0.5
settings.graphics.tint = tint
settings.player = { name = "Varnok", level = 3 }
ostrel.__SCREENLOGC(Color(0, 255, 0), "settings loaded")
