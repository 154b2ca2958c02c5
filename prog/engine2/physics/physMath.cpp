// Vector, 3x3 and 4x4 helpers of the physics, all in single precision.
#include <physics/ost_physMath.h>

using namespace physvec;

Point3 phys_row(const TMatrix4 &m, int r) { return Point3(m.m[r][0], m.m[r][1], m.m[r][2]); }

// Uses the row-vector convention: p is multiplied by m, and row 3 supplies the translation.
Point3 phys_transform_point(const Point3 &p, const TMatrix4 &m)
{
  return Point3(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
    p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
    p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
}

// Same as phys_transform_point, but row 3 is ignored, so only rotation and scale apply.
Point3 phys_transform_dir(const Point3 &p, const TMatrix4 &m)
{
  return Point3(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0], p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1],
    p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2]);
}

// The product is built in a temporary, so out may alias a or b. The same holds for phys_mat3_mul
// and phys_mat3_transpose.
void phys_tm_mul(TMatrix4 &out, const TMatrix4 &a, const TMatrix4 &b)
{
  TMatrix4 r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  out = r;
}

void phys_mat3_zero(PhysMat3 &m) { memset(&m, 0, sizeof(m)); }

void phys_mat3_identity(PhysMat3 &m)
{
  phys_mat3_zero(m);
  m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.f;
}

void phys_mat3_mul(PhysMat3 &out, const PhysMat3 &a, const PhysMat3 &b)
{
  PhysMat3 r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  out = r;
}

void phys_mat3_transpose(PhysMat3 &out, const PhysMat3 &a)
{
  PhysMat3 r;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      r.m[i][j] = a.m[j][i];
  out = r;
}

void phys_mat3_inverse(PhysMat3 &out, const PhysMat3 &a)
{
  const float(*m)[3] = a.m;
  float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  // The determinant comes from the cofactor expansion along row 0. The inverse is the adjugate
  // divided by det.
  float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // Any determinant below PHYS_EPS, negative ones included, yields the identity instead of an
  // inverse.
  if (det < PHYS_EPS)
  {
    phys_mat3_identity(out);
    return;
  }
  float k = 1.f / det;
  PhysMat3 r;
  r.m[0][0] = c00 * k;
  r.m[1][0] = c01 * k;
  r.m[2][0] = c02 * k;
  r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
  r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
  r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
  r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
  r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
  r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
  out = r;
}

// Every one of the 16 entries must lie within PHYS_EPS of the identity.
bool phys_tm_is_identity(const TMatrix4 &m)
{
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if (fabsf(m.m[i][j] - (i == j ? 1.f : 0.f)) >= PHYS_EPS)
        return false;
  return true;
}

void phys_tm_rotation3(PhysMat3 &out, const TMatrix4 &m)
{
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      out.m[i][j] = m.m[i][j];
}

// Clears only the translation row. Column 3 is copied as it stands.
void phys_tm_rotation(TMatrix4 &out, const TMatrix4 &m)
{
  out = m;
  out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.f;
}

// Keeps row 0's direction, sets z = x × row 1 and y = z × x, so the rows become a right-handed
// orthonormal set. The old row 2 is discarded.
void phys_orthonormalize(PhysMat3 &m)
{
  Point3 r0(m.m[0][0], m.m[0][1], m.m[0][2]), r1(m.m[1][0], m.m[1][1], m.m[1][2]);
  Point3 x = phys_normalize(r0);
  Point3 z = phys_normalize(cross(x, r1));
  Point3 y = phys_normalize(cross(z, x));
  const Point3 rows[3] = {x, y, z};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      m.m[i][j] = rows[i][j];
}
