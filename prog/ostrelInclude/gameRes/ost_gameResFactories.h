#pragma once
#include <gameRes/ost_gameResSystem.h>
#include <3d/ost_texMgr.h>
#include <generic/ost_tab.h>
#include <stdint.h>

// The engine's game resource factories, one process-wide singleton per class, and the pack
// list "res/resPacks.blk". Direct factories hand out the object of the real resource; building
// factories make one object per resource entry from the real resource's data and the entry's
// references. Unused objects are freed only while their pack is not locked.

class ZObject;
class PhysicsResource;

enum : unsigned
{
  TEXTURE_GAMERES_CLASSID = 0xFA2D34B4u,
  DYNMODEL_GAMERES_CLASSID = 0xB4B7D9C4u,
  RENDINST_GAMERES_CLASSID = 0x77F8232Fu,
  GEOMNODETREE_GAMERES_CLASSID = 0x56F81B6Du,
  CHARACTER_GAMERES_CLASSID = 0xA6F87A9Bu,
  FASTPHYS_GAMERES_CLASSID = 0x969ECD91u,
  PHYSSYS_GAMERES_CLASSID = 0xDBBCB7D2u,
  PHYSOBJ_GAMERES_CLASSID = 0xD543E771u,
  RAGDOLL_GAMERES_CLASSID = 0xD403C21Cu,
  ANIM2DATA_GAMERES_CLASSID = 0x40C586F9u,
  EFFECT_GAMERES_CLASSID = 0x88B7A117u,
  ANIMBNL_GAMERES_CLASSID = 0x8F2A7018u,
  ANIMGRAPH_GAMERES_CLASSID = 0x8F2A7019u,
  ANIMCHAR_GAMERES_CLASSID = 0x8F2A701Au,
};

// The handle of every "AnimGraph" resource: a token with nothing behind it.
constexpr uintptr_t ANIMGRAPH_GAMERES_TOKEN = 0x800FFFF1u;

// "Texture" handles are texture ids, -1 for none.
inline TextureId texture_id_of_game_res(GameResource *res) { return TextureId(intptr_t(res)); }
inline GameResource *game_res_of_texture_id(TextureId id) { return (GameResource *)intptr_t(id); }

// The data of a "Character" real resource is AnimV20::AnimCharParams and an "AnimChar" handle
// points at an AnimV20::AnimCharData (anim/ost_animCharacter2.h); the factory's record holds one
// reference of the graph, so a character that keeps the graph takes its own.

// What a "PhysObj" handle points at. Every list entry and physRes hold a reference of their own.
struct PhysObjDesc
{
  Tab<ZObject *> objs{container_allocator}; // null where a reference gave no counted object
  PhysicsResource *physRes = nullptr;
  GameResource *extraRes = nullptr;
};

// Each creates its factory on first call and registers it (again: ignored). The application
// registers them in this order, the last two when the game core starts.
void register_texture_gameres_factory();
void register_dynmodel_gameres_factory();
void register_rendinst_gameres_factory();
void register_geomnodetree_gameres_factory();
void register_character_gameres_factory();
void register_fastphys_gameres_factory();
void register_physsys_gameres_factory();
void register_physobj_gameres_factory();
void register_ragdoll_gameres_factory();
void register_anim2data_gameres_factory();
void register_effect_gameres_factory();
// The "Effect" resource factory's list of effect factories (the factory is registered first).
Tab<class EffectFactory *> &effect_factory_list();
// "AnimBnl", "AnimGraph" and "AnimChar", in this order.
void register_anim_game_res_factories();

// Reads "res/resPacks.blk": the texture packs of its block "ddsxTexPacks", then the resource
// packs of "gameResPacks", each "pack" value taken relative to the list's folder. A list that is
// there and names no pack says so on standard error: "LIST: names no pack; the game starts without
// resource packs".
void load_res_packs_list();
// The same for another list file (tests).
void load_res_packs_list(const char *list_file);
