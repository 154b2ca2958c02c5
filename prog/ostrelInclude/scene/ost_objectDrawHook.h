#pragma once
#include <math/ost_bbox.h>
#include <math/ost_bsphere.h>

// The owner's draw hook of a scene object or dynamic scene instance.
class ObjectDrawHook
{
public:
  // Negative: hide the object; 0: no level; 1 to 15: the level handed to beginDraw and endDraw.
  virtual int classify(const BSphere3 &sphere, const BBox3 &box) = 0;
  virtual void beginDraw(int level, bool trans) = 0;
  virtual void endDraw(int level, bool trans) = 0;
  // Called when the object goes.
  virtual void release() = 0;

protected:
  ~ObjectDrawHook() = default;
};
