// array.find by value and by callback.
local a = [1, 2.0, "str"]
check(a.find(2) == 1, "an integer finds an equal float")
check(a.find(1.0) == 0, "a float finds an equal integer")
check(a.find("str") == 2, "strings match by content")
check(a.find("nope") == -1, "a missing value gives -1")
check([].find(1) == -1, "an empty array gives -1")
check([null, false, 0].find(false) == 1, "false matches only false")
check([null, false, 0].find(null) == 0, "null matches null")
check([[1]].find([1]) == -1, "two arrays are two values")
local t = {}
check([1, t].find(t) == 1, "the same table matches")
check(a.find(function(x) { return null }) == -1, "a callback that is never true gives -1")
check(a.find(function(x) { return typeof x == "string" && x == "str" }) == 2, "the first element the callback accepts")
check([5, 6].find(function(x) { return x - 5 }) == 1, "a callback result of 0 is false")
check([5, 6].find(function(x) { throw "bad" }) == -1, "a failing callback gives -1")
check([print, 3].find(print) == 0, "a native function is a plain value")
