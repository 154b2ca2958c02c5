// Color3 and Color4.
function near(a, b) { return fabs(a - b) < 0.0001 }
function c3(c, r, g, b) { return near(c.r, r) && near(c.g, g) && near(c.b, b) }
function c4(c, r, g, b, a) { return c3(c, r, g, b) && near(c.a, a) }

check(c3(Color3(), 1, 1, 1), "Color3() is white")
check(c4(Color4(), 1, 1, 1, 1), "Color4() is opaque white")
check(c4(Color4(0.1, 0.2, 0.3), 0.1, 0.2, 0.3, 1), "three components give alpha 1")
check(c4(Color4(0.1, 0.2, 0.3, 0.4), 0.1, 0.2, 0.3, 0.4), "four components")
check(c3(Color3(Color3(0.5, 0.5, 0)), 0.5, 0.5, 0), "a Color3 argument is copied")
check(c4(Color4(Color4(0, 0, 0, 0.5)), 0, 0, 0, 0.5), "a Color4 argument is copied")

local a = Color3(0.5, 0.25, 1)
check(c3(a * Color3(2, 2, 0.5), 1, 0.5, 0.5), "component products")
check(c3(a * 2, 1, 0.5, 2), "scaled")
check(c3(a * "x", 0, 0, 0), "scaled by a string gives black")
check(c3(a + Color3(0.5, 0.5, 0.5), 1, 0.75, 1.5), "sum")
check(c3(a - Color3(0.5, 0.25, 1), 0, 0, 0), "difference")
local b = Color4(0.5, 0.5, 0.5, 0.5)
check(c4(b * 2, 1, 1, 1, 1), "Color4 scaling covers alpha")
check(c4(b + b, 1, 1, 1, 1) && c4(b - b, 0, 0, 0, 0), "Color4 sum and difference")
check(c4(b * Color4(1, 0, 1, 0), 0.5, 0, 0.5, 0), "Color4 products")
a.g = 0.75
check(a.g == 0.75, "members are written")
