class Base { x = 0; constructor(v) { x = v; } function _add(o) { return Base(x + o.x); } }
class Child extends Base { function get() { return x * 2; } }
local c = Child(3) + Child(4);
function gen() { for (local i = 0; i < 5; i++) yield i; }
local sum = 0; foreach (v in gen()) sum += v;
try { throw { code = 1 }; } catch (e) { sum += e.code; }
local th = newthread(function(a) { local b = suspend(a + 1); return b; });
local r = th.call(1); th.wakeup(5);
delegate { a = 1 } : { b = 2 };
switch (sum) { case 11: sum = 0; break; default: sum = -1; }
return sum;
