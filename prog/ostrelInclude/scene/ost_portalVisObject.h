#pragma once
#include <math/ost_bbox.h>

// An object's handle in the portal visibility: a counter of the visible sectors that hold it
// (the object is drawn while it is above 0), whether it is attached to sectors or to the
// outside list, the box it was attached with and the squared diagonal of its real box. A handle
// that nothing attaches stays visible (counter 1). Destroying it detaches it everywhere.
class PortalVisObject
{
public:
  PortalVisObject() { box.setEmpty(); }
  explicit PortalVisObject(const BBox3 &b) : box(b) {}
  virtual ~PortalVisObject();

  PortalVisObject(const PortalVisObject &) = delete;
  PortalVisObject &operator=(const PortalVisObject &) = delete;

  bool isVisible() const { return visCounter > 0; }

  int visCounter = 1;
  bool attached = false;
  BBox3 box;
  float diag2 = 0.f;
};

// A moving object (scene instance, flare, character): registered with register_portvis_object,
// re-attached by the update whenever it leaves its stored box.
class PortalVisDynamicObject : public PortalVisObject
{
public:
  // The current world box; false when the object has none (it is then always visible).
  virtual bool getWorldBox(BBox3 &out) = 0;
};
