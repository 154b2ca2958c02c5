// Reverb from a fan of rays around the camera: build, configuration, the per-frame mix, release.
#include <sound/ost_reverb.h>
#include <sound/ost_sound.h>
#include <fmod/fmod_event.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <util/ost_screenLog.h>
#include <math.h>
#include <stdio.h>

bool (*reverb_level_loaded)() = nullptr;

static constexpr int REVERB_TRACE_KIND = 2;

bool create_base_reverb(ReverbController &rc)
{
  FMOD::EventSystem *es = soundSystemHandles.eventSystem;
  if (!es || es->getReverbPreset("base", &rc.props, nullptr) != FMOD_OK)
    return false;
  if (es->createEventReverb(&rc.reverbObj) != FMOD_OK || !rc.reverbObj)
  {
    rc.reverbObj = nullptr;
    return false;
  }
  rc.reverbObj->setActive(true);
  // Rays are built before the config is read; build_reverb_rays resets the sums and the ray
  // cursor.
  build_reverb_rays(rc);
  load_reverb_config(rc);
  return true;
}

void build_reverb_rays(ReverbController &rc)
{
  rc.closeRays.clear();
  rc.openRays.clear();
  rc.closeRays.push_back(ReverbRay{Point3(0, 1, 0), 5.f, 5.f});
  const float tilt = 22.5f * float(M_PI) / 180.f;
  for (int k = 0; k < 4; k++)
  {
    float a = k * float(M_PI) / 2.f;
    // (sin 22.5, cos 22.5, 0) turned about y by a
    Point3 d(sinf(tilt) * cosf(a), cosf(tilt), -sinf(tilt) * sinf(a));
    rc.closeRays.push_back(ReverbRay{d, 10.f, 10.f});
  }
  for (int k = 0; k < 8; k++)
  {
    float a = k * float(M_PI) / 4.f;
    rc.openRays.push_back(ReverbRay{Point3(cosf(a), 0, -sinf(a)), 15.f, 15.f});
  }
  // The sums start at the full lengths, which matches rays that start at their maximum length.
  // That gives 5 + 4 x 10 = 45 for the close set and 8 x 15 = 120 for the open set.
  rc.closeSum = rc.closeMax = 0;
  for (const ReverbRay &r : rc.closeRays)
    rc.closeSum = rc.closeMax += r.maxLength;
  rc.openSum = rc.openMax = 0;
  for (const ReverbRay &r : rc.openRays)
    rc.openSum = rc.openMax += r.maxLength;
  rc.nextRay = 0;
}

void load_reverb_config(ReverbController &rc)
{
  static const char *const file = "config/reverb.blk";
  DataBlock blk;
  if (file_exists(file)) // a missing file gives the defaults
    blk.load(file);
  rc.debug = blk.getBool("debug", false);
  rc.forceMixFactor = blk.getReal("forceMixFactor", -1.f);
  rc.room = blk.getPoint2("room", Point2(-1000, -8000));
  rc.roomHF = blk.getPoint2("roomHF", Point2(-300, -800));
  rc.hfReference = blk.getPoint2("hfReference", Point2(200, 5000));
  rc.reverb = blk.getPoint2("reverb", Point2(83, -1500));
  rc.diffusion = blk.getPoint2("diffusion", Point2(100, 25));
  rc.reflections = blk.getPoint2("reflections", Point2(-700, -2500));
  rc.decayTime = blk.getPoint2("decayTime", Point2(2.3f, 8));
  rc.reflectDelay = blk.getPoint2("reflectDelay", Point2(0.012f, 0.1f));
  rc.reverbDelay = blk.getPoint2("reverbDelay", Point2(0.017f, 3));
}

static void trace_reverb_ray(ReverbRay &ray, float &sum, const Point3 &p)
{
  // Swapping the ray's old length for its new one keeps sum equal to the total of the current
  // lengths.
  sum -= ray.length;
  float frac = 1.f;
  int pmid = -1;
  Point3 norm;
  Point3 vec(ray.dir.x * ray.maxLength, ray.dir.y * ray.maxLength, ray.dir.z * ray.maxLength);
  bool hit = trace_ray_static_scene_for_kind(REVERB_TRACE_KIND, p, vec, frac, pmid, norm);
  // Example: a hit at frac 0.3 on a 10-unit ray stores 3; a miss stores 10.
  ray.length = hit ? frac * ray.maxLength : ray.maxLength;
  sum += ray.length;
}

// f = 0 gives pair.y and f = 1 gives pair.x. For room (-1000, -8000), f = 0.5 gives -4500.
static float blend(const Point2 &pair, float f) { return pair.y * (1.f - f) + pair.x * f; }

void update_reverb_mix(ReverbController &rc, const Point3 &camera_pos)
{
  if (!rc.reverbObj)
    return;
  // With no hook, or no level loaded, the reverb is switched off until a later call.
  if (!reverb_level_loaded || !reverb_level_loaded())
  {
    rc.reverbObj->setActive(false);
    return;
  }
  int closeCount = rc.closeRays.size(), total = closeCount + rc.openRays.size();
  if (total > 0)
  {
    // nextRay counts the close rays first, then the open rays.
    if (rc.nextRay < closeCount)
      trace_reverb_ray(rc.closeRays[rc.nextRay], rc.closeSum, camera_pos);
    else
      trace_reverb_ray(rc.openRays[rc.nextRay - closeCount], rc.openSum, camera_pos);
    if (++rc.nextRay >= total)
      rc.nextRay = 0;
  }
  // Example: a close sum of 45 out of 45 gives 0; a sum of 27 gives 1 - 27/45 = 0.4.
  rc.closeFactor = rc.closeMax > 0 ? 1.f - rc.closeSum / rc.closeMax : 0.f;
  rc.openFactor = rc.openMax > 0 ? 1.f - rc.openSum / rc.openMax : 0.f;
  float closeF = rc.closeFactor, openF = rc.openFactor;
  // A non-negative forceMixFactor replaces both factors; the default of -1 leaves them alone.
  if (rc.forceMixFactor >= 0)
    closeF = openF = rc.forceMixFactor;

  FMOD_REVERB_PROPERTIES &pr = rc.props;
  pr.Room = int(blend(rc.room, closeF));
  pr.RoomHF = int(blend(rc.roomHF, closeF));
  pr.Reverb = int(blend(rc.reverb, closeF));
  pr.Reflections = int(blend(rc.reflections, openF));
  pr.ReflectionsDelay = blend(rc.reflectDelay, openF);
  pr.ReverbDelay = blend(rc.reverbDelay, openF);
  pr.DecayTime = blend(rc.decayTime, openF);
  pr.HFReference = blend(rc.hfReference, openF);
  pr.Diffusion = blend(rc.diffusion, openF);
  rc.reverbObj->setProperties(&pr);
  rc.reverbObj->setActive(true);

  if (rc.debug)
  {
    char line[96];
    // The second value printed is openF, which already includes any forced value.
    snprintf(line, sizeof(line), "closeFactor = %.02f, distFactor = %.02f", rc.closeFactor, openF);
    screen_log_term();
    screen_log_add(line, Z3DCOLOR(0xFFFFFFFFu));
  }
}

void release_reverb_zones(ReverbController &rc)
{
  if (rc.reverbObj)
  {
    rc.reverbObj->setActive(false);
    rc.reverbObj->release();
    rc.reverbObj = nullptr;
  }
  rc.closeRays.clearAndShrink();
  rc.openRays.clearAndShrink();
}
