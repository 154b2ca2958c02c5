// Update signing over libsodium: SHA-256 sums of a folder and their Ed25519 signature.
#include "updateSigner.h"
#include <sodium.h>
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <algorithm>

static void signer_init()
{
  // The function-local static runs sodium_init once, on the first call to any function here,
  // before any libsodium function is used.
  static bool done = sodium_init() >= 0;
  (void)done;
}

UpdateSigningKey update_key_from_seed(const uint8_t *seed)
{
  signer_init();
  UpdateSigningKey key;
  if (seed)
    memcpy(key.seed, seed, 32);
  else
    randombytes_buf(key.seed, 32);
  // The public and secret keys come from the seed alone, so the same seed always gives the same
  // pair.
  crypto_sign_seed_keypair(key.publicKey, key.secretKey, key.seed);
  return key;
}

bool update_key_from_hex(const char *seed_hex, UpdateSigningKey &key)
{
  signer_init();
  uint8_t seed[32];
  size_t len = 0;
  // Blanks and line ends are skipped, so a seed file that ends in a newline still parses; anything
  // that does not decode to exactly 32 bytes fails.
  if (sodium_hex2bin(seed, 32, seed_hex, strlen(seed_hex), " \r\n", &len, nullptr) != 0 || len != 32)
    return false;
  key = update_key_from_seed(seed);
  return true;
}

std::string update_hex(const uint8_t *bytes, size_t n)
{
  // Leaves room for the terminating zero that sodium_bin2hex writes, then trims it off.
  std::string s(n * 2 + 1, '\0');
  sodium_bin2hex(s.data(), s.size(), bytes, n);
  s.resize(n * 2);
  return s;
}

static bool signer_hash_file(const std::string &path, uint8_t out[32])
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    crypto_hash_sha256_update(&st, buf, n);
  // A read error fails the whole hash, even though a digest is still produced.
  bool ok = !ferror(f);
  fclose(f);
  crypto_hash_sha256_final(&st, out);
  return ok;
}

bool update_sums_text(const std::string &folder, std::vector<std::string> names, std::string &text)
{
  signer_init();
  if (names.empty())
  {
    DIR *d = opendir(folder.c_str());
    if (!d)
      return false;
    while (dirent *e = readdir(d))
    {
      std::string n = e->d_name;
      struct stat st;
      // The two signature files, and anything lstat does not report as a regular file (links are
      // not followed), are left out of the sums.
      if (n == "SHA256SUMS" || n == "SHA256SUMS.sig" || lstat((folder + "/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        continue;
      names.push_back(n);
    }
    closedir(d);
  }
  // Sorting makes the text independent of directory order and of the order of any given names.
  std::sort(names.begin(), names.end());
  text.clear();
  for (const std::string &n : names)
  {
    uint8_t h[32];
    if (!signer_hash_file(folder + "/" + n, h))
      return false;
    // Same line form as sha256sum: hex digest, two blanks, then the name.
    text += update_hex(h, 32) + "  " + n + "\n";
  }
  return true;
}

std::string update_signature(const UpdateSigningKey &key, const std::string &bytes)
{
  signer_init();
  uint8_t sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, (const unsigned char *)bytes.data(), bytes.size(), key.secretKey);
  return std::string((const char *)sig, sizeof(sig));
}

static bool signer_write(const std::string &path, const std::string &bytes)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

uint64_t update_sums_serial(const std::string &text)
{
  unsigned long long serial = 0;
  // A number comes back only when the text starts with "# serial"; otherwise the result is 0.
  return sscanf(text.c_str(), "# serial %llu", &serial) == 1 ? serial : 0;
}

bool sign_update_folder(const std::string &folder, const UpdateSigningKey &key, const std::vector<std::string> &names,
  uint64_t serial)
{
  std::string sums;
  if (!update_sums_text(folder, names, sums))
    return false;
  if (!serial)
  {
    std::string previous;
    if (FILE *f = fopen((folder + "/SHA256SUMS").c_str(), "rb"))
    {
      char buf[64] = "";
      // Only the first 63 bytes of the old file are read, which is enough for its serial line.
      previous.assign(buf, fread(buf, 1, sizeof(buf) - 1, f));
      fclose(f);
    }
    // The new serial is above the previous one even when re-signing within the same second, and it
    // is at least the current time in seconds.
    serial = std::max<uint64_t>(update_sums_serial(previous) + 1, (uint64_t)time(nullptr));
  }
  std::string text = "# serial " + std::to_string(serial) + "\n" + sums;
  // The signature covers exactly the text written, serial line included.
  return signer_write(folder + "/SHA256SUMS", text) &&
         signer_write(folder + "/SHA256SUMS.sig", update_signature(key, text));
}
