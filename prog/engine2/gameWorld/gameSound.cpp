// Sound events of the game over the sound library's event system.
#include <gameWorld/ost_gameSound.h>
#include <fmod/fmod_event.h>
#include <string>

// Filled in elsewhere. Every event function here checks eventSystem and does nothing without it.
SoundSystemHandles soundSystemHandles;

namespace
{
class FmodSoundEvent final : public SoundEvent
{
public:
  FMOD::Event *event = nullptr;
  bool playing = false;

  // The callback is cleared before stopping, so onEnd never runs with a pointer to an object being
  // destroyed.
  ~FmodSoundEvent() override
  {
    if (event)
    {
      event->setCallback(nullptr, nullptr);
      event->stop(true);
    }
  }
  bool isValid() const override { return event != nullptr; }
  bool isPlaying() const override
  {
    FMOD_EVENT_STATE st = 0;
    return event && event->getState(&st) == FMOD_OK && (st & FMOD_EVENT_STATE_PLAYING);
  }
  // ud is the this pointer passed in start. Only the finished callback clears playing; other
  // callback types are ignored.
  static FMOD_RESULT onEnd(FMOD::Event *, FMOD_EVENT_CALLBACKTYPE type, void *, void *, void *ud)
  {
    if (type == FMOD_EVENT_CALLBACKTYPE_EVENTFINISHED)
      static_cast<FmodSoundEvent *>(ud)->playing = false;
    return FMOD_OK;
  }
  void start() override
  {
    if (!event)
      return;
    event->setCallback(&FmodSoundEvent::onEnd, this);
    // playing records only whether the start call succeeded; onEnd clears it later.
    playing = event->start() == FMOD_OK;
  }
  void set3DAttributes(const Point3 &p) override
  {
    if (!event)
      return;
    FMOD_VECTOR pos = {p.x, p.y, p.z};
    event->set3DAttributes(&pos, nullptr, nullptr);
  }
};

class FmodGameSound final : public GameSoundSystem
{
public:
  bool hasEventSystem() override { return soundSystemHandles.eventSystem != nullptr; }
  // A name is split at its last slash into group and event: "ambient/wind" looks up event "wind"
  // in group "ambient", while "wind" is looked up whole. The object is returned even when the
  // lookup fails, so callers check isValid.
  SoundEvent *createEvent(const char *name) override
  {
    FMOD::EventSystem *es = soundSystemHandles.eventSystem;
    if (!es)
      return nullptr;
    auto *ev = new FmodSoundEvent;
    std::string s(name ? name : "");
    size_t slash = s.rfind('/');
    if (slash == std::string::npos)
      es->getEvent(s.c_str(), FMOD_EVENT_DEFAULT, &ev->event);
    else
    {
      FMOD::EventGroup *g = nullptr;
      if (es->getGroup(s.substr(0, slash).c_str(), true, &g) == FMOD_OK && g)
        g->getEvent(s.c_str() + slash + 1, FMOD_EVENT_DEFAULT, &ev->event);
    }
    return ev;
  }
};

FmodGameSound default_sound;
GameSoundSystem *cur_sound = &default_sound;
} // namespace

GameSoundSystem &game_sound_system() { return *cur_sound; }

// Passing null restores the built-in system. The previous system is returned, or null if it was
// the built-in one, so callers can restore what they replaced.
GameSoundSystem *set_game_sound_system(GameSoundSystem *s)
{
  GameSoundSystem *prev = cur_sound;
  cur_sound = s ? s : &default_sound;
  return prev == &default_sound ? nullptr : prev;
}
