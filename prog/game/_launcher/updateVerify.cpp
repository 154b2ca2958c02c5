// Update verification: the signed SHA256SUMS of a server folder and the files it names.
#include "updateVerify.h"
#include "ftpClient.h"
#include <util/ost_string.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

static bool verify_init()
{
  // sodium_init runs once, on the first call from any thread; its result 1 (already initialised)
  // also counts as success, and a failure is kept for every later call.
  static bool ok = sodium_init() >= 0;
  return ok;
}

static bool parse_hex(const char *p, size_t digits, uint8_t *out)
{
  // digits must be even, and each pair becomes one byte with the high digit first, so 64 digits
  // fill 32 bytes; a bad pair returns false with out partly written.
  for (size_t i = 0; i < digits; i += 2)
  {
    if (!isxdigit((unsigned char)p[i]) || !isxdigit((unsigned char)p[i + 1]))
      return false;
    out[i / 2] = uint8_t(hex_digit(p[i]) << 4 | hex_digit(p[i + 1]));
  }
  return true;
}

// "# serial N": the decimal serial, 1 to 2^63.
static bool parse_serial_line(const char *line, size_t len, uint64_t &serial)
{
  static const char PREFIX[] = "# serial ";
  const size_t prefix = sizeof(PREFIX) - 1;
  // The prefix is 9 characters, followed by 1 to 19 digits: 2^63 = 9223372036854775808 has 19
  // digits, and no 19-digit number overflows uint64_t, so n can't wrap before the range check.
  if (len <= prefix || len > prefix + 19 || memcmp(line, PREFIX, prefix) != 0)
    return false;
  uint64_t n = 0;
  for (size_t i = prefix; i < len; i++)
  {
    if (line[i] < '0' || line[i] > '9')
      return false;
    n = n * 10 + uint64_t(line[i] - '0');
  }
  // 0 is kept to mean that no serial line was found.
  if (n == 0 || n > (uint64_t(1) << 63))
    return false;
  serial = n;
  return true;
}

// On false, *serial stays 0 and entries may keep the lines parsed before the failing one.
bool parse_sha256sums(const char *text, size_t len, std::vector<Sha256SumsEntry> &entries, uint64_t *serial)
{
  entries.clear();
  uint64_t found = 0;
  if (serial)
    *serial = 0;
  if (len > (1u << 20))
    return false;
  size_t pos = 0;
  while (pos < len)
  {
    const char *nl = (const char *)memchr(text + pos, '\n', len - pos);
    size_t end = nl ? size_t(nl - text) : len;
    size_t line_len = end - pos;
    const char *line = text + pos;
    // Skips the LF; a last line without one sets pos to len + 1, which ends the loop.
    pos = end + 1;
    if (line_len && line[line_len - 1] == '\r')
      line_len--;
    if (!line_len)
      continue;
    if (line[0] == '#')
    {
      // A second serial line, or any other line starting with '#', rejects the whole file.
      if (found || !parse_serial_line(line, line_len, found))
        return false;
      continue;
    }
    // 64 hex digits, a space, ' ' or '*' as sha256sum's mode mark, and at least one name character
    // make the minimum of 67.
    if (line_len < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
      return false;
    Sha256SumsEntry e;
    if (!parse_hex(line, 64, e.hash))
      return false;
    const char *name = line + 66;
    size_t name_len = line_len - 66;
    if (!ftp_name_is_safe(name, name_len))
      return false;
    e.name.assign(name, name_len);
    // Names must be unique so that a lookup by name finds one hash; the 10,000 cap also bounds
    // this linear search for duplicates.
    for (const Sha256SumsEntry &other : entries)
      if (other.name == e.name)
        return false;
    if (entries.size() >= 10000)
      return false;
    entries.push_back(std::move(e));
  }
  if (serial)
    *serial = found;
  return true;
}

bool parse_update_public_key(const char *hex, uint8_t key[32])
{
  return hex && strlen(hex) == 64 && parse_hex(hex, 64, key);
}

bool update_signature_valid(const uint8_t key[32], const std::string &text, const std::string &signature)
{
  // An Ed25519 detached signature is exactly crypto_sign_BYTES (64) bytes, so any other length
  // fails before verifying.
  if (!verify_init() || signature.size() != crypto_sign_BYTES)
    return false;
  return crypto_sign_verify_detached((const unsigned char *)signature.data(), (const unsigned char *)text.data(),
           text.size(), key) == 0;
}

// OpenSSL's SHA-256 (the library libcurl brings) runs several times faster than libsodium's on
// processors with hashing instructions, and the launcher hashes every download on its one processor.
bool sha256_of_file(const char *path, uint8_t hash[32])
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  static constexpr size_t CHUNK = 1 << 16;
  std::vector<unsigned char> buf(CHUNK);
  size_t n;
  while (ok && (n = fread(buf.data(), 1, CHUNK, f)) > 0)
    ok = EVP_DigestUpdate(ctx, buf.data(), n) == 1;
  // fread returns 0 both at end of file and on error, so ferror tells a failed read from a
  // finished file.
  ok = ok && !ferror(f);
  unsigned int len = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, hash, &len) == 1 && len == 32;
  EVP_MD_CTX_free(ctx);
  fclose(f);
  return ok;
}

// The whole small file; false when it is missing or over the limit.
static bool read_small_file(const char *path, std::string &out, size_t limit)
{
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  out.clear();
  char buf[4096];
  size_t n;
  // Reading stops once the text exceeds limit, so at most limit + 4096 bytes are read; a file of
  // exactly limit bytes passes.
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0 && out.size() <= limit)
    out.append(buf, n);
  bool ok = !ferror(f) && out.size() <= limit;
  fclose(f);
  return ok;
}

bool VerifiedSums::load(const char *public_key_hex, const char *sums_path, const char *sig_path, std::string &cause)
{
  // State is reset first, so after any failure loaded is false and check refuses every name.
  loaded = false;
  entries.clear();
  signedSerial = 0;
  uint8_t key[32];
  if (!parse_update_public_key(public_key_hex, key))
  {
    cause = "no valid public key in the setting updater/publicKey";
    return false;
  }
  std::string sums, sig;
  if (!read_small_file(sums_path, sums, 1u << 20))
  {
    cause = "no SHA256SUMS";
    return false;
  }
  if (!read_small_file(sig_path, sig, 4096))
  {
    cause = "no SHA256SUMS.sig";
    return false;
  }
  // The signature covers the raw bytes and is checked before parsing, so the parser only ever sees
  // signed text.
  if (!update_signature_valid(key, sums, sig))
  {
    cause = "the signature of SHA256SUMS does not verify";
    return false;
  }
  if (!parse_sha256sums(sums.data(), sums.size(), entries, &signedSerial))
  {
    cause = "SHA256SUMS is malformed";
    return false;
  }
  loaded = true;
  return true;
}

bool VerifiedSums::lists(const char *name) const
{
  for (const Sha256SumsEntry &e : entries)
    if (e.name == name)
      return true;
  return false;
}

bool VerifiedSums::check(const char *name, const char *path, std::string &cause) const
{
  if (!loaded)
  {
    cause = "SHA256SUMS not verified";
    return false;
  }
  for (const Sha256SumsEntry &e : entries)
    if (e.name == name)
    {
      uint8_t h[32];
      if (!sha256_of_file(path, h))
      {
        cause = std::string("can't read ") + path;
        return false;
      }
      // sodium_memcmp takes the same time wherever the bytes differ.
      if (sodium_memcmp(h, e.hash, 32) != 0)
      {
        cause = std::string("the SHA-256 of ") + name + " differs from SHA256SUMS";
        return false;
      }
      return true;
    }
  cause = std::string(name) + " is not named in SHA256SUMS";
  return false;
}
