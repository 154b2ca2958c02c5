// The standard particle emitter: points on or in a sphere, cylinder or box under a transform.
#include <fx/ost_effectParams.h>
#include <math.h>

// The new object gains its reference before the old one is released, so assigning an emitter to
// its own slot keeps it alive. The old object is released only while its count is positive.
void fx_emitter_assign(EmitterObject *&slot, EmitterObject *obj)
{
  if (obj)
    obj->addRef();
  EmitterObject *old = slot;
  slot = obj;
  if (old && old->getRefCount() > 0)
    old->delRef();
}

StdEmitter::StdEmitter()
{
  tm.identity();
  for (int i = 0; i < 3; i++)
    normAxes[i] = tm.getcol(i);
}

EmitterObject *StdEmitter::clone()
{
  StdEmitter *e = new StdEmitter(*this);
  // The clone starts with no references. The owner's fx_emitter_assign takes the first one.
  e->ref_count = 0;
  return e;
}

bool StdEmitter::loadParamsData(const char *data, int size, EffectLoadCB *cb) { return par.load(data, size, cb); }

void StdEmitter::setParam(uint32_t id, void *value)
{
  // A null value is ignored for every id.
  if (!value)
    return;
  if (id == HUID_TM)
  {
    tm = *(const TMatrix *)value;
    for (int i = 0; i < 3; i++)
    {
      Point3 a = tm.getcol(i);
      float len = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
      // Stores the unit axes used to carry normals without scale. A zero-length column gives a
      // zero axis instead of a division by zero.
      normAxes[i] = len > 0 ? Point3(a.x / len, a.y / len, a.z / len) : Point3(0, 0, 0);
    }
  }
  else if (id == HUID_VELOCITY)
    velocity = *(const Point3 *)value;
}

void *StdEmitter::getParam(uint32_t id, void *value)
{
  if (!value)
    return nullptr;
  if (id == HUID_TM)
    *(TMatrix *)value = tm;
  else if (id == HUID_VELOCITY)
    *(Point3 *)value = velocity;
  return nullptr;
}

void StdEmitter::getEmitPoint(Point3 &pos, Point3 &normal, Point3 &vel, float u, float v, float w)
{
  const float TWO_PI = 6.2831855f;
  Point3 p(0, 0, 0), n(0, 0, 0);
  switch (par.geometry)
  {
    case StdEmitterParams::SPHERE:
    {
      // Points are uniform on the sphere: z0 = 1-2v and r = 2√(v(1-v)) = √(1-z0²). For example,
      // v=0.5 gives the equator with r=1. In volume mode, the distance from the center is the
      // radius times √w.
      float a = TWO_PI * u, z0 = 1 - 2 * v, r = 2 * sqrtf(fmaxf(v * (1 - v), 0.f));
      n = Point3(r * cosf(a), r * sinf(a), z0);
      float s = par.isVolume ? par.radius * sqrtf(w) : par.radius;
      p = Point3(n.x * s, n.y * s, n.z * s);
      break;
    }
    case StdEmitterParams::CYLINDER:
    {
      float a = TWO_PI * u;
      n = Point3(cosf(a), 0, sinf(a));
      if (par.isVolume)
      {
        // √v spreads the points evenly over the disc's area. For example, v=0.25 lands at half the
        // radius.
        float rho = par.radius * sqrtf(v);
        p = Point3(rho * n.x, (w - 0.5f) * par.height, rho * n.z);
      }
      else
        p = Point3(par.radius * n.x, (v - 0.5f) * par.height, par.radius * n.z);
      break;
    }
    case StdEmitterParams::BOX:
      p = Point3((u - 0.5f) * par.width, (v - 0.5f) * par.height, (w - 0.5f) * par.depth);
      n = Point3(0, 1, 0);
      break;
    default: break; // an unknown shape emits at the transform's position with no normal
  }
  for (int k = 0; k < 3; k++)
  {
    // Positions use row-vector form with m[3] as the translation. Normals use only the unit axes,
    // without translation.
    pos[k] = p.x * tm.m[0][k] + p.y * tm.m[1][k] + p.z * tm.m[2][k] + tm.m[3][k];
    normal[k] = n.x * normAxes[0][k] + n.y * normAxes[1][k] + n.z * normAxes[2][k];
  }
  vel = velocity;
}

void StdEmitter::getEmitterCenter(Point3 &pos, float &radius)
{
  pos = tm.getcol(3);
  radius = par.radius;
}
