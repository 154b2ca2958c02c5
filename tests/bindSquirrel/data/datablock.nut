// The DataBlock class: members, methods, conversions and sub-blocks.
function near(a, b) { return fabs(a - b) < 0.0001 }
function p3near(p, x, y, z) { return near(p.x, x) && near(p.y, y) && near(p.z, z) }
function error_of(f) { try { f() } catch (e) { return e } return null }

local b = DataBlock()
check(b.blockCount() == 0 && b.paramCount() == 0 && b.getBlockName() == null, "a new block is empty and unnamed")

b.num = 5
check(b.num == 5 && b.getInt("num", 0) == 5, "an integer member")
b.real = 2.5
b.text = "hello"
b.flag = true
b.pos = Point3(1, 2, 3)
local tm = TMatrix()
tm[3] = Point3(7, 8, 9)
b.tm = tm
check(typeof b.real == "float" && b.real == 2.5, "a float member")
check(b.text == "hello" && b.flag == true, "string and boolean members")
check(p3near(b.pos, 1, 2, 3) && b.pos instanceof Point3, "a Point3 member reads as a copy")
local pos = b.pos
pos.x = 100
check(b.pos.x == 1, "changing the copy leaves the parameter")
check(p3near(b.tm[3], 7, 8, 9), "a TMatrix member")
check(b.nothing == null, "a member that is neither parameter nor block reads null")
check(b[3] == null, "an integer key reads null")
b.num = "again"
check(b.getInt("num", 0) == 5, "a value of another type does not replace the parameter")
b.ignored = null
b.ignored2 = [1, 2]
check(!b.paramExists("ignored") && !b.paramExists("ignored2"), "null and arrays change nothing")

check(b.findParam("text") == 2 && b.findParam("missing") == -1, "findParam")
check(b.paramExists("flag") && !b.paramExists("zz"), "paramExists")
check(b.getParamName(0) == "num" && b.getParamName(99) == null && b.getParamName(-1) == null, "getParamName")
check(b.getParamValue(1) == 2.5 && b.getParamValue(99) == null, "getParamValue")
check(b.getStr("text", "d") == "hello" && b.getStr("zz", "d") == "d", "getStr")
check(b.getBool("flag", false) && !b.getBool("zz", false), "getBool")
check(b.getReal("real", 0) == 2.5 && b.getReal("zz", 1) == 1, "getReal")
check(p3near(b.getPoint3("pos", Point3()), 1, 2, 3) && p3near(b.getPoint3("zz", Point3(4, 4, 4)), 4, 4, 4), "getPoint3")
check(p3near(b.getTm("tm", TMatrix())[3], 7, 8, 9), "getTm")

check(b.setInt("count", 3) == b.findParam("count"), "set answers the parameter's index")
local first = b.addInt("count", 4)
check(first == b.paramCount() - 1 && b.getInt("count", 0) == 3, "add appends; getters see the first")
check(b.setStr("s", "a") >= 0 && b.addStr("s", "b") >= 0 && b.setBool("bb", true) >= 0 && b.addBool("bb", false) >= 0, "string and bool setters")
check(b.setReal("r", 1.5) >= 0 && b.addReal("r", 2.5) >= 0 && b.setPoint3("p", Point3()) >= 0 && b.addPoint3("p", Point3()) >= 0, "real and point setters")
check(b.setTm("m", TMatrix()) >= 0 && b.addTm("m", TMatrix()) >= 0, "matrix setters")
b.setIPoint3("ip", Point3(1.5, 2.5, -1.5))
check(p3near(b.ip, 2, 2, -2), "an IPoint3 rounds to even")
check(p3near(b.getIPoint3("ip", Point3()), 2, 2, -2) && p3near(b.getIPoint3("zz", Point3(0.6, 0, 0)), 1, 0, 0), "getIPoint3")
b.addIPoint3("ip", Point3(9, 9, 9))
check(b.removeParam("ip") && !b.paramExists("ip") && !b.removeParam("ip"), "removeParam removes every parameter of the name")
check(error_of(function():(b) { b.setInt("x", "five") }) == "Incorrect function argument", "arguments are checked")
check(error_of(function():(b) { b.getStr("x") }) == "Incorrect function argument", "a missing argument is refused")

local sub = b.addBlock("sub")
sub.inner = 1
check(b.blockCount() == 1 && b.getBlock(0).getBlockName() == "sub", "addBlock")
check(b.addBlock("sub").inner == 1 && b.blockCount() == 1, "addBlock finds the existing block")
check(b.sub.inner == 1 && b.getBlockByName("sub").inner == 1, "a sub-block reads as a member")
check(b.getBlock(-1) == null && b.getBlock(b.blockCount()) == null, "getBlock outside the range")
check(b.getBlockByName("zz") == null && b.getBlockByNameEx("zz").paramCount() == 0, "missing blocks")
b.addNewBlock("sub")
check(b.blockCount() == 2, "addNewBlock always adds")
check(b.getBlock(0) == b.getBlock(0), "one instance per block")

local other = DataBlock()
other.v = 1
other.addBlock("deep").w = 2
b.copy = other
other.v = 99
check(b.copy.v == 1 && b.copy.deep.w == 2, "assigning a block makes a deep copy")
b.copy = b.copy
check(b.copy.v == 1, "assigning a block to itself keeps it")

check(b.removeBlock("sub") && b.getBlockByName("sub") == null, "removeBlock removes every block of the name")
check(b.removeBlockById(0) && !b.removeBlockById(5), "removeBlockById")

local c = DataBlock()
c.setParamsFrom(b)
check(c.num == 5 && c.blockCount() == 0, "setParamsFrom copies parameters only")
c.setParamsFrom(null)
check(c.num == 5, "setParamsFrom null changes nothing")
c.setFrom(other)
check(c.v == 99 && c.deep.w == 2 && c.paramCount() == 1, "setFrom is a deep copy")
c.setFrom(null)
check(c.paramCount() == 0 && c.blockCount() == 0, "setFrom null empties the block")

local t = DataBlock()
check(t.loadFromText("a:i=1\nv:p2=1,2\nq:ip3=1,2,3", 26), "loadFromText")
check(t.a == 1 && t.v == null && t.getParamValue(1) == null, "a Point2 is not converted")
check(p3near(t.q, 1, 2, 3), "an IPoint3 reads as a Point3")
check(t.loadFromText("a:i=7 tail", 5) && t.a == 7, "only the given length is read")
check(error_of(function():(t) { t.loadFromText("a:i=1", 6) }) == "Incorrect function argument", "a length beyond the text is refused")
check(error_of(function():(t) { t.loadFromText("a:i=1", -1) }) == "Incorrect function argument", "a negative length is refused")

check(b.saveToTextFile("saved.blk"), "saveToTextFile")
local back = DataBlock()
check(back.load("saved.blk") && back.num == 5 && back.text == "hello", "a saved block loads back")
check(b.saveToBinaryFile("saved.bin"), "saveToBinaryFile")
check(!DataBlock().load("no_such_file.blk"), "a missing file does not load")

b.clearData()
check(b.paramCount() == 0 && b.blockCount() == 0, "clearData")
b.x = 1
b.reset()
check(b.paramCount() == 0, "reset")
check(error_of(function() { return DataBlock.blockCount.call({}) }) == "the object is not a class instance", "methods need an instance")
