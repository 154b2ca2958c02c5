// 32-bit handles of the library objects that scripts hold: kind, generation and table index.
#include <sound/ost_soundSystem.h>
#include <fmod/fmod_event.h>
#include <unordered_map>
#include <vector>

namespace
{
// Maps library object pointers to 32-bit handles for scripts. The top two bits hold the kind, the
// next 12 bits the generation and the low 18 bits the slot index. Example: an event in slot 5 with
// generation 1 gives 0x80040005. Each kind has its own table. handleOf returns the object's
// existing slot or takes a freed or new one. objectOf answers null unless the kind, the index and
// the generation all match, so handles of removed objects name nothing. sound_forget_handles
// empties all three tables.
constexpr uint32_t HANDLE_INDEX_BITS = 18, HANDLE_GEN_BITS = 12;
constexpr uint32_t HANDLE_INDEX_MASK = (1u << HANDLE_INDEX_BITS) - 1, HANDLE_GEN_MASK = (1u << HANDLE_GEN_BITS) - 1;
enum HandleKind : uint32_t
{
  HANDLE_GROUP = 1,
  HANDLE_EVENT = 2,
  HANDLE_DSP = 3,
};

// A slot keeps its object until the object goes; a freed slot's generation moves on, so the old
// handle names nothing. Generations run 1 to 4095, so no handle is 0.
class SoundHandleTable
{
public:
  explicit SoundHandleTable(HandleKind k) : kind(k) {}

  // The same object always gets the same handle until it is removed. Null, or a full table,
  // answers 0.
  uint32_t handleOf(void *obj)
  {
    if (!obj)
      return 0;
    auto it = index.find(obj);
    uint32_t i;
    if (it != index.end())
      i = it->second;
    else
    {
      if (!freeSlots.empty())
      {
        i = freeSlots.back();
        freeSlots.pop_back();
      }
      else
      {
        // Once 2^18 slots exist, no new index fits in 18 bits.
        if (slots.size() > HANDLE_INDEX_MASK)
          return 0;
        i = uint32_t(slots.size());
        slots.push_back(Slot{nullptr, 1});
      }
      slots[i].obj = obj;
      index.emplace(obj, i);
    }
    return (kind << 30) | (slots[i].gen << HANDLE_INDEX_BITS) | i;
  }
  void *objectOf(uint32_t h) const
  {
    uint32_t i = h & HANDLE_INDEX_MASK;
    if ((h >> 30) != kind || i >= slots.size() || slots[i].gen != ((h >> HANDLE_INDEX_BITS) & HANDLE_GEN_MASK))
      return nullptr;
    return slots[i].obj;
  }
  void remove(uint32_t h)
  {
    if (!objectOf(h))
      return;
    uint32_t i = h & HANDLE_INDEX_MASK;
    index.erase(slots[i].obj);
    slots[i].obj = nullptr;
    // 4095 wraps to 1, skipping 0.
    slots[i].gen = slots[i].gen == HANDLE_GEN_MASK ? 1 : slots[i].gen + 1;
    freeSlots.push_back(i);
  }
  void clear()
  {
    for (uint32_t i = 0; i < slots.size(); i++)
      if (slots[i].obj)
        remove((kind << 30) | (slots[i].gen << HANDLE_INDEX_BITS) | i);
  }

private:
  struct Slot
  {
    void *obj;
    uint32_t gen;
  };
  HandleKind kind;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
  std::unordered_map<void *, uint32_t> index;
};

SoundHandleTable group_handles(HANDLE_GROUP), event_handles(HANDLE_EVENT), dsp_handles(HANDLE_DSP);
} // namespace

FMOD::EventGroup *sound_group_of_handle(uint32_t h) { return (FMOD::EventGroup *)group_handles.objectOf(h); }
FMOD::Event *sound_event_of_handle(uint32_t h) { return (FMOD::Event *)event_handles.objectOf(h); }
FMOD::DSP *sound_dsp_of_handle(uint32_t h) { return (FMOD::DSP *)dsp_handles.objectOf(h); }
uint32_t sound_handle_of_group(FMOD::EventGroup *g) { return group_handles.handleOf(g); }
uint32_t sound_handle_of_event(FMOD::Event *e) { return event_handles.handleOf(e); }
uint32_t sound_handle_of_dsp(FMOD::DSP *d) { return dsp_handles.handleOf(d); }
void sound_forget_dsp_handle(uint32_t h) { dsp_handles.remove(h); }

void sound_forget_handles()
{
  group_handles.clear();
  event_handles.clear();
  dsp_handles.clear();
}
