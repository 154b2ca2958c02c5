
// --- the demo's play: music and combat mode, the door's movie, the exit, game over and quick saves

::setWaitTimeOnGameOver(3.0)

// two ambient tracks and one fight track; the fight starts when a living enemy comes within 6 m of
// the heroine and lasts until none is left within 9 m (an enemy circling her at the edge does not
// switch the music back and forth)
::music.setMusicList(["demo_fight"], ["demo_ambient1", "demo_ambient2"])
::combat_mode <- false
::demo_fight_range <- 6.0
::demo_fight_leave_range <- 9.0
::demo_enemies <- [::lizardman, ::ai_chaser]

::demo_hero <- function() { return ::get_game_scene().getHero() }

// the pause menu freezes the scene; the frozen scene is still drawn behind it
::get_game_scene().hideOnFreeze = false

// whether the heroine stands inside the trigger's box (its region's axes are its sizes)
::demo_hero_in <- function(trigger) {
  local h = ::demo_hero()
  if (h == null)
    return false
  local p = h.getOrigin()[3], tm = trigger.getTm(), c = tm[3]
  local dx = p.x - c.x, dz = p.z - c.z
  if (dx < 0) dx = -dx
  if (dz < 0) dz = -dz
  return dx <= tm[0].x * 0.5 && dz <= tm[2].z * 0.5
}

// what happened so far, for bug reports and the replay's exit report
::demo_killed <- 0
::demo_saves <- 0
::demo_unsaved <- 0
::demo_loads <- 0
::demo_movies <- 0
::demo_cutscenes <- 0
::demo_cutscene_breaks <- 0
::demo_game_over_offered <- false
::demo_note <- function() {
  local note = ::format("killed=%d saves=%d loads=%d movies=%d", ::demo_killed, ::demo_saves, ::demo_loads,
    ::demo_movies)
  if (::demo_cutscenes > 0)
    note += ::format(" cutscenes=%d broken=%d", ::demo_cutscenes, ::demo_cutscene_breaks)
  if (::demo_unsaved > 0)
    note += ::format(" unsaved=%d", ::demo_unsaved)
  if (::demo_game_over_offered)
    note += " over=1"
  ::replay_note <- note
}
::demo_note()
::demo_alive <- function(e) { return e.state.life > 0 }

// the pad rumbles for a quarter of a second with every strike
::demo_rumble_left <- 0.0

::demo_prev_update <- ("onUpdate" in ::getroottable()) ? ::onUpdate : null
::onUpdate <- function(dt) {
  if (::demo_prev_update)
    ::demo_prev_update(dt)
  if (::demo_rumble_left > 0) {
    ::demo_rumble_left = ::demo_rumble_left - dt
    if (::demo_rumble_left <= 0)
      ::set_rumble(0.0, 0.0)
  }
  local h = ::demo_hero()
  local fight = false
  local killed = 0
  foreach (e in ::demo_enemies)
    if (!::demo_alive(e))
      killed++
  if (killed != ::demo_killed) {
    ::demo_killed = killed
    ::demo_note()
    if (!::demo_alive(::ai_chaser))
      ::ai_chaser_bhv.target = null // the dead stop chasing
  }
  if (h != null) {
    local p = h.getOrigin()[3]
    local range = ::combat_mode ? ::demo_fight_leave_range : ::demo_fight_range
    foreach (e in ::demo_enemies) {
      if (!::demo_alive(e))
        continue
      local q = e.getAnimCharState().origin
      local dx = q.x - p.x, dz = q.z - p.z
      if (dx * dx + dz * dz < range * range)
        fight = true
    }
  }
  ::combat_mode = fight
  ::demo_torch_update(h)
}

// the torch by the west room's door burns with a dynamic light while she is within its reach: the
// characters take every light of the level whatever its distance, so a far torch stays dark
::demo_torch_pos <- ::Point3(-3.5, 1.4, 12.5)
::demo_torch_reach <- 7.0
::demo_torch_light <- -1
::demo_torch_update <- function(h) {
  local near = false
  if (h != null) {
    local p = h.getOrigin()[3], t = ::demo_torch_pos
    local dx = p.x - t.x, dz = p.z - t.z
    near = dx * dx + dz * dz < ::demo_torch_reach * ::demo_torch_reach
  }
  if (near && ::demo_torch_light < 0)
    ::demo_torch_light = ::add_dyn_light(1, ::demo_torch_pos, ::Color3(1.0, 0.55, 0.25))
  else if (!near && ::demo_torch_light >= 0) {
    ::destroy_dyn_light(::demo_torch_light)
    ::demo_torch_light = -1
  }
}

// the door in the gate plays the intro movie once
::demo_door_opened <- false
::demo_door <- ::ScriptedTrigger({
  onActivate = function(e) {
    if (::demo_door_opened || !::demo_hero_in(::demo_door))
      return
    ::demo_door_opened = true
    ::demo_movies++
    ::demo_note()
    ::play_movie("movies/intro.ogg")
  }
})
::demo_door.setRegionByObjName("door_trigger")

// the exit finishes the level: back to the main menu
::demo_finished <- false
::demo_exit <- ::ScriptedTrigger({
  onActivate = function(e) {
    if (::demo_finished || !::demo_hero_in(::demo_exit))
      return
    ::demo_finished = true
    ::console.command("load levels/mainmenu.bin")
  }
})
::demo_exit.setRegionByObjName("exit_trigger")

// game over: once the wait after her death has run out the in-game GUI offers Retry or the main
// menu (scripts/gui/ingame.gui asks gui_game_over); Retry lets the game-over rule restart the level
::demo_retry_chosen <- false
::onFinish <- function() {
  if (!::demo_game_over_offered) {
    ::demo_game_over_offered = true
    ::demo_note()
  }
  return !::demo_retry_chosen
}
::gui_game_over <- function() { return ::demo_game_over_offered }
::gui_retry <- function() { ::demo_retry_chosen = true }

// quick save (F5) and quick load (F9): the heroine's place and life in the common save block; a
// save the player's data folder refuses says "Game not saved", one F9 cannot use "Game not loaded"

// no quick save of her dead, on the game-over page or in a cutscene: loading it would bring that back
::demo_may_save <- function(h) {
  return h != null && ::demo_alive(h) && !::demo_game_over_offered && ::demo_cutscene == null
}

::demo_quick_save <- function() {
  local h = ::demo_hero()
  if (!::demo_may_save(h))
    return
  local blk = ::x_get_global_save()
  local q = blk.addBlock("quicksave")
  q.setStr("level", ::current_level_name)
  q.setPoint3("pos", h.getOrigin()[3])
  q.setReal("life", h.state.life)
  if (::x_save() != 0) {
    ::demo_unsaved++
    ::demo_note()
    ::console.puts(::getLocText("demo/game_not_saved"))
    return
  }
  ::demo_saves++
  ::demo_note()
  ::console.puts(::getLocText("demo/saved"))
}

// a saved place she can stand on: each coordinate finite and within a million metres (a NaN fails
// every "<", an infinity or 1e30 the bound), and the level's floor under it
::demo_level_reach <- 1.0e6
::demo_on_floor <- function(p, depth) {
  return ::trace_ray_static(::Point3(p.x, p.y + 0.5, p.z), ::Point3(0, -1, 0), depth + 0.5, null) >= 0
}
::demo_in_level <- function(p) {
  foreach (v in [p.x, p.y, p.z])
    if (!(v < ::demo_level_reach && v > -::demo_level_reach))
      return false
  return ::demo_on_floor(p, 50.0)
}

// the place of a living enemy closer to p than the gap: her radius (0.4 m) and the widest enemy's
// (the ghoul's 0.55 m); null when none is
::demo_body_gap <- 0.95
::demo_body_near <- function(p) {
  foreach (e in ::demo_enemies) {
    if (!::demo_alive(e))
      continue
    local q = e.getAnimCharState().origin
    local dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z
    if (dx * dx + dz * dz < ::demo_body_gap * ::demo_body_gap && dy < 2.0 && dy > -2.0)
      return q
  }
  return null
}

// her body at c meets a wall: a wall within her radius at her knees, her middle or her head, or c
// inside a box (a ray from inside meets the back of the box's faces)
::demo_hero_radius <- 0.4
::demo_wall_near <- function(c) {
  local n = ::Point3(0, 0, 0)
  foreach (h in [0.3, 0.9, 1.5]) {
    local from = ::Point3(c.x, c.y + h, c.z)
    for (local i = 0; i < 16; i++) {
      local a = i * ::PI / 8
      local dir = ::Point3(::cos(a), 0, ::sin(a))
      local t = ::trace_ray_static(from, dir, 4.0, n)
      if (t >= 0 && (t < ::demo_hero_radius + 0.01 || n.x * dir.x + n.z * dir.z > 0))
        return true
    }
  }
  return false
}

// no wall stands between the saved place p and c; out of a box p lies in, the way goes on from
// where it leaves the box
::demo_way_clear <- function(p, c) {
  local dx = c.x - p.x, dz = c.z - p.z, r = ::sqrt(dx * dx + dz * dz)
  local dir = ::Point3(dx / r, 0, dz / r), n = ::Point3(0, 0, 0)
  local from = ::Point3(p.x, p.y + 0.9, p.z), reach = r + ::demo_hero_radius
  local t = ::trace_ray_static(from, dir, reach, n)
  if (t >= 0 && n.x * dir.x + n.z * dir.z > 0) {
    local skip = t + 0.01
    from = ::Point3(from.x + dir.x * skip, from.y, from.z + dir.z * skip)
    t = skip < reach ? ::trace_ray_static(from, dir, reach - skip, null) : -1
  }
  return t < 0
}

// c is clear of every body and wall, the walls do not stand between the saved place p and c, and
// the floor lies under c
::demo_place_clear <- function(p, c) {
  return ::demo_body_near(c) == null && !::demo_wall_near(c) && ::demo_way_clear(p, c) && ::demo_on_floor(c, 2.0)
}

// where she stands when the saved place is taken by a body or a wall: pushed straight out from the
// body's middle, else the nearest clear place within 2 m (rings of 25 cm, 16 directions each); null
// when none is
::demo_free_place <- function(p) {
  local q = ::demo_body_near(p), walled = ::demo_wall_near(p)
  if (q == null && !walled)
    return p
  local dx = q != null ? p.x - q.x : 0, dz = q != null ? p.z - q.z : 0, d = ::sqrt(dx * dx + dz * dz)
  if (!walled && d > 0.01) {
    local k = (::demo_body_gap + 0.01) / d
    local c = ::Point3(q.x + dx * k, p.y, q.z + dz * k)
    if (::demo_place_clear(p, c))
      return c
  }
  for (local ring = 1; ring <= 8; ring++) {
    local r = ring * 0.25
    for (local i = 0; i < 16; i++) {
      local a = i * ::PI / 8
      local c = ::Point3(p.x + ::cos(a) * r, p.y, p.z + ::sin(a) * r)
      if (::demo_place_clear(p, c))
        return c
    }
  }
  return null
}

// a save file that does not load, a save of another level (or of no level), one that holds her dead
// (an earlier build wrote such saves), a life that is no number, or a place outside the level (a
// torn or edited save) is refused; a life too small to show is raised to 1 and more life than she
// can have is cut to her most. Where a body or a wall stands on the saved place she is put beside it.
::demo_quick_load <- function() {
  local read = ::x_load()
  local q = ::x_get_global_save().getBlockByName("quicksave")
  local h = ::demo_hero()
  // no quick save yet: nothing to say
  if (h == null || (q == null && read == 0))
    return
  local life = 0, place = null
  if (q != null && q.getStr("level", "") == ::current_level_name) {
    life = q.getReal("life", h.state.life)
    local pos = q.getPoint3("pos", h.getOrigin()[3])
    // (a NaN life passes "> 0" and fails "<")
    place = (life > 0 && life < 1.0e30 && ::demo_in_level(pos)) ? ::demo_free_place(pos) : null
  }
  if (place == null) {
    ::console.puts(::getLocText("demo/game_not_loaded"))
    return
  }
  h.teleportTo(place)
  h.state.life = life < 1 ? 1.0 : life < h.maxLife ? life : h.maxLife
  ::demo_loads++
  ::demo_note()
  ::console.puts(::getLocText("demo/loaded"))
}

// the heroine's strike (left mouse button, F, the pad's X): her director swings her sword; each
// slash of the swing (the director's slash irqs, demo_hero_slash) hits the living enemies within
// reach of her sword through their hit handling
::demo_strike <- function() {
  local h = ::demo_hero()
  if (h == null || !::demo_alive(h))
    return
  ::set_rumble(0.6, 0.3)
  ::demo_rumble_left = 0.25
  ::play_character_sound("attack", h.getOrigin()[3])
  local c = h.getAnimController()
  if (c != null && ("strike" in c))
    c.strike()
}

// the swing hits in front of her: within 2.5 m and 75 degrees either side of where she looks (an
// enemy pressed against her counts as in front)
::demo_slash_reach <- 2.5
::demo_slash_cone_cos <- 0.26
::demo_slash_damage <- 40.0
::demo_in_front <- function(look, dx, dz) {
  local d2 = dx * dx + dz * dz, l2 = look.x * look.x + look.z * look.z
  if (d2 < 0.09 || l2 < 0.000001)
    return true
  local dot = dx * look.x + dz * look.z, c = ::demo_slash_cone_cos
  return dot >= 0 && dot * dot >= c * c * d2 * l2
}
::demo_hero_slash <- function(h) {
  if (h == null || !::demo_alive(h))
    return
  local p = h.getOrigin()[3], look = h.getAnimCharState().lookDir
  foreach (e in ::demo_enemies) {
    if (!::demo_alive(e))
      continue
    local q = e.getAnimCharState().origin
    local dx = q.x - p.x, dz = q.z - p.z
    if (dx * dx + dz * dz > ::demo_slash_reach * ::demo_slash_reach || !::demo_in_front(look, dx, dz))
      continue
    e.applyHit(::demo_slash_damage, ::HIT_Average, h, 0, ::Point3(dx, 0, dz), false)
  }
}

// her slash irqs reach the level through her own irq callback
::hero_irq <- function(id, a, node, v) {
  ::demo_hero_slash(::burning_humanoid)
  return 0
}

// the west room's lizard has the ghoul's life
::lizardman.maxLife = 100.0
::lizardman.state.life = 100.0
// the fallen stay where they fell: no fading, and the scene keeps the last seven corpses
foreach (e in ::demo_enemies)
  e.setCorpseDelay(60000.0, 0.0, 7)

// an enemy's blow (the moment its attack animation strikes): the heroine within its reach takes the
// hit through her hit handling and bleeds
::demo_enemy_reach <- 2.0
::demo_enemy_damage <- 8.0
::demo_enemy_blow <- function(e) {
  local h = ::demo_hero()
  if (h == null || e == null || !::demo_alive(h) || !::demo_alive(e))
    return
  local p = h.getOrigin()[3], q = e.getAnimCharState().origin
  local dx = p.x - q.x, dz = p.z - q.z
  if (dx * dx + dz * dz > ::demo_enemy_reach * ::demo_enemy_reach)
    return
  local dir = ::Point3(dx, 0, dz)
  h.applyHit(::demo_enemy_damage, ::HIT_Average, e, 0, dir, false)
  h.spawnBlood(16, dir)
  ::play_character_sound("hit", p)
}

// G shows the gate: a cutscene camera above the yard looks at it until Escape breaks the cutscene
::demo_cutscene <- null
::demo_show_gate <- function() {
  if (::demo_cutscene != null)
    return
  ::demo_cutscene = ::NativeCutsceneController()
  ::demo_cutscene.nativeStart()
  ::demo_cutscene.nativeSetCameraPos(::Point3(0.0, 6.0, 12.0))
  ::demo_cutscene.nativeSetCameraDir(::Point3(0.0, -0.6, 0.8))
  ::demo_cutscenes++
  ::demo_note()
}
::script_break_cutscene <- function() {
  if (::demo_cutscene == null)
    return
  ::demo_cutscene.nativeStop()
  ::demo_cutscene = null
  ::demo_cutscene_breaks++
  ::demo_note()
}
// the HUD leaves Escape to the cutscene while one plays
::gui_in_cutscene <- function() { return ::demo_cutscene != null }

// the level's keys rest while a page of the in-game GUI is up (the pause menu and its pages, the
// game-over page: scripts/gui/ingame.gui answers gui_page_open) and while she lies dead
::demo_keys_live <- function() {
  local h = ::demo_hero()
  return h != null && ::demo_alive(h) && ::call_gui_lua("gui_page_open", true) != true
}
::keyboard_shortcuts <- {
  attack = { keydown = function() { if (::demo_keys_live()) ::demo_strike() } }
  quick_save = { keydown = function() { if (::demo_keys_live()) ::demo_quick_save() } }
  quick_load = { keydown = function() { if (::demo_keys_live()) ::demo_quick_load() } }
  show_gate = { keydown = function() { if (::demo_keys_live()) ::demo_show_gate() } }
}

// the in-game GUI: the HUD and the pause menu (scripts/gui/ingame.gui asks for the combat state)
::gui_combat_mode <- function() { return ::combat_mode }
::close_gui_script(false)
::start_gui_script("scripts/gui/ingame.gui")
