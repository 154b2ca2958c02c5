#pragma once
// The sound functions, constants and classes of scripts, bound into the current machine's root
// table: the sound_system_* functions, play_sound, the FMOD_DSP_TYPE_* constants and the classes
// SoundEventInfo and SoundEvent. Scripts may define fmod_on_waveform_sync, _start and _end (a
// string and an integer) to hear the markers of instances whose record asked for callbacks.
void register_sound_system_script_api();
