// fuzz_gameres_seeds <fuzz folder>: writes the seeds of the game-resource and model targets
// (grp1, node_tree, anim, fast_phys, phys_res, material_props, mesh, mat_vdata, mesh_res, dyn_lods,
// rend_inst, scn2, gameres_records, effect_blob) with the writers in
// tools/gameResWriters and tools/modelWriters.
#include <animWriter.h>
#include <binSceneWriter.h>
#include <dynSceneWriter.h>
#include <fastPhysWriter.h>
#include <fxBlobWriter.h>
#include <grp1Writer.h>
#include <matPropsWriter.h>
#include <meshWriter.h>
#include <nodeTreeWriter.h>
#include <physResWriter.h>
#include <resRecordWriters.h>
#include <blkCompactWrite.h>
#include <ioSys/ost_dataBlock.h>
#include <shaderMeshWriter.h>
#include <math.h>
#include <filesystem>
#include <stdio.h>
#include <string>

// The fuzz folder from the command line; put writes under its corpus subfolder.
static std::string root;

// rel is relative to root/corpus, so grp1/pack.grp lands in root/corpus/grp1/pack.grp. Parent
// folders are created first, and a failed save_bytes prints rel and ends the program with status
// 1, leaving later seeds unwritten.
static void put(const std::string &rel, const std::vector<uint8_t> &b)
{
  std::string path = root + "/corpus/" + rel;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (!save_bytes(path, b))
  {
    fprintf(stderr, "cannot write %s\n", rel.c_str());
    exit(1);
  }
}

// Two four-byte resources of one class, the second given a list holding body and an empty name.
// There is also a data-less resource and an entry named alias whose list names head, body and
// missing, which no added entry is called. A last entry has empty names. The same builder then
// writes both the pack and its cache.
static void grp1_seeds()
{
  Grp1PackBuilder b;
  b.add(0x12345678, "body", {1, 2, 3, 4});
  b.add(0x12345678, "head", {5, 6, 7, 8}, {"body", ""});
  b.addRealRes(0x7777, "nodata", {}, false);
  b.addRes("alias", 0x7777, "nodata", {"head", "body", "missing"});
  b.addRes("", 0x7777, "", {});
  put("grp1/pack.grp", b.build());
  put("grp1/cache.bin", b.buildCache());
}

// Each time gets twelve floats, key (i, f) being base + i + f. With base 1 and times {0, 10, 20},
// the keys run 1 to 12, 2 to 13 and 3 to 14, 36 values in all.
static AnimSpec::Track p3_track(const std::string &node, std::vector<int> times, float base)
{
  AnimSpec::Track t{node, 0.5f, times, {}};
  for (size_t i = 0; i < times.size(); i++)
    for (int f = 0; f < 12; f++)
      t.keys.push_back(base + float(i) + float(f));
  return t;
}

// Point3 tracks of four kinds, quaternion rotations with four and two times, one real track of
// eight values over two times, and two labels. The one spec is written in the v200 form and twice
// through write_anim_old, whose flag picks the v100 file over the v150 one.
static void anim_seeds()
{
  AnimSpec s;
  s.point3.push_back({ANIM_WR_POS, {p3_track("hip", {0, 10, 20}, 1.f), p3_track("knee", {0, 5}, 100.f)}});
  s.point3.push_back({ANIM_WR_SCALE, {p3_track("hip", {0}, 7.f)}});
  s.point3.push_back({ANIM_WR_LIN_VEL, {p3_track("origin_lin_vel_node_name", {0, 30}, 50.f)}});
  s.point3.push_back({ANIM_WR_ANG_VEL, {p3_track("origin_ang_vel_node_name", {0}, 60.f)}});
  s.quat.push_back({ANIM_WR_ROT, {anim_quat_track("hip", {0, 10, 20, 30}), anim_quat_track("knee", {0, 15})}});
  s.real.push_back({ANIM_WR_REAL, {{"knee", 1.f, {0, 8}, {1, 2, 3, 4, 5, 6, 7, 8}}}});
  s.labels = {{"start", 0}, {"end", 30}};
  put("anim/v200.a2d", write_anim_v200(s));
  put("anim/v150.a2d", write_anim_old(s, false));
  put("anim/v100.a2d", write_anim_old(s, true));
}

// make_node_chain(n) gives n nodes, and its optional true is what the fan3 seed differs by.
// two_roots gets a third node with -1 in its second field and an identity rotation whose last row
// is {0, 0, 5}.
static void node_tree_seeds()
{
  put("node_tree/chain4", write_node_tree(make_node_chain(4)));
  put("node_tree/fan3", write_node_tree(make_node_chain(3, true)));
  NodeTreeSpec two_roots = make_node_chain(2);
  two_roots.nodes.push_back({"second_root", -1, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 5}}});
  put("node_tree/two_roots", write_node_tree(two_roots));
}

// Four points, the first three alike and the last all zeros, then one call of each action kind.
// Only the first action passes true. The actions' point indices stay within 0 to 3, and they name
// node0 to node3.
static void fast_phys_seeds()
{
  Fph3Writer w;
  w.points = {{9.8f, 0.5f, 1}, {9.8f, 0.5f, 1}, {9.8f, 0.5f, 1}, {0, 0, 0}};
  w.setPointToNode(true, 0, {0, 0, 0}, "node1");
  w.movePointWithNode(false, 0, {0, 0, 0}, "node1");
  w.integrate(false, 1, 4);
  w.rigidLink(false, 0, 1, 0.5f);
  w.lengthLimits(false, 1, 2, 0.8f, 1.2f);
  w.orientNode(false, 0, 1, {1, 0, 0}, "node2");
  w.cone(false, "node0", {0, 0, 0}, {0, 1, 0}, 0.5f, 0.3f, {1, 2}, {{1, 2, 2}});
  w.wedge(false, "node2", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.5f, 0.4f, {2}, {{0, 2, 1}});
  w.dirSpring(false, 1, 2, {1, 0, 0}, "node3", 2.f);
  w.limitedLink(false, 2, 3, 0.1f, {0, 1, 0}, 0.5f, "node3");
  put("fast_phys/actions.fph", w.build());
  // A one-point file whose setPointToNode names no_such_node, a node named by nothing else here.
  Fph3Writer u;
  u.points = {{0, 0, 0}};
  u.integrate(false, 0, 1);
  u.setPointToNode(false, 0, {1, 2, 3}, "no_such_node");
  put("fast_phys/unknown_node.fph", u.build());
}

static void phys_res_seeds()
{
  // Twelve floats: identity in the first nine and zeros in the last three.
  const PhysResWriter::Tm unit = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const PhysResWriter::V3 v1 = {1, 2, 3}, v2 = {4, 5, 6};
  // Body torso holds a marker, a material and one sphere, box and capsule, while arm is empty. One
  // joint of each of the four kinds follows between bodies 0 and 1, with the sph joint given them
  // as 1, 0. A raw four-byte skip chunk comes last.
  PhysResWriter w;
  w.beginBody("torso", unit, 70.f, v1);
  w.marker("head", unit);
  w.material("flesh");
  w.sphere(v1, 0.5f, "bone");
  w.box(unit, v2);
  w.capsule(v1, v2, 0.2f, "cloth");
  w.endBody();
  w.beginBody("arm", unit, 5.f, v2);
  w.endBody();
  w.ballJoint(0, 1, unit, v1, v2, 0.1f, 0.2f, "shoulder");
  const PhysResWriter::V3 hinge[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  w.hingeJoint(0, 1, hinge, 0.3f, 0.4f);
  const float rev[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  w.revJoint(0, 1, v1, v2, rev, 3, -4, "elbow");
  const PhysResWriter::V3 sph[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const float sv[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  w.sphJoint(1, 0, sph, sv, 1, 2);
  w.rawChunk("skip", {1, 2, 3, 4});
  put("phys_res/ragdoll.phys", w.finish());
}

// A 2 by 2 grid in the default form, then a 1 by 1 grid written as version 1 with every optional
// table filled. cface, nface and the extra's fc each hold two rows of zeros, pointing every corner
// at entry 0 of its one-entry colour, normal or extra list.
static void mesh_seeds()
{
  put("mesh/grid2x2", write_mesh_stream(make_grid_mesh(2, 2)));
  MeshStreamSpec s = make_grid_mesh(1, 1);
  s.version = 1;
  s.cvert = {{1, 0, 0, 1}};
  s.cface = {{0, 0, 0}, {0, 0, 0}};
  s.ntab = {2, 0, 1};
  s.nlist = {0};
  s.nface = {{0, 0, 0}, {0, 0, 0}};
  s.vertNorm = {{0, 1, 0}};
  MeshStreamSpec::Extra e;
  e.type = 5;
  e.vsize = 4;
  e.data = {1, 2, 3, 4};
  e.fc = {{0, 0, 0}, {0, 0, 0}};
  s.extra.push_back(e);
  put("mesh/v1_all_channels", write_mesh_stream(s));
}

// One record uses texture slots 0 and 3 and six values, the first and fifth left empty, with lm, l
// and f set. The bare record has only its class name.
static void material_props_seeds()
{
  MatPropsSpec m;
  m.className = "mat";
  m.textureIndex[0] = 0;
  m.textureIndex[1] = 3;
  m.values = {{}, mat_value_real(1.5f), mat_value_int(3), mat_value_color4(1, 0.5f, 0, 1), {}, mat_value_int(2)};
  m.lm = 2;
  m.l = 1;
  m.f = 1;
  // Each record goes through its own BinWriter, so each file holds exactly one record.
  BinWriter w;
  write_material_properties(w, m);
  put("material_props/record.bin", w.buf);
  MatPropsSpec bare;
  bare.className = "mat";
  BinWriter b;
  write_material_properties(b, bare);
  put("material_props/no_values.bin", b.buf);
}

// The material vertex data of the class of the targets' fixed dump; names for the factory flag
// (odd sizes) and without it.
static void mat_vdata_seeds()
{
  MatVdataSpec s = make_quads_mat_vdata("mat");
  s.mats[0].textureIndex[0] = 0;
  s.mats[1].textureIndex[0] = 1;
  s.mats[0].values = {{}, mat_value_real(1.5f), mat_value_int(3), mat_value_color4(1, 0.5f, 0, 1), {}, mat_value_int(2)};
  // Three texture names, one with a folder and extension, one bare and one empty. The packed
  // stream below keeps only the first and the empty one.
  put("mat_vdata/plain.bin", write_mat_vdata_stream({"./seed/a.dds", "seed_b", ""}, s, false));
  std::vector<uint8_t> packed = write_mat_vdata_stream({"./seed/a.dds", ""}, s, true);
  // An even-sized stream gets one zero byte, so 100 bytes become 101 and the packed file's size is
  // always odd.
  if (packed.size() % 2 == 0)
    packed.push_back(0);
  put("mat_vdata/packed_factory.bin", packed);
}

// One byte picking the kind, then the int32 size and the mesh data, over the targets' fixed
// material vertex data (make_quads_mat_vdata).
static void mesh_res_seeds()
{
  // The kind byte is followed by the size-prefixed data. Kinds 0, 1 and 2 below go with the plain,
  // skinned and morph meshes.
  auto res = [](uint8_t kind, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> b{kind};
    std::vector<uint8_t> sized = with_size_prefix(data);
    b.insert(b.end(), sized.begin(), sized.end());
    return b;
  };
  ShaderMeshSpec mesh = make_quads_mesh();
  // The second element is listed again in transElems.
  mesh.transElems = {mesh.elems[1]};
  put("mesh_res/plain.bin", res(0, write_shader_mesh_res(mesh)));
  SkinnedMeshSpec skin;
  // Three bones, only the last with a changed orgTm value, and one node id per bone. The two
  // groups list bones {2, 0} and {1}.
  skin.bones.resize(3);
  skin.bones[2].orgTm[9] = 2;
  skin.nodeIds = {0, 5, 1};
  skin.groups = {{{2, 0}, -1, 1}, {{1}, -1, 0}};
  skin.mesh = make_quads_mesh();
  put("mesh_res/skinned.bin", res(1, write_skinned_mesh_res(skin)));
  MorphMeshSpec morph;
  morph.arr[0] = {1, 2, 3};
  morph.arr[1] = {4, 5, 6, 7, 8};
  morph.mesh = make_quads_mesh();
  put("mesh_res/morph.bin", res(2, write_morph_mesh_res(morph)));
}

// Dynamic models and render-instance kinds of class "mat" over the quads.
static void dyn_scene_seeds()
{
  // Two levels with ranges 10 and 50 share one rigid on node 1. The rigid has two meshes with
  // meshDisabled 0 and 1, sphere radius 1 and one morph.
  DynLodsSpec s;
  s.mv = make_quads_mat_vdata("mat");
  s.nodeNames = {"root", "arm"};
  DynRigidSpec r;
  r.meshes = {make_quads_mesh(), make_quads_mesh()};
  r.meshDisabled = {0, 1};
  r.nodeId = 1;
  r.sphRadius = 1;
  MorphMeshSpec morph;
  morph.arr[0] = {1, 2};
  morph.mesh = make_quads_mesh();
  r.morphs = {morph};
  DynLevelSpec l0, l1;
  l0.rigids = {r};
  l0.range = 10;
  l1.rigids = {r};
  l1.range = 50;
  s.levels = {l0, l1};
  put("dyn_lods/rigid.bin", write_dyn_lods(s));
  // The second file reuses s: level 0 now counts one skin, and one variant adds a list of one
  // skinned mesh and an empty list. minConsts is 1 << 20 = 1048576.
  s.levels[0].skinCount = 1;
  DynSkinVariantSpec v;
  v.minConsts = 1 << 20;
  v.mv = make_quads_mat_vdata("mat");
  SkinnedMeshSpec skin;
  skin.bones.resize(2);
  skin.nodeIds = {0, 1};
  skin.groups = {{{1, 0}, -1, 0}};
  skin.mesh = make_quads_mesh();
  v.skins = {{skin}, {}};
  s.variants = {v};
  put("dyn_lods/skinned.bin", write_dyn_lods(s));

  // A render-instance kind with two identical levels, each listing its second element in
  // transElems and carrying five extra values.
  RendInstSpec k;
  k.mv = make_quads_mat_vdata("mat");
  RendInstLevelSpec lv;
  lv.mesh = make_quads_mesh();
  lv.mesh.transElems = {lv.mesh.elems[1]};
  lv.extra = {1, 2, 3, 4, 5};
  k.levels = {lv, lv};
  put("rend_inst/two_levels.bin", write_rend_inst(k));
}

// Binary scenes of class "mat" over the quads: levels, a transparent object, and the lightmap
// kinds of each layout (blocks, DUAL pairs, packed DDS files).
static void scn2_seeds()
{
  // Two 4 by 4 images of format 21, one in DDSx form for the first three files and one plain DDS
  // for the bump file.
  DdsxDesc x;
  x.format = 21;
  x.width = x.height = 4;
  std::vector<uint8_t> ddsx = write_ddsx(x, make_ddsx_body(x, 1));
  DdsDesc d;
  dds_masks_for_format(21, d);
  d.width = d.height = 4;
  std::vector<uint8_t> dds = write_dds(d, make_dds_body(d, 1));

  Scn2Spec s;
  s.mv = make_quads_mat_vdata("mat");
  s.mv.mats[0].lm = 0;
  s.mv.mats[0].textureIndex[0] = 0;
  s.texIndices = {1, -1};
  Scn2ObjectSpec o;
  o.lods = {{make_quads_mesh(), 0}, {make_quads_mesh(), 100}};
  o.minDist2 = 1;
  o.extra = {1, 2, 3, 4};
  // A second object with a single LOD built in place, centred at x = 30.
  Scn2ObjectSpec glass;
  glass.lods = {{ShaderMeshSpec{{}, {{1, 1, 1, 0, 6, -1, 2}}, 1}, 0}};
  glass.center = {30, 0, 0};
  s.objects = {o, glass};
  s.trailingInts = {1};
  s.extras = {{}};
  s.lightmaps = {{ddsx}};
  // s is reused: later files change only the kind, the lightmap list and, for bump, packedMv,
  // while the objects stay the same. DUAL gets two pairs, SB2 one triple with an empty middle, and
  // bump one group of five DDS images.
  put("scn2/dds.bin", write_scn2(s));
  s.kind = SCN2_LM_DUAL;
  s.lightmaps = {{ddsx, ddsx}, {ddsx, ddsx}};
  put("scn2/dual.bin", write_scn2(s));
  s.kind = SCN2_LM_SB2;
  s.lightmaps = {{ddsx, {}, ddsx}};
  put("scn2/sb2.bin", write_scn2(s));
  s.kind = SCN2_LM_BUMP;
  s.packedMv = true;
  s.lightmaps = {{dds, dds, dds, dds, dds}};
  put("scn2/bump.bin", write_scn2(s));
}

// gameres_records: class selector and reference count, then the record.
static void record_seed(const char *name, uint8_t cls, uint8_t refs, const std::vector<uint8_t> &rec)
{
  // Two bytes ahead of the record, class selector then reference count. The seeds below use
  // classes 0 to 5.
  std::vector<uint8_t> b = {cls, refs};
  b.insert(b.end(), rec.begin(), rec.end());
  put(std::string("gameres_records/") + name, b);
}

// Textures by name and by an empty DDSx record, characters, two physics-object forms, an effect,
// animation data and two animchar forms.
static void gameres_record_seeds()
{
  record_seed("texture_name", 0, 0, write_texture_name_record("tex/a.dds"));
  record_seed("texture_zero", 0, 0, write_texture_ddsx_record({}));
  CharacterRecSpec c;
  c.rootNode = "root";
  // One character record each for versions 0, 1 and 2, named character_0 to character_2, with
  // class 1 and two references.
  for (int v = 0; v < 3; v++)
  {
    c.version = v;
    record_seed(("character_" + std::to_string(v)).c_str(), 1, 2, write_character_record(c));
  }
  record_seed("physobj_pho0", 2, 3, write_physobj_pho0(2));
  // A physics resource of one empty body, wrapped as a po1s record.
  PhysResWriter pw;
  PhysResWriter::Tm tm = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  PhysResWriter::V3 in = {1, 1, 1};
  pw.beginBody("b", tm, 1, in);
  pw.endBody();
  record_seed("physobj_po1s", 2, 2, write_physobj_po1s(pw.finish()));
  record_seed("effect", 3, 2, write_effect_record("Fx", {0, 1, 2}));
  AnimSpec a;
  a.quat.push_back({ANIM_WR_ROT, {anim_quat_track("hip", {0, 10})}});
  record_seed("anim2data", 4, 0, write_anim2data_record(write_anim_v200(a)));
  // Both animchar records carry the compact image of a block parsed from one line of text. sizeof
  // counts the terminating zero, hence the minus 1.
  DataBlock blk;
  const char text[] = "dont_use_anim:b=yes\n";
  blk.loadFromText(text, int(sizeof(text) - 1));
  std::vector<uint8_t> img;
  build_compact_block_image(blk, img);
  record_seed("animchar_plus", 5, 1, write_animchar_ac1plus(img, "graph"));
  record_seed("animchar_pdl", 5, 1, write_animchar_ac1(img, "prog", {1, 2, 3}));
}

// effect_blob: the class name, a zero byte, the blob of its schema.
static void effect_blob_seed(const char *name, const std::string &cls, const std::vector<uint8_t> &blob)
{
  // Class FlowPs with a 10-byte blob gives 6 name bytes, the zero and the blob, 17 bytes in all.
  std::vector<uint8_t> b(cls.begin(), cls.end());
  b.push_back(0);
  b.insert(b.end(), blob.begin(), blob.end());
  put(std::string("effect_blob/") + name, b);
}

static void effect_blob_seeds()
{
  // Every schema gets a seed of default values, named class_defaults.
  for (const std::string &cls : fx_effect_schema_names())
  {
    const FxSchema &s = *find_fx_effect_schema(cls);
    effect_blob_seed((cls + "_defaults").c_str(), cls, write_fx_record(s, FxRec()));
  }
  FxRec burst;
  // The records below set fields by name in nested sections. Some are reused: flow2 starts as a
  // copy of burst, and planes feeds both the AnimPlanes2Fx and AnimPlanesFx seeds.
  burst.rec("params").set("particleCount", 8).set("burstMode", 1).set("sorted", 1).set("frameColumns", 2);
  burst.rec("emitter").set("geometry", 1).set("isVolume", 1);
  effect_blob_seed("FlowPs_burst", "FlowPs", write_fx_record(*find_fx_effect_schema("FlowPs"), burst));
  FxRec badVersion;
  // Only the emitter section's version changes, to 3.
  badVersion.rec("emitter").version = 3;
  effect_blob_seed("FlowPs_emitter_v3", "FlowPs", write_fx_record(*find_fx_effect_schema("FlowPs"), badVersion));
  FxRec flow2 = burst;
  flow2.rec("params").set("turbulence", 1).set("noiseSpeed", 2).set("noiseScale", 0.5).set("windScale", 1);
  effect_blob_seed("FlowPs2_burst_turbulence", "FlowPs2", write_fx_record(*find_fx_effect_schema("FlowPs2"), flow2));
  FxRec rain;
  rain.rec("params").set("frameColumns", 2).set("frameRows", 2).rec("shader").set("sorted", 1);
  rain.rec("params").rec("rain").set("dropVelocitySpreadX", 1).set("dropVelocityY", -2);
  effect_blob_seed("RainPs_atlas", "RainPs", write_fx_record(*find_fx_effect_schema("RainPs"), rain));
  FxRec emitters;
  emitters.rec("params").set("burstMode", 1).set("turbulence", 1).set("subEffect", 0);
  effect_blob_seed("EmitterFlowPs_burst", "EmitterFlowPs",
    write_fx_record(*find_fx_effect_schema("EmitterFlowPs"), emitters));
  FxRec insects;
  insects.rec("params").set("speed", 0).set("insectCount", 3).set("shaderMode", 1);
  effect_blob_seed("InsectsPs_still", "InsectsPs", write_fx_record(*find_fx_effect_schema("InsectsPs"), insects));
  FxRec planes;
  FxRec plane;
  plane.rec("life").set("repeat", 1).set("lifeVar", 0.5).set("delay", 0.05);
  plane.set("orientToNormal", 1).set("orientation", 1).set("randomSpinDir", 1).set("framesAcross", 4).set("framesDown", 2);
  plane.rec("spin").set("scale", 1).rec("time").set("wrapMode", 0);
  planes.rec("params").arrays["planes"] = {plane, plane};
  planes.rec("params").rec("shader").set("sorted", 1).set("shader", 2);
  effect_blob_seed("AnimPlanes2Fx_grid", "AnimPlanes2Fx", write_fx_record(*find_fx_effect_schema("AnimPlanes2Fx"), planes));
  effect_blob_seed("AnimPlanesFx_two", "AnimPlanesFx", write_fx_record(*find_fx_effect_schema("AnimPlanesFx"), planes));
  FxRec lens;
  lens.rec("params").rec("life").set("repeat", 1).set("life", 0.1).set("repeatDelay", 0.02);
  lens.rec("params").arrays["elements"] = {FxRec(), FxRec()};
  lens.rec("params").arrays["elements"][1].set("randomSpinDir", 1).rec("size").rec("time").set("wrapMode", 2);
  effect_blob_seed("LensFlareFx_repeat", "LensFlareFx", write_fx_record(*find_fx_effect_schema("LensFlareFx"), lens));
  // arcs is built here but written further down, for LightningFx.
  FxRec arcs;
  arcs.rec("params").set("maxArcs", 3).set("maxSegments", 40).set("noise", 2).set("lifeVar", 0.4).set("frames", 0);
  FxRec blood;
  // blood is written twice, for Blood2Ps and for BloodPs.
  blood.rec("params").set("framesAcross", 4).set("framesDown", 2).set("floorFrames", 3).set("wallFrames", 2).set(
    "splashLead", 0.05);
  blood.rec("params").rec("drops").set("spread", 0.5).set("speedVar", 0.5);
  blood.rec("params").rec("shader").set("sorted", 1).set("useColorMult", 1);
  effect_blob_seed("Blood2Ps_frames", "Blood2Ps", write_fx_record(*find_fx_effect_schema("Blood2Ps"), blood));
  effect_blob_seed("BloodPs_grid", "BloodPs", write_fx_record(*find_fx_effect_schema("BloodPs"), blood));
  FxRec leaves;
  leaves.rec("params").set("life", 0.1).set("fadeIn", 0.02).set("fadeOut", 0.05).set("swingTime", 0.03).set(
    "swingSpread", 0.5).set("landingFraction", 0.2).set("framesAcross", 2).set("sorted", 1);
  effect_blob_seed("LeavesPs_landing", "LeavesPs", write_fx_record(*find_fx_effect_schema("LeavesPs"), leaves));
  effect_blob_seed("LightningFx_noisy", "LightningFx", write_fx_record(*find_fx_effect_schema("LightningFx"), arcs));
  FxRec trails;
  trails.rec("params").set("maxTrails", 3).set("segments", 4).set("trailTime", 0.1).set("frames", 2).set("texScroll", 1);
  effect_blob_seed("TrailFx_short", "TrailFx", write_fx_record(*find_fx_effect_schema("TrailFx"), trails));
  FxRec flow;
  flow.rec("params").set("count", 3).set("segments", 5).set("trailTime", 0.1).set("burst", 1).set("wanderRate", 30).set(
    "directionFactor", 1).set("gravity", 5).set("drag", 2).set("lifeVar", 0.05);
  effect_blob_seed("TrailFlowFx_burst", "TrailFlowFx", write_fx_record(*find_fx_effect_schema("TrailFlowFx"), flow));
  // A one-triangle mesh with sides of 0.01 and all normals along +z, for the first ShellsPs seed.
  // The second seed passes no mesh and sets stepTime 0.
  FxShellMesh mesh;
  mesh.positions = {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}};
  mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh.indices = {0, 1, 2};
  FxRec shells;
  shells.rec("params").set("speed", 3).set("spread", 0.5).set("stepTime", 0.02);
  effect_blob_seed("ShellsPs_mesh", "ShellsPs", write_shells_ps_blob(shells, &mesh));
  FxRec shellsZero;
  shellsZero.rec("params").set("stepTime", 0);
  effect_blob_seed("ShellsPs_zero_step", "ShellsPs", write_shells_ps_blob(shellsZero, nullptr));
  // One shader name, one triangle mesh and two tracks. The first track has two keys each of
  // position, rotation and colour up to endTime 0.3, and the second is left at its defaults.
  FxBakedBlob baked;
  baked.shaders = {"baked_shader"};
  FxBakedBlob::Mesh tri;
  tri.verts = {{{0, 0, 0}, 0, {0, 0}}, {{1, 0, 0}, 0, {1, 0}}, {{0, 1, 0}, 0, {0, 1}}};
  tri.indices = {0, 1, 2};
  baked.meshes = {tri};
  FxBakedBlob::Track track;
  track.shader = 4 | 0x200;
  track.mesh = 0;
  track.endTime = 0.3f;
  track.pos = {{0, 0, 0, 0}, {1, 2, 3, 0.2f}};
  track.rot = {{0, 0, 0, 1, 0}, {0, 1, 0, 0, 0.1f}};
  track.color = {{0xFF000000u, 0}, {0x80FFFFFFu, 0.3f}};
  baked.tracks = {track, FxBakedBlob::Track()};
  effect_blob_seed("BakedScriptedFx_tracks", "BakedScriptedFx", write_baked_fx_blob(baked));
}

int main(int argc, char **argv)
{
  // Exactly one argument, the fuzz folder, is accepted; anything else prints the usage and returns
  // 2.
  if (argc != 2)
  {
    fprintf(stderr, "usage: fuzz_gameres_seeds <fuzz folder>\n");
    return 2;
  }
  root = argv[1];
  // Each group writes under its own corpus subfolder. A failed write exits at once, so the groups
  // after it are left unwritten.
  grp1_seeds();
  anim_seeds();
  node_tree_seeds();
  fast_phys_seeds();
  phys_res_seeds();
  mesh_seeds();
  material_props_seeds();
  mat_vdata_seeds();
  mesh_res_seeds();
  dyn_scene_seeds();
  scn2_seeds();
  gameres_record_seeds();
  effect_blob_seeds();
  return 0;
}
