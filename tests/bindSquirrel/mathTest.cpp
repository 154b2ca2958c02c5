/*
 * Runs the math script fixtures and checks fatal reports for bad constructor argument counts and
 * for operands that are not instances. Also checks that the random seed survives a restart of the
 * script system and that register_sq_math merges into an existing math table. Finally tests
 * gauss_table and norm_s_ang directly. gauss_table[n][k] holds a slope and an offset for sigma
 * index n and bucket k; a generator output r uses bucket r >> 7 and adds slope times r & 127 to
 * that bucket's offset.
 */
#include "sqTestUtil.h"
#include <algorithm>
#include <vector>

TEST_F(SqTest, Point3Script) { runFixture("point3.nut"); }
TEST_F(SqTest, TMatrixScript) { runFixture("tmatrix.nut"); }
TEST_F(SqTest, ColorScript) { runFixture("color.nut"); }
TEST_F(SqTest, BSphere3Script) { runFixture("bsphere.nut"); }
TEST_F(SqTest, BezierSplineScript) { runFixture("bezier.nut"); }
TEST_F(SqTest, MathTableScript) { runFixture("mathtable.nut"); }

// The report names sqBindMath and the count of parameters including this.
static ::testing::Matcher<const std::string &> param_count_fatal(int count)
{
  std::string src = "<report>bindSquirrel/sqBindMath.cpp,";
  std::string msg = ":\n    Invalid param count " + std::to_string(count) + "</report>";
  return ::testing::Truly([src, msg](const std::string &err) {
    size_t at = err.find(src);
    return at != std::string::npos && err.find(msg, at) != std::string::npos;
  });
}

TEST_F(SqTest, AConstructorWithAnUnexpectedArgumentCountIsFatal)
{
  struct Case
  {
    const char *code;
    int count;
  } cases[] = {{"TMatrix(Point3(), Point3())", 3}, {"Point3(1, 2)", 3}, {"Color3(1, 2, 3, 4)", 5},
    {"Color4(1, 2)", 3}, {"BSphere3(1, 2, 3)", 4}, {"BezierSpline()", 1}};
  for (const Case &c : cases)
    EXPECT_EXIT(
      {
        fatal_message_hook = sq_report_to_stderr;
        run(c.code);
      },
      ::testing::ExitedWithCode(1), param_count_fatal(c.count))
      << c.code;
}

TEST_F(SqTest, InstanceOperandsThatAreNotInstancesAreFatal)
{
  EXPECT_SQ_FATAL(run("Point3() + 1"), "sqplus/SqPlus.h", 538, "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
  EXPECT_SQ_FATAL(run("TMatrix(1)"), "sqplus/SqPlus.h", 538, "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
  EXPECT_SQ_FATAL(run("local m = TMatrix()\nm[1] = 5"), "sqplus/SqPlus.h", 538,
    "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
  EXPECT_SQ_FATAL(run("BezierSpline([Point3(), 7])"), "sqplus/SqPlus.h", 538,
    "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))");
}

TEST_F(SqTest, TheMathGeneratorKeepsItsSeedAcrossRestarts)
{
  run("math.init_rnd(0)\nmath.rnd()");
  // The restart in between must not reseed the generator, so the next draw is the value that
  // follows this seed.
  EXPECT_EQ(math_rnd_seed, 12345u);
  shutdown_script_system();
  startScripts();
  EXPECT_EQ(i("math.rnd()"), 21468);
}

TEST_F(SqTest, TheMathTableJoinsAnExistingTable)
{
  shutdown_script_system();
  SquirrelVM::init();
  // math already exists before registration, so register_sq_math must add its functions to that
  // table and keep mine.
  run("math <- { mine = 1 }");
  register_sq_math();
  EXPECT_EQ(i("math.mine"), 1);
  EXPECT_EQ(s("typeof math.rnd"), "function");
}

TEST(SqMathTable, TheGaussTablesHoldTheirTellingRows)
{
  struct Row
  {
    int n, k;
    float slope, offset;
  } rows[] = {{0, 0, 0.00157237f, -1.f}, {0, 1, 0.0005707734f, -0.7987366f}, {0, 128, 2.28875e-05f, -0.000122f},
    {0, 255, 0.001632691f, 0.7910156f}, {2, 0, 0.005734205f, -1.f}, {2, 128, 7.628906e-06f, -3.05e-05f},
    {2, 255, 0.005750895f, 0.2638855f}};
  for (const Row &r : rows)
  {
    EXPECT_NEAR(gauss_table[r.n][r.k][0], r.slope, std::fabs(r.slope) * 1e-4) << r.n << "/" << r.k;
    EXPECT_NEAR(gauss_table[r.n][r.k][1], r.offset, 1e-7) << r.n << "/" << r.k;
  }
  // offsets follow sigma * the normal quantile of k/256 (the historical 0/255 is 0.00700 off);
  // slopes reach the next offset
  const double sigma[3] = {0.3, 0.2, 0.1};
  for (int n = 0; n < 3; n++)
    for (int k = 1; k < 256; k++)
    {
      // For each k, 80 bisection steps on [-10, 10] find the standard normal quantile of k/256: lo
      // rises while the normal CDF at mid, 0.5 * erfc(-mid / sqrt 2), is below k/256.
      double lo = -10, hi = 10;
      for (int it = 0; it < 80; it++)
      {
        double mid = (lo + hi) / 2;
        (0.5 * std::erfc(-mid / std::sqrt(2.0)) < k / 256.0 ? lo : hi) = mid;
      }
      EXPECT_NEAR(gauss_table[n][k][1], sigma[n] * lo, 0.0071) << n << "/" << k;
      // Slope times 128 spans the bucket up to the next offset, or up to 1 for the last bucket, so
      // draws continue unbroken across buckets.
      float next = k < 255 ? gauss_table[n][k + 1][1] : 1.f;
      EXPECT_NEAR(gauss_table[n][k][0] * 128.f, next - gauss_table[n][k][1], 1e-5) << n << "/" << k;
    }
}

TEST(SqMathTable, GaussDrawsAreBellShaped)
{
  // One full period of the generator draws every r from 0 to 32767 equally often.
  for (int n = 0; n < 3; n++)
  {
    std::vector<float> all;
    for (int r = 0; r < 32768; r++)
      all.push_back(gauss_table[n][r >> 7][0] * float(r & 127) + gauss_table[n][r >> 7][1]);
    std::sort(all.begin(), all.end());
    // Quartiles sit at positions 8192 and 24576 and should lie near 0.6745 times sigma on each
    // side: 0.202, 0.135 and 0.0675.
    float q1 = all[8192], q3 = all[24576];
    const float half[3] = {0.202f, 0.135f, 0.0675f};
    EXPECT_NEAR(q1, -half[n], 0.005f) << n;
    EXPECT_NEAR(q3, half[n], 0.005f) << n;
    EXPECT_GE(all.front(), -1.f);
    EXPECT_LT(all.back(), 1.f);
  }
}

TEST(SqMathTable, AngleWrapAndRotation)
{
  // 7 minus one turn of 6.2831855 gives 0.7168145, while ±3.1415927 are kept as they are.
  EXPECT_FLOAT_EQ(norm_s_ang(7.0f), 0.7168145f);
  EXPECT_EQ(norm_s_ang(3.1415927f), 3.1415927f);
  EXPECT_EQ(norm_s_ang(-3.1415927f), -3.1415927f);
  // A quarter turn about +z gives m[0][1] = 1 and m[1][0] = -1.
  TMatrix tm = make_rotation_tm(Point3(0, 0, 2), 3.1415927f / 2);
  EXPECT_NEAR(tm.m[0][1], 1.f, 1e-6);
  EXPECT_NEAR(tm.m[1][0], -1.f, 1e-6);
}
