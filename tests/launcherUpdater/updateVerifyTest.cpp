/*
 * Tests the checks that guard signed updates. parse_sha256sums reads sha256sum-style lines (64 hex
 * digits, a blank, then a blank or '*', then a plain name) and an optional "# serial" line.
 * parse_update_public_key takes exactly 64 hex digits. VerifiedSums first loads the sums against a
 * public key and signature, then checks one named file's hash. Each failure leaves a fixed cause
 * string.
 */
#include <launcher/launcherTestUtil.h>
#include <updateSigner.h>
#include <updateVerify.h>
#include <gtest/gtest.h>

// A well-formed hash: 64 hex digits, the length of a SHA-256 written in hex.
static const std::string verify_hash_a(64, 'a');

TEST(UpdateSums, ParsesSha256sumLinesAndRefusesTheRest)
{
  struct Case
  {
    std::string text;
    bool ok;
    // The expected entry count, compared only when the text parses; blank lines and CR LF endings
    // add no entries.
    size_t entries;
  } cases[] = {
    {verify_hash_a + "  setup.exe\n", true, 1},
    {verify_hash_a + " *setup.exe\r\n" + std::string(64, 'B') + "  b.zip", true, 2},
    {"\n\n" + verify_hash_a + "  x\n\n", true, 1},
    {"", true, 0},
    {verify_hash_a + " setup.exe\n", false, 0},                       // one blank
    {std::string(63, 'a') + "  setup.exe\n", false, 0},              // short hash
    {std::string(63, 'a') + "g  setup.exe\n", false, 0},             // not hex
    {verify_hash_a + "  \n", false, 0},                               // no name
    {verify_hash_a + "  ../x\n", false, 0},                           // not a plain name
    {verify_hash_a + "  a/b\n", false, 0},
    {verify_hash_a + "  ..\n", false, 0},
    {verify_hash_a + "  x\n" + verify_hash_a + "  x\n", false, 0},   // listed twice
  };
  for (const Case &c : cases)
  {
    std::vector<Sha256SumsEntry> e;
    // The vector starts empty for each case, so its size is the parsed entry count.
    EXPECT_EQ(parse_sha256sums(c.text.data(), c.text.size(), e), c.ok) << c.text;
    if (c.ok)
    {
      EXPECT_EQ(e.size(), c.entries) << c.text;
    }
  }
  // The signing's serial: one line, a decimal from 1 to 2^63.
  const struct
  {
    std::string text;
    bool ok;
    uint64_t serial;
  } serials[] = {
    {"# serial 7\n" + verify_hash_a + "  x\n", true, 7},
    {verify_hash_a + "  x\r\n# serial 1797482709\r\n", true, 1797482709},
    {"# serial 9223372036854775808\n", true, 9223372036854775808ull},
    {verify_hash_a + "  x\n", true, 0},
    {"# serial 9223372036854775809\n", false, 0},
    {"# serial 0\n", false, 0},
    {"# serial 12a\n", false, 0},
    {"# serial \n", false, 0},
    {"# serial 1\n# serial 2\n", false, 0},
    {"# a comment\n", false, 0},
  };
  for (const auto &c : serials)
  {
    std::vector<Sha256SumsEntry> e;
    // Preset to 99 so that a sums text with no serial line is seen to set 0 rather than leave the
    // value untouched.
    uint64_t serial = 99;
    EXPECT_EQ(parse_sha256sums(c.text.data(), c.text.size(), e, &serial), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(serial, c.serial) << c.text;
  }
  std::vector<Sha256SumsEntry> e;
  // Uppercase hex is accepted and decoded: the first two digits "FF" give the byte 0xFF, and the
  // name after the two blanks is kept as written.
  std::string one = std::string(64, 'F') + "  n\n";
  ASSERT_TRUE(parse_sha256sums(one.data(), one.size(), e));
  EXPECT_EQ(e[0].hash[0], 0xFF);
  EXPECT_EQ(e[0].name, "n");
}

TEST(UpdateSums, PublicKeysAreExactly32HexBytes)
{
  uint8_t k[32];
  // 64 digits make the 32 bytes; 62 or 66 digits, a non-hex digit or a null string are refused.
  EXPECT_TRUE(parse_update_public_key(std::string(64, '0').c_str(), k));
  EXPECT_FALSE(parse_update_public_key(std::string(62, '0').c_str(), k));
  EXPECT_FALSE(parse_update_public_key(std::string(66, '0').c_str(), k));
  EXPECT_FALSE(parse_update_public_key((std::string(63, '0') + "x").c_str(), k));
  EXPECT_FALSE(parse_update_public_key(nullptr, k));
}

// A signed folder and what the verified sums say about its files after each change.
TEST(UpdateSums, OnlyTheSignedFolderAsSignedVerifies)
{
  // Seeds that differ in their first byte give two key pairs; the second signs the sums in the
  // "other key" case, which the first key's public half must reject.
  uint8_t seed[32] = {1}, other_seed[32] = {2};
  UpdateSigningKey key = update_key_from_seed(seed), other = update_key_from_seed(other_seed);
  std::string pub = update_hex(key.publicKey, 32);
  struct Case
  {
    const char *what;
    void (*change)(const std::string &dir, const UpdateSigningKey &other);
    const char *cause; // "" when it verifies
  } cases[] = {
    {"as signed", [](const std::string &, const UpdateSigningKey &) {}, ""},
    {"file changed", [](const std::string &d, const UpdateSigningKey &) { launcher_write_file(d + "/setup.exe", "evil"); },
      "the SHA-256 of setup.exe differs from SHA256SUMS"},
    {"sums changed",
      [](const std::string &d, const UpdateSigningKey &) {
        std::string s = launcher_read_file(d + "/SHA256SUMS");
        // Flipping the first character keeps the file's length but changes the signed bytes, so
        // the signature check fails.
        s[0] = s[0] == '0' ? '1' : '0';
        launcher_write_file(d + "/SHA256SUMS", s);
      },
      "the signature of SHA256SUMS does not verify"},
    {"other key",
      [](const std::string &d, const UpdateSigningKey &o) {
        launcher_write_file(d + "/SHA256SUMS.sig", update_signature(o, launcher_read_file(d + "/SHA256SUMS")));
      },
      "the signature of SHA256SUMS does not verify"},
    {"no signature", [](const std::string &d, const UpdateSigningKey &) { unlink((d + "/SHA256SUMS.sig").c_str()); },
      "no SHA256SUMS.sig"},
    {"short signature", [](const std::string &d, const UpdateSigningKey &) { launcher_write_file(d + "/SHA256SUMS.sig", "x"); },
      "the signature of SHA256SUMS does not verify"},
  };
  for (const Case &c : cases)
  {
    LauncherTempDir dir;
    launcher_write_file(dir / "setup.exe", "program bytes");
    launcher_write_file(dir / "b.zip", "zip bytes");
    ASSERT_TRUE(sign_update_folder(dir.path, key));
    c.change(dir.path, other);
    VerifiedSums sums;
    std::string cause;
    // The && skips check when load fails, so cause holds the message of the first step that
    // failed.
    bool ok = sums.load(pub.c_str(), (dir / "SHA256SUMS").c_str(), (dir / "SHA256SUMS.sig").c_str(), cause) &&
              sums.check("setup.exe", (dir / "setup.exe").c_str(), cause);
    // A case verifies exactly when its expected cause is empty.
    EXPECT_EQ(ok, !*c.cause) << c.what;
    EXPECT_EQ(cause, c.cause) << c.what;
  }
  LauncherTempDir dir;
  launcher_write_file(dir / "a", "1");
  ASSERT_TRUE(sign_update_folder(dir.path, key));
  VerifiedSums sums;
  std::string cause;
  // An empty key string makes load fail with the setting's cause, although the folder is validly
  // signed.
  EXPECT_FALSE(sums.load("", (dir / "SHA256SUMS").c_str(), (dir / "SHA256SUMS.sig").c_str(), cause));
  EXPECT_EQ(cause, "no valid public key in the setting updater/publicKey");
  ASSERT_TRUE(sums.load(pub.c_str(), (dir / "SHA256SUMS").c_str(), (dir / "SHA256SUMS.sig").c_str(), cause));
  // The sums name only "a", so asking for "b" fails on the name even though the path points at a's
  // bytes.
  EXPECT_FALSE(sums.check("b", (dir / "a").c_str(), cause));
  EXPECT_EQ(cause, "b is not named in SHA256SUMS");
}
