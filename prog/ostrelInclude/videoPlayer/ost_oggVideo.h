#pragma once
#include <stdint.h>

class BaseTexture;
typedef int TextureId;

// Plays the Theora video stream of an Ogg file into textures on the calling thread: reads
// in two alternating halves through an asynchronous read slot, decodes inside the budget
// the caller grants, keeps decoded frames in a ring of up to 32 slots and copies the frame due
// now into one of two display textures. The ring's textures are made as frames reach them; a
// large picture gets fewer slots, and one whose frame buffers would pass the cap (two of the
// card's largest textures, at most 128 MB) is refused with a report on stderr.
class IGenVideoPlayer
{
public:
  virtual void start(int start_msec) = 0;
  virtual void stop(bool reset) = 0;
  virtual ~IGenVideoPlayer() = default;
  virtual void setLoop(bool loop) = 0;
  virtual void rewind() = 0;
  virtual bool isFinished() = 0;
  virtual void advance(int budget_usec) = 0;
  virtual BaseTexture *getFrame(TextureId &out_id) = 0;
  virtual bool getFrameYUV(TextureId &y_id, TextureId &u_id, TextureId &v_id) = 0;
  virtual void onSizeChanged(int, int) {}
  virtual void getFrameSize(int &w, int &h) = 0;
  virtual int getPlayTime() = 0;
};

// Clock of the players: a counter and the microseconds since one of its values. Null
// members keep the performance counter.
struct OggVideoClock
{
  int64_t (*counter)();
  int64_t (*usecSince)(int64_t count);
};
void set_ogg_video_clock(const OggVideoClock *clock);

// Opens the file; a player that cannot open it, or finds no Theora stream, plays nothing.
// yuv_mode false keeps RGB textures (converted on the CPU) from the start.
IGenVideoPlayer *create_ogg_video_player(const char *file_name, bool yuv_mode = true);

// Writes BGR0 pixels for width rounded up to 16 and height rounded up to 2 (two rows and 8
// pixels a step, 16-bit saturating arithmetic); with flip the first row written is the last.
void convert_yuv420_to_rgb32(uint8_t *dst, int dst_pitch, const uint8_t *y, const uint8_t *u, const uint8_t *v,
  int y_stride, int uv_stride, int width, int height, bool flip);
// The same formula a pixel at a time (reference of tests and benchmarks).
void convert_yuv420_to_rgb32_ref(uint8_t *dst, int dst_pitch, const uint8_t *y, const uint8_t *u,
  const uint8_t *v, int y_stride, int uv_stride, int width, int height);
