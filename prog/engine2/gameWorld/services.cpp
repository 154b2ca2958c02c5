#include <gameWorld/ost_gameWorldServices.h>
#include <gameWorld/ost_walker.h>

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

void GameWorldServices::createObjs(Walker *w, int, const TMatrix &tm, const char *, const char *, const char *,
  const char *)
{
  if (w)
    w->tm = tm;
}

GameWorldServices &game_world_services() { return *services; }
GameWorldServices *set_game_world_services(GameWorldServices *s)
{
  GameWorldServices *old = services;
  services = s ? s : &neutral_services;
  return old == &neutral_services ? nullptr : old;
}

const RuntimeClassDesc *GameCharacterController::getRuntimeClass() { return &game_character_controller_class_desc; }
const RuntimeClassDesc *GameWalkerController::getRuntimeClass() { return &game_walker_controller_class_desc; }
const RuntimeClassDesc *PlayerController::getRuntimeClass() { return &player_controller_class_desc; }
const RuntimeClassDesc *AIController::getRuntimeClass() { return &ai_controller_class_desc; }
