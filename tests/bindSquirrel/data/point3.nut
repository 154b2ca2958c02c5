// Point3: constructors, operators, methods and member variables.
function near(a, b) { return fabs(a - b) < 0.0001 }
function p3near(p, x, y, z) { return near(p.x, x) && near(p.y, y) && near(p.z, z) }
function error_of(f) { try { f() } catch (e) { return e } return null }

local p = Point3(1, 2, 3)
check(p3near(Point3(), 0, 0, 0), "Point3() is the zero vector")
check(p3near(Point3(p), 1, 2, 3), "a Point3 argument is copied")
check(p3near(Point3(1, 2.5, "x"), 1, 2.5, 0), "a component that is not a number counts as 0")
local q = Point3(p)
q.x = 9
check(p.x == 1, "the copy is a value of its own")

check(p3near(p + Point3(1, 1, 1), 2, 3, 4), "sum")
check(p3near(p - Point3(1, 1, 1), 0, 1, 2), "difference")
local dot = p * Point3(4, 5, 6)
check(typeof dot == "float" && near(dot, 32), "Point3 * Point3 is the dot product, a number")
check(p3near(p * 2, 2, 4, 6), "scaled by an integer")
check(p3near(p * 0.5, 0.5, 1, 1.5), "scaled by a float")
check(p3near(p * "s", 0, 0, 0), "scaled by a string gives zero")
check(p3near(p * null, 0, 0, 0), "scaled by null gives zero")
check(p3near(Point3(1, 0, 0) % Point3(0, 1, 0), 0, 0, 1), "cross product")
check(p3near(-p, -1, -2, -3), "negation")
check(p3near(p, 1, 2, 3), "operators leave their operands unchanged")

check(p3near(Point3(0, 3, 4).norm(), 0, 0.6, 0.8), "norm")
check(p3near(Point3().norm(), 0, 0, 0), "norm of the zero vector")
local n = Point3(0, 0, 2)
check(n.normalize() == null, "normalize answers nothing")
check(p3near(n, 0, 0, 1), "normalize works in place")
local z = Point3()
z.normalize()
check(p3near(z, 0, 0, 0), "the zero vector stays zero")
check(near(Point3(0, 3, 4).length(), 5), "length")
check(near(Point3(0, 3, 4).lengthSq(), 25), "lengthSq")

p.y = 7
check(p.y == 7, "members are written")
p.z = 2
check(typeof p.z == "float", "members are floats")
check(error_of(function():(p) { return p.w }) != null, "an unknown member is missing")
check(error_of(function() { return Point3.length.call({}) }) == "the object is not a class instance", "a method needs an instance")
check(Point3(1, 1, 1) instanceof Point3, "instances are Point3")
