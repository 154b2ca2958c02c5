#pragma once
#include <util/ost_zObject.h>

// The owner's draw hook of a scene object or dynamic scene instance.
class ObjectDrawHook
{
public:
  virtual int classify(void *a, void *b) = 0;
  virtual void beginDraw(void *a, void *b) = 0;
  virtual void endDraw(void *a, void *b) = 0;
  virtual void release() = 0;

protected:
  ~ObjectDrawHook() = default;
};
