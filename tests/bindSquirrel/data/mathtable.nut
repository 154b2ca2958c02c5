// The engine functions of the table "math".
function near(a, b, eps = 0.0001) { return fabs(a - b) < eps }
function p3near(p, x, y, z, eps = 0.0001) { return near(p.x, x, eps) && near(p.y, y, eps) && near(p.z, z, eps) }
function error_of(f) { try { f() } catch (e) { return e } return null }

math.init_rnd(0)
local r0 = math.rnd()
local r1 = math.rnd()
local r2 = math.rnd()
check(r0 == 0 && r1 == 21468 && r2 == 9988, "init_rnd(0) then 0, 21468, 9988")
math.init_rnd(0)
check(math.srnd() == -1.0, "srnd of r = 0 is -1")
check(math.frnd() == 21468 / 32768.0, "frnd is r / 32768")
math.init_rnd(12345)
local lo = 1.0, hi = -1.0
for (local i = 0; i < 2000; i++) {
  local f = math.frnd()
  if (f < lo) lo = f
  if (f > hi) hi = f
  local s = math.srnd()
  check(s >= -1.0 && s < 1.0, "srnd stays in [-1, 1)")
}
check(lo >= 0.0 && hi < 1.0, "frnd stays in [0, 1)")
check(typeof math.rnd() == "integer", "rnd is an integer")

check(near(math.norm_s_ang(7.0), 0.7168145), "norm_s_ang(7.0)")
check(math.norm_s_ang(-3.1415927) == -3.1415927, "the bound itself is kept")
check(near(math.norm_s_ang(-7.0), -0.7168145), "negative angles wrap up")
check(error_of(function() { return math.norm_s_ang("a") }) == "Incorrect function argument", "norm_s_ang needs a number")

for (local n = 0; n < 3; n++)
  for (local i = 0; i < 500; i++) {
    local g = math.gauss_rnd(n)
    check(g >= -1.0 && g < 1.0, "gauss_rnd stays in [-1, 1)")
  }
check(typeof math.gauss_rnd() == "float" && typeof math.gauss_rnd("x") == "float" && typeof math.gauss_rnd(7) == "float", "gauss_rnd reads n itself")

local tm = math.makeTM(Point3(0, 0, 1), PI / 2)
check(p3near(tm * Point3(1, 0, 0), 0, 1, 0), "a quarter turn about z maps x to y")
local id = math.makeTM(Point3(0, 0, 0), 1.0)
check(p3near(id[0], 1, 0, 0) && p3near(id[1], 0, 1, 0) && p3near(id[2], 0, 0, 1), "a zero axis gives the identity")
check(error_of(function() { return math.makeTM(Color3(), 1) }) == "Incorrect function argument", "makeTM needs a Point3 axis")

local red = Point3(1, 0, 0)
local hue = math.make_hue_shift_color_matrix(120)
check(p3near(hue * red, 0, 1, 0, 0.001), "a hue shift of 120 degrees turns red into green")
local h0 = math.make_hue_shift_color_matrix(0)
check(p3near(h0 * Point3(0.2, 0.4, 0.6), 0.2, 0.4, 0.6), "a hue shift of 0 is the identity")
local blend0 = math.make_blend_to_color_matrix(Color3(0.1, 0.2, 0.3), 0)
check(p3near(blend0 * Point3(0.7, 0.8, 0.9), 0.7, 0.8, 0.9), "blending by 0 is the identity")
local blend1 = math.make_blend_to_color_matrix(Color3(0.1, 0.2, 0.3), 1)
check(p3near(blend1 * Point3(0.7, 0.8, 0.9), 0.1, 0.2, 0.3), "blending by 1 gives the colour")
local bright = math.make_brightness_color_matrix(Color3(2, 3, 4))
check(p3near(bright * Point3(1, 1, 1), 2, 3, 4), "brightness scales each channel")
local contrast = math.make_contrast_color_matrix(Color3(2, 2, 2), Color3(0.5, 0.5, 0.5))
check(p3near(contrast * Point3(0.5, 1, 0), 0.5, 1.5, -0.5), "contrast pivots about the colour")
local sat = math.make_saturation_color_matrix(Color3(0, 0, 0), Color3(1, 1, 1))
local grey = sat * Point3(1, 0, 0)
check(p3near(grey, 0.299, 0.299, 0.299), "no saturation gives the grey of the luma")
check(error_of(function() { return math.make_brightness_color_matrix(Point3()) }) == "Incorrect function argument", "colour arguments must be Color3")
