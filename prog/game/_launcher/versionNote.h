#pragma once
#include <stddef.h>
#include <stdint.h>

// The program version record: an ELF note (name "Ostrel", type 1) whose description is four
// 32-bit little-endian words, major, minor, build and revision, as a Windows file version has
// them (each 16 bits wide). OSTREL_VERSION_NOTE puts one into the program that uses it.

struct OstrelVersionNote
{
  uint32_t nameSize, descSize, type;
  char name[8];
  uint32_t version[4];
};

#define OSTREL_VERSION_NOTE(major, minor, build, revision)                                 \
  extern const OstrelVersionNote ostrel_version_note;                                      \
  __attribute__((section(".note.ostrel.version"), aligned(4), used)) const OstrelVersionNote \
    ostrel_version_note = {7, 16, 1, "Ostrel", {major, minor, build, revision}}

// The version of a 64-bit little-endian ELF image in memory: the first such note of its note
// sections. False for anything else; every offset and size is checked against the image.
bool read_version_note(const uint8_t *image, size_t size, uint16_t version[4]);
// The same for a program file (at most 256 MB are read).
bool read_program_version(const char *path, uint16_t version[4]);
