// fuzz_level_seeds <fuzz folder>: writes the seeds of the level chunk targets (flar, occl and scnp: chunk
// contents; light_map: "2DLM" maps; portal_mesh: mesh streams; rt_dump: ray tracer entries; rins: "RIns" contents;
// level_dump: handler flags and a chunk list; nav_graph: "\0NAV" graph data) with the writers in tools/.
#include <flarWriter.h>
#include <lightMapWriter.h>
#include <occlWriter.h>
#include <portalRooms.h>
#include <qbldWriter.h>
#include <rendInstDumpWriter.h>
#include <rtDumpWriter.h>
#include <scnpWriter.h>
#include <filesystem>
#include <stdio.h>
#include <string>

// Output folder from the first argument, or "fuzz" if none is given; put() writes each seed under
// its "corpus" subfolder.
static std::string root;

static void put(const std::string &name, const std::vector<uint8_t> &b)
{
  std::string path = root + "/corpus/" + name;
  // The parent folder is created first, so a name such as "rins/both_kinds" also makes its target
  // folder.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE *f = fopen(path.c_str(), "wb");
  // A failed open or a short write prints the path and stops the run with exit status 1.
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size())
  {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  fclose(f);
}

// "RIns" contents over the target's kind "rock": matrix and position-only dumps, with lighting
// for every instance and for fewer.
static void rins_seeds()
{
  // Both descriptions get the same three instances; only v3 gets lighting, and v3di is set to
  // position-only.
  RendInstDumpDesc v3, v3di;
  v3.resName = v3di.resName = "rock";
  v3di.posOnly = true;
  for (int i = 0; i < 3; i++)
  {
    RendInstDumpInstance in;
    // The three instances get tm[3][0] values of 0, 40 and 80, and lod values of -1, 0 and 1, so a
    // negative lod is included.
    in.tm[3][0] = float(i) * 40;
    in.tm[3][2] = 0.5f;
    in.lod = i - 1;
    v3.instances.push_back(in);
    v3di.instances.push_back(in);
    // v3 gets one block of 27 floats per instance, each starting with the instance index.
    std::array<float, 27> l{};
    l[0] = float(i);
    v3.lighting.push_back(l);
  }
  put("rins/both_kinds", write_rins_payload({v3, v3di}));
  // Dropping the last block leaves 2 lighting blocks for 3 instances.
  v3.lighting.pop_back();
  put("rins/fewer_lighting", write_rins_payload({v3}));
}

// "\0NAV" graph data: a grid in every version, and a full chunk with every optional part.
static void nav_seeds()
{
  // Five files, grid_v0 to grid_v4, hold the same grid and differ only in the version field.
  for (int v = 0; v <= 4; v++)
  {
    NavGraphRec g = make_nav_area_grid(3, 2, 10);
    g.version = v;
    put("nav_graph/grid_v" + std::to_string(v), write_nav_graph(g));
  }
  // One chunk fills area 1 with flags, two spots, a relation and a passage, marks area 0 as
  // overlapping area 1, and adds two waypoints and two links.
  NavGraphRec g = make_nav_area_grid(3, 1, 10);
  g.areas[1].flags = 3;
  g.areas[1].spots = {{7, 1, 2, 3, 4}, {9, 5, 6, 7, 1}};
  g.areas[1].relations = {{1, 3, 5, 99, 6}};
  g.areas[1].passages.push_back({1, 3, 3, 1, {{9, 255}, {42, 51}}});
  g.areas[0].overlaps = {1};
  g.waypoints = {{1, "first", 2, 5, 0, 5, 0.5f}, {-1, "outside", 0, 100, 0, 100, 1}};
  g.links = {{0, 1}, {1, 1}};
  put("nav_graph/full", write_nav_graph(g));
}

int main(int argc, char **argv)
{
  root = argc > 1 ? argv[1] : "fuzz";
  nav_seeds();
  // A default FlarDesc gives the smallest payload the writer produces.
  put("flar/empty", write_flar_payload(FlarDesc()));

  FlarDesc d;
  d.names = {"glow", "lamp_01"};
  FlarPointFlare p;
  p.pos[2] = 10;
  p.texIndex = 0;
  // q starts as a copy of p and then turns on flicker, pulse and angle fade, so group 0 holds a
  // plain flare and an animated one, and group 1 holds p alone.
  FlarPointFlare q = p;
  q.flicker = 1;
  q.pulsePeriod = 2;
  q.angleFadeStart = 0.25f;
  q.angleFadeEnd = 0.75f;
  q.texIndex = 1;
  d.pointFlares[0] = {p, q};
  d.pointFlares[1] = {p};
  FlarLensFlare sun;
  sun.elements = {{0.5f, 1, 0xFFFFFFFF, 0}, {1, 2, 0x80FF0000, 1}};
  FlarLensFlare light;
  // The first lens flare keeps the default sun setting; this one turns it off and gets its own
  // position.
  light.sun = false;
  light.position[2] = 20;
  light.elements = {{0.25f, 1, 0xFFFFFFFF, 0}};
  d.lensFlares = {sun, light};
  put("flar/flares", write_flar_payload(d));

  LightMapDesc lm;
  // The vertices form a 3 by 3 grid spaced 3 apart on x and z, with pos[1] rising 0.25 per column.
  // Each of the 81 layer values is distinct within a vertex and shifted by x; for example, l=1,
  // k=0, x=2 gives 2.27.
  lm.heights[0] = 0.5f, lm.heights[1] = 2, lm.heights[2] = 6;
  for (int z = 0; z < 3; z++)
    for (int x = 0; x < 3; x++)
    {
      LightMapVertex v;
      v.pos[0] = 3.f * x, v.pos[1] = 0.25f * x, v.pos[2] = 3.f * z;
      for (int l = 0; l < 3; l++)
        for (int k = 0; k < 27; k++)
          v.layer[l][k] = 0.01f * (l * 27 + k) + x;
      lm.verts.push_back(v);
    }
  // Each of the 2 by 2 cells is split into two triangles, giving 8 in all. i is the cell's corner
  // in the row-major grid that is 3 vertices wide; for z=1, x=1, i=4 gives (4,5,7) and (5,8,7).
  for (int z = 0; z < 2; z++)
    for (int x = 0; x < 2; x++)
    {
      int i = z * 3 + x;
      lm.tris.push_back(make_light_map_triangle(lm.verts, i, i + 1, i + 3));
      lm.tris.push_back(make_light_map_triangle(lm.verts, i + 1, i + 4, i + 3));
    }
  // The cell size is set before the cells are binned.
  lm.cellSize = 2;
  bin_light_map_cells(lm);
  put("light_map/grid", write_light_map(lm));
  LightMapDesc empty;
  put("light_map/empty", write_light_map(empty));
  put("scnp/empty", write_scnp_payload({}));
  put("scnp/objects", write_scnp_payload({{{0}, 0}, {{1, 0}, 0}, {{}, 1}, {{}, 0}, {{5, -1}, 1}, {{1}, 0}}));
  put("portal_mesh/two_rooms", write_mesh_stream(make_portal_rooms_mesh(PortalRoomsSpec())));
  PortalRoomsSpec three;
  three.rooms = 3;
  three.backDoor = true;
  put("portal_mesh/three_rooms", write_mesh_stream(make_portal_rooms_mesh(three)));
  // a closed tetrahedron with a face of another room hung on one edge: the contour stays open
  MeshStreamSpec open;
  // The first four faces use only vertices 0 to 3. The fifth shares edge 0-1, adds vertex 4, and
  // differs from the others in its last field.
  open.vert = {{0, 0, 0}, {1, 0, 0}, {0.3f, 1, 0.2f}, {0.5f, 0.2f, 1}, {0.4f, -1, 0.3f}};
  open.face = {{{0, 2, 1}, 1, 0}, {{0, 1, 3}, 1, 0}, {{0, 3, 2}, 1, 0}, {{1, 2, 3}, 1, 0}, {{0, 1, 4}, 1, 1}};
  put("portal_mesh/open_contour", write_mesh_stream(open));
  // OCCL: the sub-version and the occluders, without the chunk's length and tag.
  auto occl = [](const std::vector<OcclOccluder> &list) {
    std::vector<uint8_t> c = write_occl_chunk(list);
    // Because the 8 skipped bytes are the chunk's length and tag, the chunk must be at least 8
    // bytes long, even for an empty list.
    return std::vector<uint8_t>(c.begin() + 8, c.end());
  };
  const float box_tm[4][3] = {{2, 0.5f, 0}, {-0.5f, 2, 0}, {0, 0, 1}, {0, 0, 20}};
  // The quad's corners span -1 to 1 on x and y, at z = 10.
  const float quad[4][3] = {{-1, -1, 10}, {1, -1, 10}, {-1, 1, 10}, {1, 1, 10}};
  put("occl/empty", occl({}));
  put("occl/box_and_quad", occl({occl_box_occluder(box_tm, 50), occl_quad_occluder(quad, 20)}));
  RtDumpDesc rt;
  rt.blockShift = 1;
  rt.leafSize = 2;
  const float tris[][9] = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 1, 0, 1, 1}, {2, 2, 2, 3, 2, 2, 2, 3, 3},
    {0.5f, 0, 0, 0.5f, 3, 0, 0.5f, 0, 3}};
  uint8_t flags = 1;
  // The four triangles get flags 1 to 4, and the last argument alternates 1, 0, 1, 0.
  for (const float *t : tris)
  {
    rt.addTriangle(t, t + 3, t + 6, flags, uint8_t(flags % 2));
    flags++;
  }
  rt.matNames = {"stone", "wood"};
  // The file names pair the first flag with tagged or older and the second with zlib; these four
  // seeds cover every combination.
  put("rt_dump/tagged", write_rt_entry(rt, true, false));
  put("rt_dump/tagged_zlib", write_rt_entry(rt, true, true));
  put("rt_dump/older", write_rt_entry(rt, false, false));
  put("rt_dump/older_zlib", write_rt_entry(rt, false, true));
  RtDumpDesc one;
  // This seed keeps the default settings and addTriangle's default arguments.
  one.addTriangle(tris[0], tris[0] + 3, tris[0] + 6);
  put("rt_dump/one_triangle", write_rt_entry(one, true, false));
  rins_seeds();

  // A level seed is one flags byte followed by the writer's bytes.
  auto level = [](uint8_t flags, const QbldWriter &w) {
    std::vector<uint8_t> b{flags};
    b.insert(b.end(), w.bytes.begin(), w.bytes.end());
    return b;
  };
  DdsxDesc tex;
  tex.format = 21; // A8R8G8B8
  tex.width = tex.height = 4;
  // One 4 by 4 ddsx image is reused for both texture entries.
  std::vector<uint8_t> ddsx = write_ddsx(tex, make_ddsx_body(tex, 1));
  put("level_dump/empty", level(0, QbldWriter(false).end()));
  QbldWriter chunks(false);
  // The same chunk list is written twice, with flags 8 and with flags 6; the file names mark the
  // second seed as refused.
  chunks.tex("lvl/a", ddsx).tex("lvl/b", ddsx).chunk("WXYZ", {1, 0, 0, 0, 2, 0, 0, 0}).chunk("eVER", {});
  chunks.chunk("TEX.", {}).stxp({0, 1}).raw(write_scnp_chunk({ScnpObject()}));
  chunks.raw(write_occl_chunk({occl_box_occluder(box_tm, 50)})).end();
  put("level_dump/chunks", level(8, chunks));
  put("level_dump/chunks_refused", level(6, chunks));
  put("level_dump/packs", level(0, QbldWriter(false).dxp2("a.dxp2~", {"t/a", "t/x"}).texp("l.qtbp", {0, 3}).end()));
  put("level_dump/include", level(0, QbldWriter(false).include(".inc").chunk("WXYZ", {}).end()));
  put("level_dump/include_loop", level(0, QbldWriter(false).include(".loop").end()));
  put("level_dump/port", level(0, QbldWriter(false).port(write_mesh_stream(make_portal_rooms_mesh(PortalRoomsSpec()))).end()));
  return 0;
}
