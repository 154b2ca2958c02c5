#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Signing of an update server folder: "SHA256SUMS" in sha256sum's format (hash, two blanks,
// name, one line per file, names sorted) after a first line "# serial N" (a comment to
// sha256sum), and "SHA256SUMS.sig", the 64-byte detached Ed25519 signature of that file. The
// launcher installs a folder's files only when its serial is above the installed one's. Keys come
// from a 32-byte seed, written as 64 hex digits.

struct UpdateSigningKey
{
  uint8_t seed[32];
  uint8_t publicKey[32];
  uint8_t secretKey[64];
};

// A key pair from the seed; a null seed makes a random one.
UpdateSigningKey update_key_from_seed(const uint8_t *seed);
bool update_key_from_hex(const char *seed_hex, UpdateSigningKey &key);
std::string update_hex(const uint8_t *bytes, size_t n);

// The sums text of the named files of the folder (every regular file but the two signature
// files when the list is empty), in name order. False when a file cannot be read.
bool update_sums_text(const std::string &folder, std::vector<std::string> names, std::string &text);
// The detached signature of the bytes.
std::string update_signature(const UpdateSigningKey &key, const std::string &bytes);
// Writes "SHA256SUMS" and "SHA256SUMS.sig" into the folder. Serial 0 takes the next one: above
// the folder's previous serial and at least the current time in seconds.
bool sign_update_folder(const std::string &folder, const UpdateSigningKey &key,
  const std::vector<std::string> &names = {}, uint64_t serial = 0);
// The serial of a sums text, 0 when it has none.
uint64_t update_sums_serial(const std::string &text);
