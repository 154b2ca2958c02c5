#pragma once
#include <stdint.h>
#include <string>
#include <vector>

class DataBlock;

// Event projects are binary settings files (the engine's "blk 1.1" form). Schema, every key
// optional unless marked required (in the text form a value ends at ';' or the line's end, so a
// block closed on the same line needs one: `sound{ wave:t="a.wav"; loop:b=yes; }`):
//
//   name:t                      project name (default: the file name without extension)
//   category {                  nested categories; top-level ones sit under "master"
//     name:t                    required, no '/'; "master" at the top level is the master itself
//     volume:r=1                0 to 1, the category's starting volume
//     category { ... }
//   }
//   group {                     nested groups
//     name:t                    required, unique among its siblings, no '/'
//     group { ... }
//     event {
//       name:t                  required, unique in the group
//       category:t="master"     category path ("FX", "FX/guns"); unknown fails the load
//       volume:r=1              0 to 1
//       mode3d:b=no             3D: distance attenuation and panning from the listener
//       minDistance:r=1         gain 1 within, min / d beyond
//       maxDistance:r=10000     attenuation held beyond (at least minDistance)
//       reverbSend:r=1          0 to 1, level sent to the global reverb
//       maxInstances:i=1        1 to 256
//       maxPlayback:t="steal_oldest"   or "fail" (the request answers 10) when all are in use
//       fadeOut:r=0             seconds of fade on a non-immediate stop
//       parameter {             up to 64
//         name:t                required, unique in the event
//         min:r=0  max:r=1      range (max at least min)
//         volumeAtMin:r=1  volumeAtMax:r=1   gain curve ends, 0 to 1 (linear between)
//         sustain:b=no          keyOff lets the event's looping sounds play out
//       }
//       sound {                 up to 64, played together
//         wave:t | stream:t     exactly one: a WAV or Ogg file loaded whole, or an Ogg stream
//         loop:b=no
//         volume:r=1            0 to 1
//         sync { name:t  sample:i }   sync points (waves only), in source frames within the wave
//       }
//     }
//   }
//   reverb {                    reverb presets
//     name:t                    required
//     Room:i=-1000 RoomHF:i=-100 Reflections:i=-2602 ReflectionsDelay:r=0.007 Reverb:i=200
//     ReverbDelay:r=0.011 DecayTime:r=1.49 HFReference:r=5000 Diffusion:r=100 Density:r=100
//   }

// Binary image of a project described in settings text; false with the reason when the text does
// not parse or breaks the schema above (the reader's own checks decide the rest).
bool build_sound_project(const char *text, std::vector<uint8_t> &image, std::string *error = nullptr);
bool write_sound_project(const char *text, const char *file, std::string *error = nullptr);
