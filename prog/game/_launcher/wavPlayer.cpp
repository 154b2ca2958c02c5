// The WAV sound player: the sound records by path, the header check, the script functions, and
// the player thread that re-queues looping buffers and releases finished ones.
#include "wavPlayer.h"
#include "dynMap.h"
#include "fileManager.h"
#include "launcherLog.h"
#include "launcherUtils.h"
#include <string.h>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Must be set before playSound. While it is null, every playSound call logs that the file cannot
// be found.
FileManager *wav_data_pack = nullptr;

namespace
{
struct WaveOutData
{
  // A record is kept even without a device, so later plays of that path do nothing and do not try
  // to open a device again.
  void *device; // null when no device could be opened
  WaveHeader *header;
};

// The records and every call into the output, from the script and the player thread.
std::recursive_mutex sounds_lock;
DynMap<String, WaveOutData, PathCompare> sounds;
WaveOutput *output_override = nullptr;

// Played-out buffers reported by the devices. Always the innermost lock: a device reports while
// holding its own.
std::mutex notice_lock;
std::condition_variable notice_wake;
std::vector<std::pair<void *, WaveHeader *>> notices;
bool player_stopping = false;
std::thread player;

// Every call into the output goes through here, so an override set by the tests replaces SDL for
// all records.
WaveOutput &output() { return output_override ? *output_override : sdl_wave_output(); }

uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before the shift by 24, which keeps a byte of 0x80 or above from
// overflowing int.
uint32_t get32(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// A linear scan over all records; notices whose device and header pair no longer match a record
// are skipped.
bool is_open_record(void *device, WaveHeader *header)
{
  for (int i = 0; i < sounds.size(); i++)
    if (sounds.record(i).value.device == device && sounds.record(i).value.header == header)
      return true;
  return false;
}

void player_loop()
{
  std::unique_lock<std::mutex> wait(notice_lock);
  for (;;)
  {
    notice_wake.wait(wait, [] { return player_stopping || !notices.empty(); });
    if (player_stopping)
      return;
    // notice_lock is released before sounds_lock is taken and re-taken inside only briefly. This
    // keeps notice_lock innermost; holding it while waiting for sounds_lock would invert the order
    // that playSound and stopSound use.
    wait.unlock();
    {
      // Notices are taken under the records' lock, so a device closed meanwhile has had its
      // notices dropped and none of these names a record that is gone.
      std::lock_guard<std::recursive_mutex> guard(sounds_lock);
      std::vector<std::pair<void *, WaveHeader *>> batch;
      {
        std::lock_guard<std::mutex> g(notice_lock);
        batch.swap(notices);
      }
      for (auto &n : batch)
      {
        if (!is_open_record(n.first, n.second))
          continue;
        // A looping buffer (user 1) is written again. A one-shot buffer is unprepared, which
        // succeeds because the device cleared queued before reporting.
        if (n.second->user == 1)
          output().write(n.first, n.second);
        else
          output().unprepare(n.first, n.second);
      }
    }
    wait.lock();
  }
}

void start_player()
{
  if (player.joinable())
    return;
  // Cleared on each start, so a thread started after closeAll does not exit at once.
  player_stopping = false;
  player = std::thread(player_loop);
}

// A null device drops every notice. The reverse walk lets an erase leave the entries still to be
// visited in place.
void drop_notices(void *device)
{
  std::lock_guard<std::mutex> g(notice_lock);
  for (size_t i = notices.size(); i-- > 0;)
    if (!device || notices[i].first == device)
      notices.erase(notices.begin() + (ptrdiff_t)i);
}

// reset comes first because it clears queued, without which unprepare keeps the buffer prepared.
// The notices go last, so a report that arrives before close cannot reach the player.
void release(WaveOutData &rec)
{
  if (rec.device)
  {
    output().reset(rec.device);
    output().unprepare(rec.device, rec.header);
    output().close(rec.device);
    drop_notices(rec.device);
  }
  delete rec.header;
  rec.header = nullptr;
}
} // namespace

// The header is read at fixed offsets, and the first failing check gives the reason. data_length
// is rounded down to whole blocks: 16-bit stereo has blockAlign 4, so a 1047-byte file gives 1003
// sample bytes and length 1000.
bool read_wave_header(const uint8_t *file, uint32_t size, WaveFormat &format, uint32_t &data_length, const char **reason)
{
  const char *why = nullptr;
  if (!file || size < 44)
    why = "too short";
  else
  {
    format.formatTag = get16(file + 20);
    format.channels = get16(file + 22);
    format.samplesPerSec = get32(file + 24);
    format.avgBytesPerSec = get32(file + 28);
    format.blockAlign = get16(file + 32);
    format.bitsPerSample = get16(file + 34);
    uint16_t bits = format.bitsPerSample;
    if (format.formatTag != 1)
      why = "not PCM";
    else if (format.channels < 1 || format.channels > 8)
      why = "bad channel count";
    else if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
      why = "bad sample size";
    else if (format.samplesPerSec < 1 || format.samplesPerSec > 384000)
      why = "bad sample rate";
    else if (format.blockAlign != format.channels * (bits / 8))
      why = "bad block alignment";
    else
      data_length = (size - 44) / format.blockAlign * format.blockAlign;
  }
  if (reason)
    *reason = why;
  return !why;
}

// Runs on the device's thread and touches only the notice list, so it takes no lock of the
// records.
void wave_buffer_done(void *device, WaveHeader *header)
{
  std::lock_guard<std::mutex> g(notice_lock);
  notices.push_back({device, header});
  notice_wake.notify_one();
}

void set_wave_output(WaveOutput *o) { output_override = o; }

void playSound(const char *path, bool loop)
{
  MemGeneralLoadCB *file = wav_data_pack ? wav_data_pack->getFile(path) : nullptr;
  if (!file)
  {
    launcher_log("Couldn't find sound file \"%s\"", path);
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(sounds_lock);
  // A path is set up once; later calls reuse the record and keep the loop flag given the first
  // time.
  WaveOutData *rec = sounds.find(path);
  if (!rec)
  {
    WaveFormat format;
    uint32_t length = 0;
    const char *reason = nullptr;
    if (!read_wave_header(file->data(), (uint32_t)file->size(), format, length, &reason))
    {
      launcher_log("Sound file \"%s\" can't be played: %s", path, reason);
      return;
    }
    // The buffer points into the pack's file data, just past the 44-byte header.
    WaveOutData data = {nullptr, new WaveHeader{file->data() + 44, length, loop ? 1u : 0u, false, false}};
    unsigned devices = output().deviceCount();
    // open takes no device index, so this retries the same request up to deviceCount times until
    // one succeeds.
    for (unsigned i = 0; i < devices && !data.device; i++)
      data.device = output().open(format);
    sounds.insert(String(path), data);
    // Looked up again because insert stores a copy of data, and rec must point at the stored
    // record.
    rec = sounds.find(path);
    if (data.device)
      start_player();
  }
  // Replaying a sound whose buffer is still queued does nothing, since write refuses it.
  if (rec->device && output().prepare(rec->device, rec->header))
    output().write(rec->device, rec->header);
}

void stopSound(const char *path)
{
  std::lock_guard<std::recursive_mutex> guard(sounds_lock);
  int i = sounds.findIndex(path);
  if (i < 0)
    return;
  release(sounds.record(i).value);
  sounds.removeAt(i);
}

bool sound_is_queued(const char *path)
{
  std::lock_guard<std::recursive_mutex> guard(sounds_lock);
  WaveOutData *rec = sounds.find(path);
  // queued is atomic because the device's thread clears it.
  return rec && rec->header->queued;
}

void WavPlayer::pauseAll()
{
  std::lock_guard<std::recursive_mutex> guard(sounds_lock);
  for (int i = 0; i < sounds.size(); i++)
    if (void *device = sounds.record(i).value.device)
      output().pause(device);
}

void WavPlayer::resumeAll()
{
  std::lock_guard<std::recursive_mutex> guard(sounds_lock);
  for (int i = 0; i < sounds.size(); i++)
    if (void *device = sounds.record(i).value.device)
      output().restart(device);
}

void WavPlayer::closeAll()
{
  {
    std::lock_guard<std::recursive_mutex> guard(sounds_lock);
    for (int i = 0; i < sounds.size(); i++)
      release(sounds.record(i).value);
    sounds.clear();
    drop_notices(nullptr);
  }
  // The thread is stopped outside sounds_lock, because the player may be waiting for that lock;
  // joining while holding it would never return.
  if (player.joinable())
  {
    {
      std::lock_guard<std::mutex> g(notice_lock);
      // Set under notice_lock so the player's wait predicate cannot miss it between its check and
      // its sleep.
      player_stopping = true;
      notice_wake.notify_one();
    }
    player.join();
  }
}
