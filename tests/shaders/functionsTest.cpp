/*
 * Checks the built-in shader functions by id: their results against worked values, their names and
 * argument counts, how the shared shader_time clock advances, and that bad arguments end the
 * process with a fatal report. Every evaluation goes through call. It sets the clock, puts each
 * argument in the first component of its slot and keeps only as many outputs as the function
 * declares.
 */
#include "shTestUtil.h"
#include <shaders/ost_shaderFuncs.h>

namespace
{
std::vector<float> call(int id, std::vector<float> a, uint32_t time)
{
  shader_time = time;
  ShaderFuncArg args[4] = {};
  for (size_t i = 0; i < a.size(); i++)
    args[i].v[0] = a[i];
  // Outputs start at -7 so a slot the function never writes shows up; the resize then drops the
  // slots past its declared result count.
  std::vector<float> out(4, -7.0f);
  evaluate_shader_function(id, args, out.data());
  out.resize(get_shader_function_result_count(id));
  return out;
}
} // namespace

TEST(ShaderFunctions, Results)
{
  using ::testing::FloatNear;
  using ::testing::ElementsAre;
  // The TIME_PHASE rows fit shader_time counted in 1/10000 s. 15000 is 1.5 s, and (1.5 + 0.5) / 2
  // leaves a phase of 0, while 2.5 s gives 0.5. A zero period gives 0, and the largest time,
  // 429496.7295 s with period 1, keeps its fraction 0.7295.
  const struct
  {
    int id;
    std::vector<float> args;
    uint32_t time;
    std::vector<float> result;
  } cases[] = {
    {BF_TIME_PHASE, {2, 0.5f}, 15000, {0.0f}},
    {BF_TIME_PHASE, {2, 0.5f}, 25000, {0.5f}},
    {BF_TIME_PHASE, {0, 0.5f}, 25000, {0.0f}},
    {BF_TIME_PHASE, {1, 0}, 0xFFFFFFFFu, {0.7295f}},
    {BF_SIN, {1.5707964f}, 0, {1.0f}},
    {BF_COS, {0}, 0, {1.0f}},
    {BF_POW, {2, 10}, 0, {1024.0f}},
    {BF_ROOT, {27, 3}, 0, {3.0f}},
    {BF_SQRT, {2.25f}, 0, {1.5f}},
    {BF_RAD, {180}, 0, {3.1415927f}},
    {BF_DEG, {3.1415927f}, 0, {180.0f}},
    {BF_ANIM_FRAME, {1, 4, 4, 16}, 0, {0.75f, 0.75f, 0, 0}},
    {BF_ANIM_FRAME, {0.5f, 3, 2, 7}, 0, {0.0f, 0.5f, 0, 0}},
    {BF_ANIM_FRAME, {0.5f, 1.9f, 4.5f, 9}, 0, {0.0f, 0.25f, 0, 0}},     // counts truncate
    {BF_ANIM_FRAME, {1, 2147483520.f, 3, 5}, 0, {0.0f, 1.0f / 3, 0, 0}}, // the largest count below 2^31
    {BF_FADE_VAL, {1, 0, 0.25f}, 0, {1.0f}},
    {BF_FADE_VAL, {1, 0, 0.25f}, 5000, {0.25f}},
    {BF_FADE_VAL, {1, 0, 0.25f}, 2500, {0.8125f}},
    {BF_FADE_VAL, {1, 0, 0.25f}, 7500, {0.8125f}},
    {BF_WIND_COEFF, {1, 0}, 0, {0.0f, 1.0f, 0, 0}},
    {BF_WIND_COEFF, {9.38f, 0}, 13300, {0.5f, 1.25f, 0, 0}},
    {BF_WIND_COEFF, {9.38f, 0}, 93799, {0.9999f, 1.0f, 0, 0}},
  };
  for (auto &c : cases)
  {
    std::vector<float> r = call(c.id, c.args, c.time);
    // ASSERT ends the whole test when the result count differs, since indexing the expected vector
    // would run past its end.
    ASSERT_EQ(r.size(), c.result.size()) << get_shader_function_name(c.id);
    for (size_t i = 0; i < r.size(); i++)
      EXPECT_NEAR(r[i], c.result[i], 1e-4f) << get_shader_function_name(c.id) << " result " << i;
  }
}

TEST(ShaderFunctions, NamesAndArgumentCounts)
{
  EXPECT_STREQ(get_shader_function_name(BF_WIND_COEFF), "BF_WIND_COEFF");
  EXPECT_EQ(get_shader_function_arg_count(BF_ANIM_FRAME), 4);
  EXPECT_EQ(get_shader_function_arg_count(BF_FADE_VAL), 4);
  // An id past the table gets a fixed marker name rather than null, and a negative id counts as
  // taking no arguments.
  EXPECT_STREQ(get_shader_function_name(11), "<?}");
  EXPECT_EQ(get_shader_function_arg_count(-1), 0);
}

TEST(ShaderFunctions, ShaderTimeAdvancesInRoundedUnits)
{
  // 0.01666 s is 166.6 units of 1/10000 s and rounds to 167; 0.00004 s is 0.4 units and rounds to
  // 0, so the second call leaves the clock unchanged.
  shader_time = 0;
  advance_shader_time(0.01666f);
  EXPECT_EQ(shader_time, 167u);
  advance_shader_time(0.00004f);
  EXPECT_EQ(shader_time, 167u);
}

TEST(ShaderFunctions, BadArgumentsAreFatal)
{
  const struct
  {
    int id;
    std::vector<float> args;
    const char *msg;
  } cases[] = {
    {BF_ROOT, {-1, 2}, "invalid arguments in shader function 'root(-1.0000, 2.0000)'"},
    {BF_ROOT, {4, 0}, "invalid arguments in shader function 'root(4.0000, 0.0000)'"},
    {BF_SQRT, {-0.5f}, "invalid arguments in shader function 'sqrt(-0.5000)'"},
    {BF_ANIM_FRAME, {0.5f, 4, 0.5f, 16}, "invalid arguments in shader function 'anim_frame(0.5000, 4.0000, 0.5000 16.0000)'"},
    // negative, non-finite and out-of-range arguments: no conversion past an int, no INT_MIN % -1
    {BF_ANIM_FRAME, {1e10f, -1, -1, 16}, "invalid arguments in shader function 'anim_frame(10000000000.0000, -1.0000, -1.0000 16.0000)'"},
    {BF_ANIM_FRAME, {0.5f, -4, 4, 16}, "invalid arguments in shader function 'anim_frame(0.5000, -4.0000, 4.0000 16.0000)'"},
    {BF_ANIM_FRAME, {0.5f, 4, 4, -16}, "invalid arguments in shader function 'anim_frame(0.5000, 4.0000, 4.0000 -16.0000)'"},
    {BF_ANIM_FRAME, {-0.5f, 4, 4, 16}, "invalid arguments in shader function 'anim_frame(-0.5000, 4.0000, 4.0000 16.0000)'"},
    {BF_ANIM_FRAME, {NAN, 4, 4, 16}, "invalid arguments in shader function 'anim_frame(nan, 4.0000, 4.0000 16.0000)'"},
    {BF_ANIM_FRAME, {0.5f, NAN, 4, 16}, "invalid arguments in shader function 'anim_frame(0.5000, nan, 4.0000 16.0000)'"},
    {BF_ANIM_FRAME, {0.5f, 4, INFINITY, 16}, "invalid arguments in shader function 'anim_frame(0.5000, 4.0000, inf 16.0000)'"},
    {BF_ANIM_FRAME, {INFINITY, 4, 4, 16}, "invalid arguments in shader function 'anim_frame(inf, 4.0000, 4.0000 16.0000)'"},
    {BF_ANIM_FRAME, {0.5f, 4, 4, 3e9f}, "invalid arguments in shader function 'anim_frame(0.5000, 4.0000, 4.0000 3000000000.0000)'"},
    {BF_ANIM_FRAME, {0.5f, 2147483648.f, 4, 16}, "invalid arguments in shader function 'anim_frame(0.5000, 2147483648.0000, 4.0000 16.0000)'"},
    {BF_ANIM_FRAME, {1e5f, 4, 4, 1e5f}, "invalid arguments in shader function 'anim_frame(100000.0000, 4.0000, 4.0000 100000.0000)'"},
    {12, {}, "evaluate - no code for evaluate: id=12 name='<?}'"},
  };
  // EXPECT_EXIT runs each call in a child process and requires exit code 1 with a fatal report
  // that begins with the given text. The last case shows that evaluating an id with no code is
  // fatal, though its name lookup only answers the marker.
  for (auto &c : cases)
    EXPECT_EXIT(call(c.id, c.args, 0), ::testing::ExitedWithCode(1), fatal_report_starts(c.msg)) << c.msg;
}
