// TMatrix: rows, transforms, composition and inverse.
function near(a, b) { return fabs(a - b) < 0.0001 }
function p3near(p, x, y, z) { return near(p.x, x) && near(p.y, y) && near(p.z, z) }
function tmnear(a, b) {
  for (local i = 0; i < 4; i++)
    if (!p3near(a[i], b[i].x, b[i].y, b[i].z))
      return false
  return true
}
function error_of(f) { try { f() } catch (e) { return e } return null }

local I = TMatrix()
check(p3near(I[0], 1, 0, 0) && p3near(I[1], 0, 1, 0) && p3near(I[2], 0, 0, 1) && p3near(I[3], 0, 0, 0), "TMatrix() is the identity")
check(p3near(I * Point3(3, 4, 5), 3, 4, 5), "the identity keeps points")
check(tmnear(I.inverse(), I), "the identity is its own inverse")

local m = TMatrix(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(5, 6, 7))
check(p3near(m[3], 5, 6, 7), "row 3 is the fourth point")
check(p3near(m[2.9], 0, 0, 1), "a float key is truncated")
check(p3near(m * Point3(1, 1, 1), 6, 7, 8), "a point is moved by the position")
check(p3near(m % Point3(1, 1, 1), 1, 1, 1), "a direction is not")
local row = m[3]
row.x = 100
check(m[3].x == 5, "a row read is a copy")
m[3] = Point3(1, 1, 1)
check(p3near(m * Point3(0, 0, 0), 1, 1, 1), "setting row 3 moves points")
m["text"] = Point3(2, 0, 0)
check(p3near(m[0], 2, 0, 0), "a key that is not a number sets row 0")
check(p3near(TMatrix(m)[0], 2, 0, 0), "a TMatrix argument is copied")

local s = m * 2
check(p3near(s[3], 2, 2, 2) && p3near(s[0], 4, 0, 0), "scaling covers the position row too")
check(p3near((m * "x")[0], 0, 0, 0), "scaling by a string gives zero")
check(p3near((m + m)[3], 2, 2, 2) && p3near((m - m)[0], 0, 0, 0), "sum and difference over all rows")

local rot = math.makeTM(Point3(0, 0, 1), PI / 2)
local move = TMatrix(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(10, 0, 0))
local p = Point3(1, 2, 3)
local both = rot * move
local want = rot * (move * p)
check(p3near(both * p, want.x, want.y, want.z), "a * b applies b first, then a")
local dirs = rot % move
check(p3near(dirs[3], 0, 0, 0) && p3near(dirs[0], 0, 1, 0), "% composes the axes only")

local g = TMatrix(Point3(2, 1, 0), Point3(0, 3, 1), Point3(1, 0, 4), Point3(5, -6, 7))
local back = g.inverse() * (g * p)
check(p3near(back, 1, 2, 3), "the inverse undoes the transform")
check(tmnear(g * g.inverse(), I), "g times its inverse is the identity")

g.identity()
check(tmnear(g, I), "identity works in place")

check(error_of(function():(m) { return m[4] }) != null, "row 4 does not exist")
check(error_of(function():(m) { return m[-1] }) != null, "row -1 does not exist")
check(error_of(function():(m) { return m.nothing }) != null, "a name is not a row")
check(error_of(function():(m) { m[4] = Point3() }) != null, "row 4 cannot be set")
check(p3near(m[3], 1, 1, 1), "a refused write changes nothing")
