/*
 * Keeps the process-wide stimulus name table and the subscription lists built on it. Every list
 * record and every live stimulus owns one reference to its name, so subscribing, unsubscribing and
 * dispatching each balance what they take and drop. A broadcast walks the current scene's entities
 * and hands the stimulus to the subscription list of each nearby AI controller, which calls its
 * receivers directly.
 */
#include "aiStimulus.h"
#include "aiController.h"
#include <gameWorld/ost_gameScene.h>
#include <debug/ost_fatal.h>
#include <string.h>
#include <ioSys/ost_files.h>

// Made on first use by placement new in the global allocator and never destroyed.
static GlobalNameMap *stimulus_names = nullptr;

GlobalNameMap &ai_stimulus_names()
{
  if (!stimulus_names)
    stimulus_names = new (global_allocator->alloc(sizeof(GlobalNameMap))) GlobalNameMap("AIStimulus", global_allocator);
  return *stimulus_names;
}
void init_ai_stimulus_names() { ai_stimulus_names(); }

int ai_stimulus_name_id(const char *name)
{
  GlobalNameMap &m = ai_stimulus_names();
  int id = m.getNameId(name);
  return id >= 0 ? id : m.addNameId(name);
}

void ai_stimulus_name_addref(int id)
{
  // A lookup by text is what takes a reference here, so a held id gains one by looking its own
  // text up again; an id with no text gets none.
  if (const char *text = ai_stimulus_names().getName(id))
    ai_stimulus_names().getNameId(text);
}

void ai_stimulus_name_release(int id)
{
  if (id >= 0)
    ai_stimulus_names().delRef(id);
}

void ai_subscribe_stimulus(Tab<StimulusSubscription> &list, int name, IStimulusReceiver *receiver)
{
  ai_stimulus_name_addref(name);
  list.push_back(StimulusSubscription{name, receiver});
}

void ai_unsubscribe_stimulus(Tab<StimulusSubscription> &list, int name, IStimulusReceiver *receiver)
{
  for (int i = 0; i < list.num; i++)
    if (list[i].name == name && list[i].receiver == receiver)
    {
      list.erase(i);
      ai_stimulus_name_release(name);
      return;
    }
  const char *text = ai_stimulus_names().getName(name);
  (set_fatal_location("AI/AIStimulus.cpp", __LINE__), fatal("Not subscribed for '%s'", text ? text : ""));
}

void ai_dispatch_stimulus(Tab<StimulusSubscription> &list, BaseStimulus *s)
{
  int name = s->name;
  if (name < 0)
    return;
  // The extra reference keeps the name's entry alive through the whole loop, whatever receivers
  // unsubscribe or release meanwhile; the count is reread on each pass, so records they append are
  // reached too.
  ai_stimulus_name_addref(name);
  for (int i = 0; i < list.num; i++)
    if (list[i].name == name)
      list[i].receiver->handleStimulus(s);
  ai_stimulus_name_release(name);
}

void ai_broadcast_stimulus(BaseStimulus *s, int team, const Point3 &point)
{
  GameScene *scene = get_game_scene();
  if (!scene)
    return;
  // Receivers may add entities meanwhile: the count is read again after every call.
  for (int i = 0; i < scene->entities.num; i++)
  {
    GameEntity *e = scene->entities[i];
    if (!e)
      continue;
    ITeamMember *member = e->getTeamMemberFacet();
    GameCharacterController *ctrl = e->controller.get();
    if (!member || !ctrl || is_object_of_class(ctrl, &player_controller_class_desc))
      continue;
    if (team >= 0 && member->getTeamId() != team)
      continue;
    Point3 pos = member->getPos();
    float dx = pos.x - point.x, dy = pos.y - point.y, dz = pos.z - point.z;
    // The squared distance is tested against 100: an offset of (6, 0, 8) gives exactly 100 and is
    // skipped.
    if (dx * dx + dy * dy + dz * dz >= 100.f)
      continue;
    // Walkers with some other kind of controller pass the checks above but receive nothing.
    if (is_object_of_class(ctrl, &ai_controller_class_desc))
      if (Tab<StimulusSubscription> *list = static_cast<AIController *>(ctrl)->getStimulusSubscriptions())
        ai_dispatch_stimulus(*list, s);
  }
}

void BhvClassSwitchStimulus::setClass(const char *class_name)
{
  static const char *const names[] = {"attacker", "sniper", "defender"};
  for (int i = 0; i < 3; i++)
    if (class_name && stricmp_ci(class_name, names[i]) == 0)
    {
      // The position in the table is the AI_BHV_ value: "Sniper" gives 1.
      bhvClass = i;
      return;
    }
  (set_fatal_location("AI/AIStimulus.cpp", __LINE__), fatal("Invalid class '%s'", class_name ? class_name : ""));
}
