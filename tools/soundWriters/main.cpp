// snd_write project <text file> <out file>
// snd_write game <media folder>  the game's "sounds.fev" and its waves (the game folder's "sounds")
// snd_write wave <out.wav|out.ogg> kind=dc|sine|impulse|silence [rate=48000] [channels=1] [frames=4800]
//   [amp=0.5] [freq=1000] [at=0] [pcm16|pcm8|pcm24] [decay=0] [marker=<sample>:<name>]...
#include "gameSounds.h"
#include "projectWrite.h"
#include "waveWrite.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int usage()
{
  // Exit status 2 marks a usage error, kept apart from the status 1 that the branches below return
  // when reading or writing fails.
  fprintf(stderr, "usage: snd_write project <text> <out> | snd_write game <dir> | snd_write wave <out.wav|out.ogg> kind=... [key=value]...\n");
  return 2;
}

int main(int argc, char **argv)
{
  // The game branch takes exactly one folder; write_game_sound_files fills err with the reason it
  // gives up.
  if (argc == 3 && !strcmp(argv[1], "game"))
  {
    std::string err;
    if (!write_game_sound_files(argv[2], &err))
      return fprintf(stderr, "%s\n", err.c_str()), 1;
    return 0;
  }
  // Arguments past the output file are accepted and ignored here.
  if (argc >= 4 && !strcmp(argv[1], "project"))
  {
    FILE *f = fopen(argv[2], "rb");
    if (!f)
      return fprintf(stderr, "cannot read %s\n", argv[2]), 1;
    std::string text;
    char buf[4096];
    size_t n;
    // The text file is read whole in 4096-byte pieces, so its size is not bounded by buf; the
    // project writer then parses the joined string.
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      text.append(buf, n);
    fclose(f);
    std::string err;
    if (!write_sound_project(text.c_str(), argv[3], &err))
      return fprintf(stderr, "%s\n", err.c_str()), 1;
    return 0;
  }
  if (argc >= 4 && !strcmp(argv[1], "wave"))
  {
    WaveSpec s;
    for (int i = 3; i < argc; i++)
    {
      const char *a = argv[i];
      if (!strncmp(a, "kind=", 5))
      {
        const char *k = a + 5;
        // An unrecognised kind name falls back to DC rather than failing, so "kind=sinus" yields a
        // constant signal.
        s.kind = !strcmp(k, "sine") ? WaveSpec::SINE : !strcmp(k, "impulse") ? WaveSpec::IMPULSE
               : !strcmp(k, "silence") ? WaveSpec::SILENCE : WaveSpec::DC;
      }
      else if (!strncmp(a, "rate=", 5))
        s.rate = atoi(a + 5);
      else if (!strncmp(a, "channels=", 9))
        s.channels = atoi(a + 9);
      else if (!strncmp(a, "frames=", 7))
        s.frames = uint32_t(strtoul(a + 7, nullptr, 10));
      else if (!strncmp(a, "amp=", 4))
        s.amplitude = float(atof(a + 4));
      else if (!strncmp(a, "freq=", 5))
        s.frequency = float(atof(a + 5));
      else if (!strncmp(a, "at=", 3))
        s.impulseAt = uint32_t(strtoul(a + 3, nullptr, 10));
      else if (!strcmp(a, "pcm16"))
        s.format = WaveSpec::PCM16;
      else if (!strcmp(a, "pcm8"))
        s.format = WaveSpec::PCM8;
      else if (!strcmp(a, "pcm24"))
        s.format = WaveSpec::PCM24;
      else if (!strncmp(a, "decay=", 6))
        s.decay = float(atof(a + 6));
      else if (!strncmp(a, "marker=", 7) && strchr(a + 7, ':'))
        s.markers.push_back({uint32_t(strtoul(a + 7, nullptr, 10)), strchr(a + 7, ':') + 1});
      else
        return usage();
    }
    // Rate and channels are the only values checked; frames, amplitude and the rest pass as
    // parsed, with atoi and atof giving 0 for text that is not a number.
    if (s.rate < 8000 || s.rate > 192000 || s.channels < 1 || s.channels > 2)
      return usage();
    size_t len = strlen(argv[2]);
    // Only a name ending in .ogg picks Vorbis; any other name gets a WAV image, and the sample
    // format and markers shape only that WAV.
    bool ogg = len > 4 && !strcmp(argv[2] + len - 4, ".ogg");
    std::vector<uint8_t> bytes = ogg ? build_ogg(s) : build_wav(s);
    // An empty image, which build_ogg returns when the encoder refuses the rate or channels, is
    // reported as a write failure too.
    if (bytes.empty() || !write_file_bytes(argv[2], bytes))
      return fprintf(stderr, "cannot write %s\n", argv[2]), 1;
    return 0;
  }
  return usage();
}
