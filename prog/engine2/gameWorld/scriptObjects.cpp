/*
 * Loads named markers of three shapes (point, box or sphere) from the sub-blocks of a data block
 * into a list that owns them. A marker can then be found by its name, ignoring case. Loading first
 * deletes whatever the list held. A sub-block with any other name, or with no name, ends in a
 * fatal error.
 */
#include <gameWorld/ost_scriptObjects.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <string.h>

ScriptObjectList::~ScriptObjectList() { clear_script_objects(*this); }

void clear_script_objects(ScriptObjectList &l)
{
  for (ScriptObject *o : l.list)
    delete o;
  l.list.clearAndShrink();
}

void load_script_objects(ScriptObjectList &l, const DataBlock &blk)
{
  clear_script_objects(l);
  TMatrix ident;
  ident.identity();
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *b = blk.getBlock(i);
    const char *kind = b->getBlockName();
    int type;
    // The name of the sub-block picks the shape. A null name falls through to the fatal branch.
    if (kind && strcmp(kind, "point") == 0)
      type = ScriptObject::POINT;
    else if (kind && strcmp(kind, "box") == 0)
      type = ScriptObject::BOX;
    else if (kind && strcmp(kind, "sphere") == 0)
      type = ScriptObject::SPHERE;
    else
      OST_FATAL("invalid object type '%s'", kind ? kind : "");
    ScriptObject *o = new ScriptObject;
    o->type = type;
    o->name = b->getStr("name", "");
    o->property = b->getStr("property", "");
    // A missing matrix key gives the identity transform, so the inverse below is the identity as
    // well.
    o->tm = b->getTm("matrix", ident);
    // A flat marker has no inverse: world-to-marker space stays the identity.
    if (!tmops::inverse_tm(o->tm, o->itm))
      o->itm = ident;
    l.list.push_back(o, 8);
  }
}

const ScriptObject *find_script_object(const ScriptObjectList &l, const char *name)
{
  if (!name)
    return nullptr;
  // Names are compared ignoring case. When names repeat, the first one in load order wins.
  for (const ScriptObject *o : l.list)
    if (stricmp_ci(o->name.str(), name) == 0)
      return o;
  return nullptr;
}
