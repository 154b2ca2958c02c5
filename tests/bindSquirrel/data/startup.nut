// A start-up script: the engine table, the math classes and table, and DataBlock together.
function near(a, b) { return fabs(a - b) < 0.0001 }

math.init_rnd(0)
local draws = [math.rnd(), math.rnd(), math.rnd()]
check(draws[0] == 0 && draws[1] == 21468 && draws[2] == 9988, "init_rnd(0) then 0, 21468, 9988")

local spin = math.makeTM(Point3(0, 1, 0), PI)
local moved = TMatrix(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 5, 0)) * spin
local p = moved * Point3(1, 0, 0)
check(near(p.x, -1) && near(p.y, 5) && near(p.z, 0), "a half turn about y, then up by 5")

local settings = DataBlock()
settings.setPoint3("spawn", p)
settings.addBlock("player").health = 100
check(settings.player.health == 100 && near(settings.spawn.x, -1), "settings kept in a block")

ostrel.screenlog("started")
check(typeof ostrel.getCurTime() == "integer", "the engine clock")
check(ostrel.getLocText("no.such.key") == "", "a missing text is empty")
check([3, 4, 5].find(4) == 1, "arrays answer find")
check(ostrel.runScript("scripts/counter") && runCount == 1, "scripts run scripts")
ostrel.includeOnce("scripts/counter.nut")
check(runCount == 1, "a script already run is not included again")
startupDone <- true
