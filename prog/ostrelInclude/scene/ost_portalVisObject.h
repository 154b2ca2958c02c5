#pragma once
#include <math/ost_bbox.h>

// An object's handle in the portal visibility: a counter of the visible sectors that hold it and
// the box it was attached with. Until level portals exist nothing attaches it, so it stays
// visible (counter 1).
class PortalVisObject
{
public:
  explicit PortalVisObject(const BBox3 &b) : box(b) {}
  virtual ~PortalVisObject() {}

  int visCounter = 1;
  bool attached = false;
  BBox3 box;
};
