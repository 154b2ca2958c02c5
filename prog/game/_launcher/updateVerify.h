#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

// Verification of what the updater installs or runs. A server folder holds "SHA256SUMS" in
// sha256sum's format and "SHA256SUMS.sig", the detached Ed25519 signature of it by the
// publisher, whose public key the launcher's settings hold (updater/publicKey, 64 hex digits).
// The sums carry the folder's serial ("# serial N"), which grows with each signing: what is
// installed from a folder keeps it, and a serial not above it is a replay, refused.
// Hashes and signatures come from libsodium.

struct Sha256SumsEntry
{
  std::string name;
  uint8_t hash[32];
};

// Lines "<64 hex digits><blank><blank or '*'><name>", LF or CRLF ended (the last may lack its
// break), and at most one "# serial N" (N from 1 to 2^63, into serial; 0 without one); blank lines
// are skipped. False for any other line, a name that is no plain file name, a name listed twice,
// more than 10,000 lines or a text over 1 MB.
bool parse_sha256sums(const char *text, size_t len, std::vector<Sha256SumsEntry> &entries, uint64_t *serial = nullptr);

// The public key from its hex text; false unless it is exactly 32 bytes.
bool parse_update_public_key(const char *hex, uint8_t key[32]);
bool update_signature_valid(const uint8_t key[32], const std::string &text, const std::string &signature);
bool sha256_of_file(const char *path, uint8_t hash[32]);

// The verified sums of one server folder: loaded from the downloaded files, then asked per file.
// Each failure leaves its cause in the text given, for one log line.
class VerifiedSums
{
public:
  // Checks the signature of the sums file with the key, then parses it.
  bool load(const char *public_key_hex, const char *sums_path, const char *sig_path, std::string &cause);
  // The file at path has the hash the sums give for the server name.
  bool check(const char *name, const char *path, std::string &cause) const;
  bool lists(const char *name) const;
  uint64_t serial() const { return signedSerial; }

private:
  std::vector<Sha256SumsEntry> entries;
  uint64_t signedSerial = 0;
  bool loaded = false;
};
