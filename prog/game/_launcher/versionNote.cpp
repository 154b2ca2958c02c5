// The program version record: finding the "Ostrel" note in an ELF image.
#include "versionNote.h"
#include <elf.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <vector>

static bool note_range_ok(uint64_t offset, uint64_t length, size_t size)
{
  // Testing offset <= size first and then length <= size - offset keeps a huge offset plus length
  // from wrapping around and passing.
  return offset <= size && length <= size - offset;
}

static uint32_t note_u32(const uint8_t *p)
{
  uint32_t v;
  // memcpy reads from a possibly unaligned spot, in host byte order.
  memcpy(&v, p, 4);
  return v;
}

// Walks one note section's bytes.
static bool find_in_notes(const uint8_t *p, size_t len, uint16_t version[4])
{
  size_t pos = 0;
  while (len - pos >= 12)
  {
    uint32_t namesz = note_u32(p + pos), descsz = note_u32(p + pos + 4), type = note_u32(p + pos + 8);
    // Name and descriptor are each padded to a multiple of 4, in 64 bits so that 0xFFFFFFFF can't
    // wrap; the wanted note is 12 + 8 + 16 = 36 bytes, since namesz 7 pads to 8.
    size_t name_pad = (uint64_t(namesz) + 3) & ~uint64_t(3), desc_pad = (uint64_t(descsz) + 3) & ~uint64_t(3);
    pos += 12;
    if (name_pad > len - pos)
      return false;
    const uint8_t *name = p + pos;
    pos += name_pad;
    if (desc_pad > len - pos)
      return false;
    const uint8_t *desc = p + pos;
    pos += desc_pad;
    // namesz 7 counts the terminating zero, so memcmp checks it too; the 16-byte descriptor holds
    // four 32-bit parts, each cut to 16 bits.
    if (type == 1 && namesz == 7 && memcmp(name, "Ostrel", 7) == 0 && descsz == 16)
    {
      for (int i = 0; i < 4; i++)
        version[i] = uint16_t(note_u32(desc + 4 * i));
      return true;
    }
  }
  return false;
}

bool read_version_note(const uint8_t *image, size_t size, uint16_t version[4])
{
  if (size < sizeof(Elf64_Ehdr) || memcmp(image, ELFMAG, SELFMAG) != 0 || image[EI_CLASS] != ELFCLASS64 ||
      image[EI_DATA] != ELFDATA2LSB)
    return false;
  Elf64_Ehdr eh;
  memcpy(&eh, image, sizeof(eh));
  // Section headers must be 64 bytes each, and the whole table must lie inside the image before
  // any header is copied out.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || !note_range_ok(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), size))
    return false;
  for (unsigned i = 0; i < eh.e_shnum; i++)
  {
    Elf64_Shdr sh;
    memcpy(&sh, image + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(sh));
    if (sh.sh_type != SHT_NOTE || !note_range_ok(sh.sh_offset, sh.sh_size, size))
      continue;
    if (find_in_notes(image + sh.sh_offset, (size_t)sh.sh_size, version))
      return true;
  }
  return false;
}

bool read_program_version(const char *path, uint16_t version[4])
{
  FILE *f = path ? fopen(path, "rb") : nullptr;
  if (!f)
    return false;
  struct stat st;
  bool ok = false;
  // Only regular files from 1 byte up to 256 MiB are read whole into memory.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= (256 << 20))
  {
    std::vector<uint8_t> image((size_t)st.st_size);
    if (fread(image.data(), 1, image.size(), f) == image.size())
      ok = read_version_note(image.data(), image.size(), version);
  }
  fclose(f);
  return ok;
}
