-- The GUI library of a GUI state: the table gui, the scaling of layouts to the screen, then the
-- library's constants, functions and classes, and the small widget kit the game's pages share.
-- The game's own functions (call_squirrel, hud, menu, game_get_settings, ...) are registered after
-- this file has run: the kit only calls them from inside its functions.

gui = gui or {}

-- Layouts are written for 1024 x 768; setDest gives the screen part they are drawn into.
scale = scale or {}
scale.srcWidth = 1024
scale.srcHeight = 768
scale.destWidth = 1024
scale.destHeight = 768
scale.x = 1
scale.y = 1

function scale.setDest(w, h)
  scale.destWidth = w
  scale.destHeight = h
  scale.x = w / scale.srcWidth
  scale.y = h / scale.srcHeight
end

__registerGUIFunctions()
-- console.command and ostrel.getLocText for the pages
__registerSystemFunctions()

ui = {}

ui.KEY_ESCAPE = 0x01
ui.KEY_RETURN = 0x1C
ui.KEY_UP = 0xC8
ui.KEY_DOWN = 0xD0
ui.KEY_LEFT = 0xCB
ui.KEY_RIGHT = 0xCD

-- The localized text of key, or fallback when the language has none.
function ui.loc(key, fallback)
  local ok, text = pcall(ostrel.getLocText, key)
  if ok and type(text) == "string" and text ~= "" and text ~= key then
    return text
  end
  return fallback or key
end

-- Colour properties read as copies: a colour is set by storing a new Color.
local function set_color(obj, field, r, g, b, a)
  obj[field] = Color(r, g, b, a or 255)
end
ui.setColor = set_color

-- A node of w x h percent of its parent, aligned by ax, ay (-1 left/top, 0 centre, 1 right/bottom),
-- moved by dy percent of the parent's height.
function ui.node(parent, w, h, ax, ay, dy)
  local n = GuiNode()
  n.rect.xSize.parentWidth = w
  n.rect.ySize.parentHeight = h
  n.rect.alignX = ax or 0
  n.rect.alignY = ay or 0
  if dy then
    n.rect.yOffset.parentHeight = dy
  end
  if parent then
    parent:addChild(n)
  end
  return n
end

-- A filled box as the node's back; border when bw > 0.
function ui.box(node, r, g, b, a, bw)
  local v = StdGuiBoxVisual()
  v.rect.xSize.parentWidth = 100
  v.rect.ySize.parentHeight = 100
  set_color(v, "backColor", r, g, b, a)
  if bw and bw > 0 then
    v.borderThickness = bw
    set_color(v, "borderColor", 200, 170, 90, 255)
  else
    v.borderThickness = 0
    set_color(v, "borderColor", r, g, b, 0)
  end
  node:setBackVisual(v)
  return v
end

-- A one-line text, centred in the node unless alignX says otherwise (-1 left, 0 centre, 1 right, as
-- the text visual places it).
-- (Plain text: the shadowed text visual's font effect has no vertex layout before a level exists.)
function ui.text(node, text, alignX)
  local v = StdGuiSimpleTextVisual()
  v.rect.xSize.parentWidth = 100
  v.rect.ySize.parentHeight = 100
  v.text = text
  v.alignX = alignX or 0
  v.alignY = 0
  set_color(v, "textColor", 240, 232, 210, 255)
  node:setFrontVisual(v)
  return v
end

-- The pad's buttons that stand for keys on a page: the D-pad and the left stick move, A accepts,
-- B goes back (numbers of the game joystick: XGP_ buttons, then the stick's directions).
ui.PAD_KEYS = {
  [0] = ui.KEY_UP, [1] = ui.KEY_DOWN, [2] = ui.KEY_LEFT, [3] = ui.KEY_RIGHT,
  [12] = ui.KEY_RETURN, [13] = ui.KEY_ESCAPE,
  [18] = ui.KEY_RIGHT, [19] = ui.KEY_LEFT, [20] = ui.KEY_UP, [21] = ui.KEY_DOWN,
}

-- The key a pad button press stands for on a page, or nil.
function ui.padKey(e)
  if e.inputEventName ~= "JOYSTICK_BUTTON_DOWN_EVENT" then
    return nil
  end
  return ui.PAD_KEYS[e.buttonId]
end

-- Keys, pad buttons and clicks of a page: on_key(code) on every key press (a pad button as the key
-- of ui.PAD_KEYS), while the page is shown.
function ui.onKey(page, on_key)
  root_node:addHandler(GUI_KEYBOARD_EVENT, function(e)
    if not page:isVisible() or e.inputEventName ~= "KEYBOARD_DOWN_EVENT" then
      return CONT_HANDLING
    end
    if on_key(e.buttonId) then
      return STOP_HANDLING
    end
    return CONT_HANDLING
  end)
  root_node:addHandler(GUI_JOYSTICK_EVENT, function(e)
    local code = ui.padKey(e)
    if not page:isVisible() or not code then
      return CONT_HANDLING
    end
    if on_key(code) then
      return STOP_HANDLING
    end
    return CONT_HANDLING
  end)
end

-- A vertical menu inside parent: items = { {text=..., action=function(item) end}, ... }.
-- Up/Down move the highlight, Enter runs the highlighted item, a click runs the clicked one and
-- the pointer highlights what it is over. Returns the menu table.
function ui.menu(parent, items, itemHeight)
  local m = {items = items, current = 1, parent = parent}
  local h = itemHeight or 12
  local top = -(#items - 1) * h * 0.5
  for i, item in ipairs(items) do
    local n = ui.node(parent, 90, h * 0.85, 0, 0, top + (i - 1) * h)
    n:setHittester("SolidBox")
    item.node = n
    item.back = ui.box(n, 0, 0, 0, 0)
    item.label = ui.text(n, item.text)
    -- the node's hit-tested copy of a mouse event: only the item under the pointer sees it
    n:addHandler(GUI_PROCESS_MOUSE_EVENT, function(e)
      local name = e.inputEventName
      if name == "MOUSE_MOVE_EVENT" then
        m:select(i)
      elseif name == "MOUSE_LBUP_EVENT" or name == "MOUSE_LB_DBLUP_EVENT" then
        -- the second of two quick clicks is a click as well
        m:select(i)
        m:run()
        return STOP_HANDLING
      end
      return CONT_HANDLING
    end)
  end

  function m:select(i)
    if i < 1 or i > #self.items then
      return
    end
    self.current = i
    for k, it in ipairs(self.items) do
      if k == i then
        set_color(it.back, "backColor", 200, 150, 60, 200)
        set_color(it.label, "textColor", 255, 255, 255, 255)
      else
        set_color(it.back, "backColor", 20, 24, 40, 150)
        set_color(it.label, "textColor", 220, 210, 190, 255)
      end
    end
  end

  function m:setText(i, text)
    self.items[i].text = text
    self.items[i].label.text = text
  end

  function m:run()
    local it = self.items[self.current]
    if it and it.action then
      -- the level's sound helper (scripts/common/soundSystem.nut), when the level has it
      call_squirrel("play_ui_click", false)
      it.action(it)
    end
  end

  -- True when the key was the menu's.
  function m:key(code)
    if code == ui.KEY_UP then
      self:select(self.current > 1 and self.current - 1 or #self.items)
    elseif code == ui.KEY_DOWN then
      self:select(self.current < #self.items and self.current + 1 or 1)
    elseif code == ui.KEY_RETURN then
      self:run()
    elseif code == ui.KEY_LEFT or code == ui.KEY_RIGHT then
      local it = self.items[self.current]
      if it and it.change then
        it.change(it, code == ui.KEY_LEFT and -1 or 1)
      end
    else
      return false
    end
    return true
  end

  m:select(1)
  return m
end

-- The window's close request is the scripts' to decide: a menu that calls this quits the game
-- on it, as its Quit item does.
function ui.quitOnClose()
  root_node:addHandler(TIMESTEP_EVENT, function(e)
    if game_need_to_close() then
      clear_need_to_close()
      menu.quit_game()
    end
    return CONT_HANDLING
  end)
end

-- A full-screen page with a dim back and a centred panel of w x h percent; title on top, on a
-- solid header (its border the panel's), so that no text under the page shows through the title.
function ui.page(title, w, h, dim)
  local page = ui.node(root_node, 100, 100, 0, 0)
  ui.box(page, 0, 0, 0, dim or 0)
  local panel = ui.node(page, w, h, 0, 0)
  ui.box(panel, 12, 16, 30, 215, 2)
  local head = ui.node(panel, 100, 14, 0, -1)
  ui.box(head, 12, 16, 30, 255, 2)
  ui.text(head, title)
  local body = ui.node(panel, 100, 84, 0, 1)
  return page, body
end

-- The settings page (volumes, subtitles, resolution, shadows); its Hotkeys item opens the game's hot-key
-- dialog over it. open(on_close) shows it; Escape or Back closes it and calls on_close. Changes
-- are stored at once through game_set_settings; one the file refuses shows "not saved".
function ui.settingsPage()
  local p = {}
  local page, body = ui.page(ui.loc("demo/settings", "Settings"), 56, 70, 120)
  page:hide()
  -- the hot-key dialog: "asked" for it, then "open" until it has closed
  local keys = nil
  local onClose = nil
  local values = {}

  local function pct(v) return tostring(math.floor(v * 100 + 0.5)) .. " %" end
  local function onoff(b) return b and ui.loc("demo/on", "on") or ui.loc("demo/off", "off") end

  local items = {}
  local function volume(key, label)
    return {text = "", key = key, name = label,
      show = function(it) return it.name .. ":  < " .. pct(values[it.key] or 0) .. " >" end,
      change = function(it, d)
        local v = (values[it.key] or 0) + d * 0.1
        if v < 0 then v = 0 end
        if v > 1 then v = 1 end
        values[it.key] = math.floor(v * 10 + 0.5) / 10
        it.unsaved = game_set_settings(values, 2) == false
      end}
  end
  -- an on/off key, stored and applied as part `part` of game_set_settings
  local function switch(key, label, part)
    return {text = "", key = key, name = label,
      show = function(it) return it.name .. ":  < " .. onoff(values[it.key]) .. " >" end,
      change = function(it, d)
        values[it.key] = not values[it.key]
        it.unsaved = game_set_settings(values, part) == false
      end}
  end
  table.insert(items, volume("music_volume", ui.loc("demo/music_volume", "Music volume")))
  table.insert(items, volume("sound_volume", ui.loc("demo/sound_volume", "Effects volume")))
  table.insert(items, volume("speech_volume", ui.loc("demo/speech_volume", "Speech volume")))
  table.insert(items, switch("subtitles", ui.loc("demo/subtitles", "Subtitles"), 3))
  -- The modes the page steps through, smallest first, plus the stored one when it is none of them;
  -- spelled "W x H" as the launcher writes them. A change is tried at the next start.
  local MODES = {{640, 360}, {1280, 720}, {1920, 1080}}
  local resolutions = MODES
  local function spell(mode) return string.format("%d x %d", mode[1], mode[2]) end
  table.insert(items, {text = "", name = ui.loc("demo/resolution", "Resolution"), index = 2,
    show = function(it)
      return it.name .. ":  < " .. spell(resolutions[it.index]) .. " >"
    end,
    change = function(it, d)
      it.index = (it.index - 1 + d) % #resolutions + 1
      if game_set_resolution then
        it.unsaved = game_set_resolution(spell(resolutions[it.index])) == false
      end
    end})
  local resolutionItem = items[#items]

  -- The stored mode, whatever its spelling, read as the start-up reads it: its place in the modes,
  -- taken in among them by size when it is none of them. Nothing stored (or no mode): the mode the
  -- window runs in, which the start-up took instead.
  local function showStoredResolution()
    resolutions = MODES
    resolutionItem.index = 2
    if not (game_get_resolution and game_parse_resolution) then
      return
    end
    local w, h = game_parse_resolution(game_get_resolution())
    if not w and game_get_window_resolution then
      w, h = game_get_window_resolution()
    end
    if not w then
      return
    end
    local at = #MODES + 1
    for i, mode in ipairs(MODES) do
      if mode[1] == w and mode[2] == h then
        resolutionItem.index = i
        return
      end
      if at > #MODES and (mode[1] > w or (mode[1] == w and mode[2] > h)) then
        at = i
      end
    end
    resolutions = {}
    for i, mode in ipairs(MODES) do resolutions[i] = mode end
    table.insert(resolutions, at, {w, h})
    resolutionItem.index = at
  end
  table.insert(items, {text = ui.loc("demo/hotkeys", "Hotkeys"), action = function()
    if open_hotkey_dialog and not keys then
      page:hide()
      keys = "asked"
      open_hotkey_dialog()
    end
  end})
  -- the depth shadows, drawn from the next frame on (after Hotkeys, which keeps its place)
  table.insert(items, switch("shadows", ui.loc("demo/shadows", "Shadows"), 1))
  table.insert(items, {text = ui.loc("demo/back", "Back"), action = function() p.close() end})
  for _, it in ipairs(items) do
    if it.change and not it.action then
      it.action = function(item) item.change(item, 1) p.refresh() end
      local change = it.change
      it.change = function(item, d) change(item, d) p.refresh() end
    end
  end

  local m = ui.menu(body, items, 12)

  function p.refresh()
    for i, it in ipairs(items) do
      if it.show then
        -- a change the settings file refused says so beside its value
        m:setText(i, it.show(it) .. (it.unsaved and ("  " .. ui.loc("demo/not_saved", "not saved")) or ""))
      end
    end
  end

  function p.open(on_close)
    onClose = on_close
    values = game_get_settings()
    showStoredResolution()
    p.refresh()
    m:select(1)
    page:show()
  end

  function p.close()
    page:hide()
    if onClose then onClose() end
  end

  function p.isOpen() return page:isVisible() or keys ~= nil end

  -- The page comes back once the dialog has opened and closed again.
  root_node:addHandler(TIMESTEP_EVENT, function(e)
    if keys == "asked" and is_hotkey_dialog_open() then
      keys = "open"
    elseif keys == "open" and not is_hotkey_dialog_open() then
      keys = nil
      page:show()
    end
    return CONT_HANDLING
  end)

  ui.onKey(page, function(code)
    if code == ui.KEY_ESCAPE then
      p.close()
      return true
    end
    return m:key(code)
  end)
  return p
end

-- Lays the tree out again: nodes made or resized after the window's layout have no place before.
function ui.layout()
  root_node:recalcRect()
end
