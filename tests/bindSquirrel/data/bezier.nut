// BezierSpline: points at distances, directions, closed curves and bad arguments.
function near(a, b, eps = 0.001) { return fabs(a - b) < eps }
function p3near(p, x, y, z, eps = 0.001) { return near(p.x, x, eps) && near(p.y, y, eps) && near(p.z, z, eps) }
function error_of(f) { try { f() } catch (e) { return e } return null }

local line = BezierSpline([Point3(0, 0, 0), Point3(10, 0, 0)])
check(near(line.len, 10, 0.01), "two points: the length of the line")
check(p3near(line.getPoint(0), 0, 0, 0), "distance 0 is the first point")
check(p3near(line.getPoint(line.len), 10, 0, 0), "the full length is the second point")
check(p3near(line.getPoint(5), 5, 0, 0, 0.3), "half way is about the middle")
check(p3near(line.getPoint(-3), 0, 0, 0), "a negative distance clamps on the first segment")
local d = line.getDir(0)
check(d.x > 0 && near(d.y, 0) && near(d.z, 0), "the direction points along the line")

local pts = [Point3(0, 0, 0), Point3(10, 0, 0), Point3(10, 0, 10)]
local open = BezierSpline(pts)
local closed = BezierSpline(pts, true)
check(closed.len > open.len + 10, "the closing segment adds its length")
check(p3near(closed.getPoint(closed.len), 0, 0, 0, 0.01), "a closed curve ends at its first point")
check(p3near(open.getPoint(open.len), 10, 0, 10, 0.01), "an open curve ends at its last point")
local past = open.getPoint(open.len + 5)
check(!p3near(past, 10, 0, 10, 0.5), "past the end the last segment is extrapolated")
check(near(BezierSpline(pts, 1).len, open.len), "only a boolean closes the curve")
check(near(BezierSpline([Point3(), Point3(1, 0, 0)], true).len, 1, 0.01), "two points never close")
check(near(BezierSpline({ [1] = Point3(10, 0, 0), [0] = Point3(0, 0, 0) }).len, 10, 0.01), "a table of points by index")

check(error_of(function():(line) { return line.getPoint("far") }) == "Incorrect function argument", "getPoint needs a number")
check(error_of(function():(line) { return line.getDir(null) }) == "Incorrect function argument", "getDir needs a number")
check(error_of(function() { return BezierSpline({ [5] = Point3(), [0] = Point3() }) }) == "Incorrect function argument", "keys outside the points are refused")
check(error_of(function() { return BezierSpline({ a = Point3(), b = Point3() }) }) == "Incorrect function argument", "names are not indices")
check(error_of(function() { return BezierSpline(5) }) == "Incorrect function argument", "points must be a container")
local single = BezierSpline([Point3(1, 2, 3)])
check(single.len == 0, "one point builds no curve")
check(error_of(function():(single) { return single.getPoint(0) }) == "Incorrect function argument", "a spline without segments has no points")
