// BSphere3: the empty sphere, centre and radius, and the centre member.
function near(a, b) { return fabs(a - b) < 0.0001 }

local e = BSphere3()
check(e.r == -1 && e.r2 == -1, "BSphere3() is empty")
local s = BSphere3(Point3(1, 2, 3), 3)
check(s.r == 3 && s.r2 == 9, "radius 3 gives r2 9")
check(s.c.x == 1 && s.c.y == 2 && s.c.z == 3, "the centre")
check(BSphere3(Point3(), "x").r == 0, "a radius that is not a number is 0")
local t = BSphere3(s)
t.r = 5
check(s.r == 3 && t.r == 5 && t.r2 == 9, "a BSphere3 argument is copied")
local c = s.c
c.x = 10
check(s.c.x == 10, "the centre refers to the sphere's member")
s.c = Point3(4, 5, 6)
check(c.x == 4, "assigning the centre copies into the member")
s.r2 = 1
check(s.r2 == 1, "r2 is a plain member")
