local a = [1, 2.5, "x", null, true];
a.append(3); a.sort(function(x, y) { return (typeof x).len() - (typeof y).len(); });
local t = { k = 1, ["x y"] = 2 };
foreach (k, v in t) t[k] = v * 2;
local s = format("%d %s %.2f", 10, "str", 3.14159);
local r = regexp("[a-z]+");
r.search("123abc");
local b = blob(16); b.writen(42, 'i');
while (true) { if (a.len() > 10) break; a.push(a.len()); }
return ::sqrt(16.0) + s.len();
