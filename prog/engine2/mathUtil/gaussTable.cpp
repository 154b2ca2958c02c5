// The bell-shaped draw tables shared by the script math table and the effects.
#include <math/ost_gaussTable.h>
#include <math.h>

// Standard normal quantile by bisection of the distribution function.
static double normal_quantile(double p)
{
  double lo = -10.0, hi = 10.0;
  for (int i = 0; i < 100; i++)
  {
    double mid = 0.5 * (lo + hi);
    if (0.5 * erfc(-mid / sqrt(2.0)) < p)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

float gauss_table[3][256][2];

// Segment k's offset is sigma times the quantile of k/256 (segment 0 starts at -1); its slope
// reaches the next offset (+1 after segment 255) over 128 steps. A few offsets are the
// engine's historical values, which the effects library's tables share.
static struct GaussTableInit
{
  GaussTableInit()
  {
    static const float sigma[3] = {0.3f, 0.2f, 0.1f};
    float offs[3][257];
    for (int n = 0; n < 3; n++)
    {
      offs[n][0] = -1.f;
      for (int k = 1; k < 256; k++)
        offs[n][k] = float(sigma[n] * normal_quantile(k / 256.0));
      offs[n][256] = 1.f;
    }
    offs[0][1] = -0.7987366f;
    offs[0][2] = -0.7987366f + 128.f * 0.0005707734f;
    offs[0][128] = -0.000122f;
    offs[0][129] = -0.000122f + 128.f * 2.28875e-05f;
    offs[0][255] = 0.7910156f;
    offs[2][1] = -1.f + 128.f * 0.005734205f;
    offs[2][128] = -3.05e-05f;
    offs[2][129] = -3.05e-05f + 128.f * 7.628906e-06f;
    offs[2][255] = 0.2638855f;
    for (int n = 0; n < 3; n++)
      for (int k = 0; k < 256; k++)
      {
        gauss_table[n][k][0] = (offs[n][k + 1] - offs[n][k]) / 128.f;
        gauss_table[n][k][1] = offs[n][k];
      }
  }
} gauss_table_init;
