// The "SCNP" chunk: which sectors of the level's portal set hold each static-scene object.
#include "portalVisInternal.h"
#include <ioSys/ost_genIo.h>

void load_portvis_scene_chunk(IGenLoad &cb, PortalVisObject **handles, const BBox3 *boxes, int count)
{
  PortalVisibility *set = get_portal_visibility();
  if (!set)
    return;
  // Layout: 8 header bytes, then per object a sector count, that many sector words and an outside
  // flag.
  int left = cb.getBlockRest();
  if (left < 8)
    return;
  cb.seekrel(8); // two words nobody reads
  left -= 8;
  for (int i = 0; i < count; i++)
  {
    if (left < 4)
      return;
    int n = cb.readInt();
    left -= 4;
    // n is bounded so its sector words plus the flag fit; for example 20 bytes left allow n up to
    // 4.
    if (n < 0 || n > (left - 4) / 4)
      return;
    if (!handles[i])
      handles[i] = new PortalVisObject(boxes[i]);
    PortalVisObject *obj = handles[i];
    portvis_detach_object(obj);
    obj->visCounter = 0;
    bool in_sector = false;
    for (int k = 0; k < n; k++)
    {
      int sector = cb.readInt();
      if (sector >= 0 && sector < set->sectorCount())
      {
        set->attachToSector(obj, sector);
        in_sector = true;
      }
    }
    int outside = cb.readInt();
    left -= n * 4 + 4;
    if (outside)
      add_portvis_scene_object(obj);
    else if (!in_sector)
    {
      // An object in no valid sector and not outside is deleted and its handle cleared.
      delete obj;
      handles[i] = nullptr;
    }
  }
}
