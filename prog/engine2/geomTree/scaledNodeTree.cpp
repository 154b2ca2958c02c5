// Scaled node tree: each node's local axes are scaled before combining with the parent.
#include <3d/ost_geomNodeTree.h>

// Only nodes after lastValidWtm, up to last, are recomputed, in index order.
void ScaledGeomNodeTree::calcRange(int last)
{
  for (int i = lastValidWtm + 1; i <= last; i++)
  {
    TMatrix local = nodes[i].tm;
    // Row k of the local matrix (one local axis) is multiplied by the node's k-th scale, so a
    // scale of (2,1,1) doubles the first axis only. Nodes past nodeScales->count, and every node
    // when nodeScales is null, keep their matrix unscaled.
    if (nodeScales && i < nodeScales->count)
      for (int k = 0; k < 3; k++)
        for (int c = 0; c < 3; c++)
          local.m[k][c] *= nodeScales->scale[i][k];
    calcNodeWtm(nodes[i], local);
  }
}

void ScaledGeomNodeTree::calcWtm()
{
  if (!beginWtm())
    return;
  calcRange(nodeCount - 1);
  lastValidWtm = nodeCount;
}

void ScaledGeomNodeTree::calcWtmUpTo(int index)
{
  if (!beginWtm())
    return;
  if (index >= nodeCount)
    index = nodeCount - 1;
  // A request inside the already valid range recomputes nothing.
  if (index <= lastValidWtm)
    return;
  calcRange(index);
  lastValidWtm = index;
}
