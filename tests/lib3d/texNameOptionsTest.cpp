/*
 * Checks that texture names carrying a "?" suffix of options decode into TextureNameOptions fields
 * and re-encode to one canonical spelling. round_trip passes decode's base name back to encode, so
 * each table row checks both directions at once. Rows whose canonical form is the bare name show
 * options that encode to nothing. The other tests check single fields, the pointer returned for a
 * name without options, refusal of invalid options, and that each thread's decoded text stays its
 * own.
 */
#include <3d/ost_texFactory.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace
{
// Decodes and re-encodes; "<rejected>" when decoding fails.
std::string round_trip(const char *name)
{
  TextureNameOptions o;
  const char *base = decode_texture_name_options(o, name);
  if (!base)
    return "<rejected>";
  // The base is copied first, so encode is never handed the text decode returned.
  std::string b = base;
  const char *enc = encode_texture_name_options(o, b.c_str());
  return enc ? enc : "<invalid>";
}
} // namespace

TEST(TexNameOptions, EncodeTable)
{
  struct Case
  {
    const char *name, *canonical;
  } cases[] = {
    {"a", "a"},
    {"a?Awc", "a?Awc"},
    {"a?Acw", "a?Acw"},
    {"a?Ac", "a?Ac"},
    {"a?Acmb", "a?Acmb"},
    {"a?Accw", "a?Accw"},
    {"a?Aw", "a"},
    {"a?Q0-1-2", "a"},
    {"a?Nm1", "a"},
    {"a?Q2", "a?Q2"},
    {"a?Q0-3", "a?Q0-3"},
    {"a?Q0-1-5", "a?Q0-1-5"},
    {"a?Q", "a"},
    {"a?Na16", "a?Na16"},
    {"a?Nd2", "a?Nd2"},
    {"a?T0Z0P1X1", "a?T0Z0P1X1"},
    {"a?X1P1", "a?P1X1"},
    {"a?T1Z1", "a"},
    {"a?AcQ3Ni4P1", "a?AcQ3Ni4P1"},
    {"a?Nd0", "<rejected>"},
    {"a?Na33", "<rejected>"},
    {"a?AW", "<rejected>"},
    {"a?A", "<rejected>"},
    {"a?B1", "<rejected>"},
    {"a?T2", "<rejected>"},
    {"a?Nx1", "<rejected>"},
    {"a?Ac_", "<rejected>"},
    {"a?acq2nd4p1", "a?AcQ2Nd4P1"}, // stored names are lower case
  };
  // Each name is streamed into the failure message so a failing row can be told apart.
  for (const Case &c : cases)
    EXPECT_EQ(round_trip(c.name), c.canonical) << c.name;
}

TEST(TexNameOptions, DecodedFields)
{
  TextureNameOptions o;
  // The base is everything before "?". In "Awc", 'w' gives U mode 0 and 'c' gives V mode 2; W has
  // no letter of its own and ends up equal to V.
  ASSERT_STREQ(decode_texture_name_options(o, "dir/t.dds?Awc"), "dir/t.dds");
  EXPECT_EQ(o.addrU, 0);
  EXPECT_EQ(o.addrV, 2);
  EXPECT_EQ(o.addrW, 2);
  ASSERT_NE(decode_texture_name_options(o, "t?Q1-2-3Nd4"), nullptr);
  EXPECT_EQ(o.quality0, 1);
  EXPECT_EQ(o.quality1, 2);
  EXPECT_EQ(o.quality2, 3);
  // "Nd4" sets two fields: the letter after N picks mode 2 and the number becomes the value 4.
  EXPECT_EQ(o.anisoMode, 2);
  EXPECT_EQ(o.anisoValue, 4);
  const char *plain = "no/options";
  // A name without "?" comes back as the very same pointer, not as a copy.
  EXPECT_EQ(decode_texture_name_options(o, plain), plain);
  TextureNameOptions bad;
  bad.addrU = 5;
  EXPECT_FALSE(validate_texture_name_options(bad));
  // An invalid field makes validation fail, and encode then returns null rather than a name.
  EXPECT_EQ(encode_texture_name_options(bad, "a"), nullptr);
}

TEST(TexNameOptions, EachThreadHasItsOwnText)
{
  TextureNameOptions o;
  const char *mine = decode_texture_name_options(o, "main/name?Ac");
  std::string other;
  std::thread t([&] {
    TextureNameOptions p;
    other = decode_texture_name_options(p, "loading/thread?Am");
  });
  t.join();
  // mine is read only after the other thread has decoded, so this passes only if that decode left
  // this thread's text alone.
  EXPECT_STREQ(mine, "main/name");
  EXPECT_EQ(other, "loading/thread");
}
