/*
 * Parses and writes the option suffix after '?' in texture names: A with address-mode letters, Q
 * with up to three quality numbers, N with an anisotropy letter and number, and the flags T, Z, P
 * and X each followed by 0 or 1. Decoding fills the options and returns the base name in a
 * per-thread buffer, or null for any unknown or out-of-range option. Encoding writes a field only
 * when it differs from the value it is checked against, in a form decoding reads back to the same
 * options.
 */
#include <3d/ost_texFactory.h>
#include <ioSys/ost_files.h>
#include <stdio.h>
#include <string.h>

// A letter's position is its mode number, so 'w' is 0 and 'o' is 4.
static const char addr_letters[] = "wmcbo";
static const char aniso_letters[] = "imda";

enum
{
  // Longer base names are cut to this length.
  MAX_BASE_NAME = 259,
  NAME_BUF = 320,
};

static int addr_index(char c)
{
  const char *p = c ? strchr(addr_letters, c) : nullptr;
  return p ? int(p - addr_letters) : -1;
}

// Reads digits up to the first other character; with no digits it gives 0 and leaves p where it
// was.
static int read_number(const char *&p)
{
  int v = 0;
  while (*p >= '0' && *p <= '9')
    v = v * 10 + (*p++ - '0');
  return v;
}

bool validate_texture_name_options(const TextureNameOptions &o)
{
  // Address modes above 4, anisotropy modes above 3 or values above 32, a divide mode with value
  // 0, and flag bits above the low four are all rejected.
  if (o.addrU > 4 || o.addrV > 4 || o.addrW > 4 || o.anisoMode > 3 || o.anisoValue > 32)
    return false;
  if (o.anisoMode == 2 && o.anisoValue == 0)
    return false;
  return (o.flags & ~0xF) == 0;
}

const char *decode_texture_name_options(TextureNameOptions &o, const char *name)
{
  // Per-thread storage: the result stays valid until the next call on the same thread.
  static thread_local char base[NAME_BUF];
  o = TextureNameOptions();
  if (!name)
    return nullptr;
  const char *q = strchr(name, '?');
  // A name without options comes back as itself, uncopied.
  if (!q)
    return name;
  size_t len = q - name;
  if (len > MAX_BASE_NAME)
    len = MAX_BASE_NAME;
  memcpy(base, name, len);
  base[len] = 0;

  const char *p = q + 1;
  while (*p)
  {
    // option letters in either case: stored names are lower case
    char c = *p++;
    if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
    switch (c)
    {
    // One to three letters: "Am" sets U, V and W to 1, while "Awc" gives U 0, V 2 and W copies V.
    case 'A':
    {
      int u = addr_index(*p);
      if (u < 0)
        return nullptr;
      p++;
      o.addrU = u;
      int v = addr_index(*p);
      if (v < 0)
      {
        o.addrV = o.addrW = u;
        break;
      }
      p++;
      o.addrV = v;
      int w = addr_index(*p);
      if (w < 0)
        o.addrW = v;
      else
        o.addrW = w, p++;
      break;
    }
    case 'Q':
      // Only the low four bits of each number are kept.
      o.quality0 = read_number(p) & 15;
      if (*p == '-')
      {
        p++;
        o.quality1 = read_number(p) & 15;
        if (*p == '-')
        {
          p++;
          o.quality2 = read_number(p) & 15;
        }
      }
      break;
    case 'N':
    {
      const char *m = *p ? strchr(aniso_letters, *p) : nullptr;
      if (!m)
        return nullptr;
      p++;
      o.anisoMode = uint8_t(m - aniso_letters);
      int v = read_number(p);
      // Clamped to fit the field; validation later rejects anything above 32.
      o.anisoValue = uint16_t(v > 0xFFFF ? 0xFFFF : v);
      break;
    }
    case 'T':
    case 'Z':
    case 'P':
    case 'X':
    {
      uint16_t bit = c == 'P' ? 1 : c == 'T' ? 2 : c == 'Z' ? 4 : 8;
      if (*p == '1')
        o.flags |= bit;
      else if (*p == '0')
        o.flags &= ~bit;
      else
        return nullptr;
      p++;
      break;
    }
    default: return nullptr;
    }
  }
  if (!validate_texture_name_options(o))
    return nullptr;
  return base;
}

const char *encode_texture_name_options(const TextureNameOptions &o, const char *base_name)
{
  static thread_local char out[NAME_BUF + 64];
  TextureNameOptions def;
  // Options equal to a default-constructed value add no suffix.
  if (memcmp(&o, &def, sizeof(o)) == 0)
    return base_name;
  if (!validate_texture_name_options(o) || !base_name)
    return nullptr;
  // The base name is cut to MAX_BASE_NAME characters before the '?'.
  int n = snprintf(out, sizeof(out), "%.*s?", (int)MAX_BASE_NAME, base_name);
  auto add = [&](const char *fmt, int a = 0, int b = 0) {
    // Once the buffer is full, later parts are dropped instead of written past its end.
    if (n < (int)sizeof(out))
      n += snprintf(out + n, sizeof(out) - n, fmt, a, b);
  };
  if (o.addrU || o.addrV || o.addrW)
  {
    add("A%c", addr_letters[o.addrU]);
    // Mirrors decoding: one letter when all three match, two when V equals W; U 2 with V and W 0
    // gives "Acw".
    if (o.addrU != o.addrV || o.addrU != o.addrW)
      add("%c", addr_letters[o.addrV]);
    if (o.addrV != o.addrW)
      add("%c", addr_letters[o.addrW]);
  }
  if (o.quality0 != 0 || o.quality1 != 1 || o.quality2 != 2)
  {
    add("Q%d", o.quality0);
    // Later quality numbers are written only when they or a following one differ, since decoding
    // reads them left to right.
    if (o.quality1 != 1 || o.quality2 != 2)
      add("-%d", o.quality1);
    if (o.quality2 != 2)
      add("-%d", o.quality2);
  }
  if (o.anisoMode != 1 || o.anisoValue != 1)
    add("N%c%d", aniso_letters[o.anisoMode], o.anisoValue);
  // T and Z are written only when off, P and X only when on.
  if (!(o.flags & TextureNameOptions::FLG_T))
    add("T0");
  if (!(o.flags & TextureNameOptions::FLG_Z))
    add("Z0");
  if (o.flags & TextureNameOptions::FLG_NONPOW2)
    add("P1");
  if (o.flags & TextureNameOptions::FLG_DDSX_ADDR)
    add("X1");
  return out;
}
