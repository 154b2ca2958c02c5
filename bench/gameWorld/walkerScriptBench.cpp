// 1M w.getMoveType() and 1M w.teleportTo(p) from Squirrel through the Walker binding against
// bare native closures on the same class that reach the same walker and do the same field
// access without any checks, in alternated rounds of one run in one VM.
#include "../common/alternated.h"
#include <gameWorld/ost_gameSceneScript.h>
#include <gameWorld/ost_walker.h>
#include <bindSquirrel/ost_sqBind.h>

// The walker behind an entity instance's handle (gameWorld's own resolver).
void *resolve_game_entity_handle(void *handle);

namespace
{
// Reads the user pointer of stack slot 1, the call's this, and resolves it to a walker with no
// type or null check.
Walker *bare_walker(HSQUIRRELVM v)
{
  SQUserPointer p = nullptr;
  sq_getinstanceup(v, 1, &p, nullptr);
  return static_cast<Walker *>((GameEntity *)resolve_game_entity_handle(p));
}
SQInteger bare_get_move_type(HSQUIRRELVM v)
{
  // Returning 1 hands the pushed integer back as the call's result.
  sq_pushinteger(v, bare_walker(v)->getMoveType());
  return 1;
}
// Slot 2 is the script's p; its user pointer is read directly as a Point3.
SQInteger bare_teleport_to(HSQUIRRELVM v)
{
  SQUserPointer q = nullptr;
  sq_getinstanceup(v, 2, &q, nullptr);
  ((WalkerMotion *)bare_walker(v)->getMotionFacet())->teleportTo(*(const Point3 *)q);
  return 0;
}

// Pushes the class, then the name and a closure with no free variables. It creates the slot in the
// class at -3 and pops the class, leaving the stack as it was.
void add_bare(const SquirrelRef &cls, const char *name, SQFUNCTION fn)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  cls.push();
  sq_pushstring(v, name, -1);
  sq_newclosure(v, fn, 0);
  sq_createslot(v, -3);
  sq_pop(v, 1);
}

// Calls the root function name (w, p, n).
void call_loop(const SquirrelRef &fn, const SquirrelRef &w, const SquirrelRef &p, int n)
{
  // Pushes the function, the root table as this, then w, p and n, for four arguments. A failed
  // call aborts rather than being timed; the final pop removes the function.
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  fn.push();
  sq_pushroottable(v);
  w.push();
  p.push();
  sq_pushinteger(v, n);
  if (SQ_FAILED(sq_call(v, 4, SQFalse, SQTrue)))
    abort();
  sq_pop(v, 1);
}
} // namespace

int main()
{
  // The bindings must be registered before Walker can be read from the root table.
  SquirrelVM::init();
  register_sq_math();
  bind_game_entity();
  bind_game_scene();
  SquirrelRef cls = SquirrelVM::getRootTable().getValue("Walker");
  add_bare(cls, "bareGetMoveType", bare_get_move_type);
  add_bare(cls, "bareTeleportTo", bare_teleport_to);

  Walker *walker = new Walker;
  walker->addRef();
  // A nonzero move type keeps the scripts' sums from being zero: 1M calls add up to 3,000,000.
  walker->charState.charMoveType = 3;
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  // The pushed instance is held by w and then popped, so the stack is balanced.
  walker->pushToScript(v);
  SquirrelRef w;
  w.setFromStack(-1);
  sq_pop(v, 1);
  SquirrelVM::runScript(SquirrelVM::compileBuffer(
    "p <- Point3(1, 2, 3)\n"
    "function moveTypes(w, p, n) { local s = 0; for (local i = 0; i < n; i++) s += w.getMoveType(); return s }\n"
    "function bareMoveTypes(w, p, n) { local s = 0; for (local i = 0; i < n; i++) s += w.bareGetMoveType(); return s }\n"
    "function teleports(w, p, n) { for (local i = 0; i < n; i++) w.teleportTo(p) }\n"
    "function bareTeleports(w, p, n) { for (local i = 0; i < n; i++) w.bareTeleportTo(p) }\n",
    "bench"));
  SquirrelRef &root = SquirrelVM::getRootTable();
  SquirrelRef p = root.getValue("p");
  SquirrelRef moves = root.getValue("moveTypes"), bareMoves = root.getValue("bareMoveTypes");
  SquirrelRef teles = root.getValue("teleports"), bareTeles = root.getValue("bareTeleports");
  const int N = 1000000;
  bool ok = report_alternated("1M w.getMoveType() / bare native closure", 5, 7, 1.3,
    [&] { call_loop(moves, w, p, N); }, [&] { call_loop(bareMoves, w, p, N); });
  ok &= report_alternated("1M w.teleportTo(p) / bare native closure", 5, 7, 1.3,
    [&] { call_loop(teles, w, p, N); }, [&] { call_loop(bareTeles, w, p, N); });
  // The printout reads back the teleported position: y is 2 after teleports to Point3(1, 2, 3).
  printf("(%g)\n", walker->charState.origin.y);
  // Every script reference is dropped before the script system shuts down.
  p.reset();
  moves.reset();
  bareMoves.reset();
  teles.reset();
  bareTeles.reset();
  w.reset();
  cls.reset();
  walker->delRef();
  shutdown_script_system();
  return ok ? 0 : 1;
}
