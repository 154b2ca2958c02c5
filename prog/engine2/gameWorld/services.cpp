/*
 * Holds the shared view and water globals and a services pointer that is never null. Setting null
 * restores the built-in neutral object. The setter returns the previous services, or null when the
 * previous one was the neutral object.
 */
#include <gameWorld/ost_gameWorldServices.h>

static TMatrix ident_tm()
{
  TMatrix m;
  m.identity();
  return m;
}
TMatrix cur_view_itm = ident_tm(), cur_view_tm = ident_tm();
Point3 cur_view_pos = Point3(0, 0, 0);
bool gameFinished = false;
Point3 waterParams[2] = {Point3(0, 0, 0), Point3(0, 0, 0)};

static GameWorldServices neutral_services;
static GameWorldServices *services = &neutral_services;

GameWorldServices &game_world_services() { return *services; }
GameWorldServices *set_game_world_services(GameWorldServices *s)
{
  GameWorldServices *old = services;
  services = s ? s : &neutral_services;
  return old == &neutral_services ? nullptr : old;
}
