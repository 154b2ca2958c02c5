// fuzz_portal_seeds <fuzz folder>: writes the seeds of the scnp (chunk contents) and portal_mesh
// (mesh streams) targets with the writers in tools/.
#include <portalRooms.h>
#include <scnpWriter.h>
#include <filesystem>
#include <stdio.h>
#include <string>

static std::string root;

static void put(const std::string &name, const std::vector<uint8_t> &b)
{
  std::string path = root + "/corpus/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size())
  {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
  fclose(f);
}

int main(int argc, char **argv)
{
  root = argc > 1 ? argv[1] : "fuzz";
  put("scnp/empty", write_scnp_payload({}));
  put("scnp/objects", write_scnp_payload({{{0}, 0}, {{1, 0}, 0}, {{}, 1}, {{}, 0}, {{5, -1}, 1}, {{1}, 0}}));

  put("portal_mesh/two_rooms", write_mesh_stream(make_portal_rooms_mesh(PortalRoomsSpec())));
  PortalRoomsSpec three;
  three.rooms = 3;
  three.backDoor = true;
  put("portal_mesh/three_rooms", write_mesh_stream(make_portal_rooms_mesh(three)));
  // a closed tetrahedron with a face of another room hung on one edge: the contour stays open
  MeshStreamSpec open;
  open.vert = {{0, 0, 0}, {1, 0, 0}, {0.3f, 1, 0.2f}, {0.5f, 0.2f, 1}, {0.4f, -1, 0.3f}};
  open.face = {{{0, 2, 1}, 1, 0}, {{0, 1, 3}, 1, 0}, {{0, 3, 2}, 1, 0}, {{1, 2, 3}, 1, 0}, {{0, 1, 4}, 1, 1}};
  put("portal_mesh/open_contour", write_mesh_stream(open));
  return 0;
}
