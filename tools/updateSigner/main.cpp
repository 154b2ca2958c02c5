// update_sign: makes a signing key and signs update server folders.
//   update_sign keygen SEED_FILE [SEED_HEX]   writes the seed (random unless given), prints the public key
//   update_sign pubkey SEED_FILE              prints the public key (hex, for updater/publicKey)
//   update_sign sign SEED_FILE FOLDER...      writes SHA256SUMS and SHA256SUMS.sig into each folder, with
//                                             the next serial (the launcher refuses one not above
//                                             what it installed from there)
#include "updateSigner.h"
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <string>

// The key of the seed file; false after a message when it cannot be read.
static bool read_seed(const char *path, UpdateSigningKey &key)
{
  FILE *f = fopen(path, "rb");
  char buf[200] = "";
  size_t n = f ? fread(buf, 1, sizeof(buf) - 1, f) : 0;
  if (f)
    fclose(f);
  buf[n] = 0;
  if (update_key_from_hex(buf, key))
    return true;
  fprintf(stderr, "update_sign: can't read the seed in %s\n", path);
  return false;
}

int main(int argc, char **argv)
{
  if (argc >= 3 && !strcmp(argv[1], "keygen"))
  {
    UpdateSigningKey key;
    if (argc >= 4 ? !update_key_from_hex(argv[3], key) : false)
    {
      fprintf(stderr, "update_sign: the seed must be 64 hex digits\n");
      return 1;
    }
    if (argc < 4)
      key = update_key_from_seed(nullptr);
    FILE *f = fopen(argv[2], "wb");
    if (!f)
    {
      perror(argv[2]);
      return 1;
    }
    fchmod(fileno(f), 0600);
    fprintf(f, "%s\n", update_hex(key.seed, 32).c_str());
    fclose(f);
    printf("%s\n", update_hex(key.publicKey, 32).c_str());
    return 0;
  }
  if (argc >= 3 && !strcmp(argv[1], "pubkey"))
  {
    UpdateSigningKey key;
    if (!read_seed(argv[2], key))
      return 1;
    printf("%s\n", update_hex(key.publicKey, 32).c_str());
    return 0;
  }
  if (argc >= 4 && !strcmp(argv[1], "sign"))
  {
    UpdateSigningKey key;
    if (!read_seed(argv[2], key))
      return 1;
    for (int i = 3; i < argc; i++)
      if (!sign_update_folder(argv[i], key))
      {
        fprintf(stderr, "update_sign: can't sign %s\n", argv[i]);
        return 1;
      }
    return 0;
  }
  fprintf(stderr, "usage: update_sign keygen SEED_FILE [SEED_HEX] | pubkey SEED_FILE | sign SEED_FILE FOLDER...\n");
  return 2;
}
