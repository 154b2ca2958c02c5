// GuiMonster::update of a generated 30-bone box character with trails at 512 x 512 on the headless
// driver, against the very same device calls recorded from one of its updates and issued again by
// a plain loop. One run of alternated rounds, each ending with glFinish so that llvmpipe's
// rasterising counts in the round that caused it.
#include "../../prog/engine2/drv3d/drv3dInternal.h"
#include "../../prog/engine2/shaders/shadersInternal.h"
#include "../common/gameDriverBringUp.h"
#include "../common/alternated.h"
#include "../common/recordingDevice.h"
#include <game/gameShaderDump.h>
#include <charWriter.h>
#include <fxBlobWriter.h>
#include <grp1Writer.h>
#include <resRecordWriters.h>
#include <testLevelWriter.h>
#include <guiMonster.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <fx/ost_effectObject.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <shaders/ost_fxInterface.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <benchmark/benchmark.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <memory>

namespace
{
RecordingDevice *recorder = nullptr;
PFNGLFINISHPROC gl_finish = nullptr;
std::vector<uint8_t> dump;


std::vector<uint8_t> monster_pack()
{
  Grp1PackBuilder pack;
  pack.add(GRW_TEXTURE_CLASS, "monster_white", write_texture_ddsx_record(test_level_solid_texture(0xFFFFFFFF)));
  add_generated_character(pack, "monster_box", write_solid_char_model(SolidCharShape::BOX, 0xFF30C060, 1.0f, 1.8f, 0.f),
    "monster_white", humanoid_char_nodes(29));
  FxRec trail;
  trail.rec("params").set("maxTrails", 5).set("segments", 8).set("trailTime", 1).rec("shader").set("texture", 0).set(
    "shader", 0);
  pack.add(GRW_EFFECT_CLASS, "monster_trail", write_fx_effect_record("TrailFx", trail), {"monster_white"});
  return pack.build();
}

bool set_up()
{
  drv_device_wrapper = [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * { return recorder = new RecordingDevice(d, 1); };
  if (!benchdriver::bring_up_game_driver("OstrelGuiMonsterBench", "gui monster", dump))
    return false;
  gl_finish = (PFNGLFINISHPROC)SDL_GL_GetProcAddress("glFinish");
  char tmpl[] = "/tmp/guiMonsterBenchXXXXXX";
  if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
    return false;
  add_base_path("");
  std::vector<uint8_t> pack = monster_pack();
  FILE *f = fopen("monster.grp", "wb");
  if (!f)
    return false;
  fwrite(pack.data(), 1, pack.size(), f);
  fclose(f);
  register_texture_gameres_factory();
  register_dynmodel_gameres_factory();
  register_geomnodetree_gameres_factory();
  register_character_gameres_factory();
  register_effect_gameres_factory();
  register_common_fx_factories();
  FxInterface::init();
  load_game_res_pack("monster.grp");
  set_global_shader_real(find_shader_var_id("lightmap_scale"), 1.f);
  return gl_finish && recorder;
}
// The monster, its resources, the shaders' vertex declarations and the driver go in that order:
// the driver's tables hold the only references to declarations no draw has bound.
void tear_down(std::unique_ptr<GuiMonster> &monster)
{
  monster.reset();
  term_game_res_system();
  FxInterface::close();
  term_instancing();
  release_vdecl_cache();
  release_dump_shaders();
  release_shader_dump();
  shutdown_driver();
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (!set_up())
  {
    fprintf(stderr, "driver, shaders or pack did not come up\n");
    return 1;
  }
  std::unique_ptr<GuiMonster> held(new GuiMonster);
  GuiMonster &monster = *held;
  monster.monster.load("monster_box");
  monster.monster.setTrailsFx("monster_trail");
  if (!monster.monster.character || !monster.monster.trailsInUse)
  {
    fprintf(stderr, "no character or trails\n");
    return 1;
  }
  for (int i = 0; i < 5; i++)
    monster.update(); // shaders translated, buffers uploaded, trails grown
  gl_finish();
  recorder->recording = true;
  monster.update();
  recorder->recording = false;
  gl_finish();
  printf("recorded calls: %d\n", int(recorder->ops[0].size()));

  auto subject = [&] {
    monster.update();
    gl_finish();
  };
  auto reference = [&] {
    beginscene();
    for (const Op &op : recorder->ops[0])
      op(recorder->real);
    endscene();
    gl_finish();
  };
  AlternatedRatio r = time_alternated(201, subject, reference, true);
  // The figure is reported against its target, not enforced.
  print_alternated("GuiMonster::update 30 bones + trails, 512x512 / recorded loop", r, 1.2, 201);
  tear_down(held);
  return 0;
}
