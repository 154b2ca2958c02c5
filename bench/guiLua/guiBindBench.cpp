// Calls of bound GUI classes from a Lua loop against the same loop calling a plain C function
// that does the same work, timed in alternated rounds.
#include "../common/alternated.h"
#include <guiLua/ost_luaBind.h>
#include <guiLua/ost_propertiesAccess.h>
#include <util/ost_zObject.h>

namespace
{
// Times method calls and a property read on bound objects from Lua loops against loops that call
// plain C functions on light userdata. make_state builds a Lua state: it registers the bound
// classes, sets the objects p and n and their raw pointers as globals, and defines the loop
// functions. call runs one of those functions for k passes. BM_Loop times each loop alone in a
// state of its own, while main times pairs of loops in alternated rounds within one shared state.
// The objects plain and node are shared by every state, so their counts keep growing from run to
// run.
class PlainObj : public ScriptBound
{
public:
  int count = 0;
  int bump(lua_State *)
  {
    count++;
    return 0;
  }
  OST_OBJECT_MEMORY
};

class NodeObj;

// Eight properties, as a GUI node's descriptor has.
class NodeObjProps final : public PropertiesAccess
{
public:
  NodeObj *owner;
  explicit NodeObjProps(NodeObj *n) : owner(n) {}
  void *getOwner() override { return owner; }
  int getPropCount() override { return 8; }
  // Indexes outside 0..7 give PROPTYPE_NONE instead of reading past the table, just as getPropName
  // gives null for them.
  int getPropType(int i) override
  {
    static const int types[8] = {PROPTYPE_TEXT, PROPTYPE_SUBPROP, PROPTYPE_SUBPROP, PROPTYPE_SUBPROP, PROPTYPE_BOOL,
      PROPTYPE_BOOL, PROPTYPE_BOOL, PROPTYPE_BOOL};
    return i >= 0 && i < 8 ? types[i] : PROPTYPE_NONE;
  }
  const char *getPropName(int i) override
  {
    static const char *names[8] = {"name", "rect", "parent", "child", "hidden", "pressed", "hilited", "grayed"};
    return i >= 0 && i < 8 ? names[i] : nullptr;
  }
  bool getBool(int i) override;
};

class NodeObj : public ScriptBound
{
public:
  int count = 0;
  unsigned flags = 0;
  RefPtr<NodeObjProps> props;
  // The descriptor is made on the first request and kept in props, so every later call returns the
  // same one, whose owner points back at this node.
  PropertiesAccess *getPropertiesAccess()
  {
    if (!props)
      props = new NodeObjProps(this);
    return props.get();
  }
  int bump(lua_State *)
  {
    count++;
    return 0;
  }
  OST_OBJECT_MEMORY
};

// Only indexes 4 to 7 are booleans, and each reads bit i - 4 of flags: with flags 5, hidden (4)
// and hilited (6) are true, while pressed (5) and grayed (7) are false.
bool NodeObjProps::getBool(int i) { return i >= 4 && i < 8 && (owner->flags & (1u << (i - 4))); }
} // namespace

template <>
struct LuaBinding<PlainObj> : LuaBindingDefaults<PlainObj>
{
  static constexpr const char *name = "EventHandlerNode";
  static const LuaMethod<PlainObj> *methods()
  {
    static const LuaMethod<PlainObj> m[] = {{"bump", &PlainObj::bump}, {nullptr, nullptr}};
    return m;
  }
};

template <>
struct LuaBinding<NodeObj> : LuaBindingDefaults<NodeObj>
{
  static constexpr const char *name = "GuiNode";
  // Declares the properties kind of access for this class, and propNode's o.hidden read is timed
  // under it.
  static constexpr LuaAccessKind access = LuaAccessKind::PROPERTIES;
  static const LuaMethod<NodeObj> *methods()
  {
    static const LuaMethod<NodeObj> m[] = {{"bump", &NodeObj::bump}, {nullptr, nullptr}};
    return m;
  }
};

namespace
{
constexpr int CALLS = 1000000;

PlainObj plain;
NodeObj node;

int plain_bump(lua_State *L)
{
  ((PlainObj *)lua_touserdata(L, 1))->count++;
  return 0;
}
// Reads bit 0 of flags, the same bit getBool gives for hidden, so refHidden reads the value that
// propNode reads.
int node_hidden(lua_State *L)
{
  lua_pushboolean(L, ((NodeObj *)lua_touserdata(L, 1))->flags & 1);
  return 1;
}

// Each loop function keeps its callee and object in locals, so every pass times the call itself
// and not a lookup of globals.
lua_State *make_state()
{
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  register_lua_class<PropertiesAccess>(L);
  register_lua_class<PlainObj>(L);
  register_lua_class<NodeObj>(L);
  push_lua_object(L, &plain);
  lua_setglobal(L, "p");
  push_lua_object(L, &node);
  lua_setglobal(L, "n");
  lua_pushlightuserdata(L, &plain);
  lua_setglobal(L, "rawPlain");
  lua_pushlightuserdata(L, &node);
  lua_setglobal(L, "rawNode");
  lua_register(L, "plain_bump", plain_bump);
  lua_register(L, "node_hidden", node_hidden);
  luaL_dostring(L, "function methodPlain(k) local o = p for i = 1, k do o:bump() end end\n"
                   "function methodNode(k) local o = n for i = 1, k do o:bump() end end\n"
                   "function propNode(k) local o, v = n for i = 1, k do v = o.hidden end end\n"
                   "function refBump(k) local f, o = plain_bump, rawPlain for i = 1, k do f(o) end end\n"
                   "function refNodeBump(k) local f, o = plain_bump, rawPlain for i = 1, k do f(o) end end\n"
                   "function refHidden(k) local f, o, v = node_hidden, rawNode for i = 1, k do v = f(o) end end\n");
  return L;
}

// Pushes the named global and k, then calls it and keeps no results; the loop inside Lua makes the
// k calls.
void call(lua_State *L, const char *fn, int k)
{
  lua_getglobal(L, fn);
  lua_pushinteger(L, k);
  lua_call(L, 1, 0);
}

void BM_Loop(benchmark::State &state, const char *fn)
{
  lua_State *L = make_state();
  for (auto _ : state)
    call(L, fn, CALLS);
  // Counting CALLS per iteration makes the reported rate per call, not per loop.
  state.SetItemsProcessed(state.iterations() * CALLS);
  lua_close(L);
}
BENCHMARK_CAPTURE(BM_Loop, method_plain, "methodPlain")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Loop, method_node, "methodNode")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Loop, property_node, "propNode")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Loop, plain_function, "refBump")->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  lua_State *L = make_state();
  printf("\nalternated Lua loops of %d calls (3 runs of 10 rounds: 10^7 calls per run and side):\n", CALLS);
  // Each side of a run is 10 rounds of CALLS calls, 10 x 10^6 = 10^7. The fourth argument is the
  // ratio limit, and the results do not change the exit code.
  report_alternated("method of a plain-kind object / plain C function", 3, 10, 5.0,
    [&] { call(L, "methodPlain", CALLS); }, [&] { call(L, "refBump", CALLS); });
  report_alternated("method of a node / plain C function", 3, 10, 8.0, [&] { call(L, "methodNode", CALLS); },
    [&] { call(L, "refNodeBump", CALLS); });
  report_alternated("node property read / plain C function", 3, 10, 4.0, [&] { call(L, "propNode", CALLS); },
    [&] { call(L, "refHidden", CALLS); });
  lua_close(L);
  benchmark::Shutdown();
  return 0;
}
