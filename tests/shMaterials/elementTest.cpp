/*
 * Exercises the element a material makes, using the material_desc dump and the counting driver
 * hooks. Each test loads a dump and builds a material and its element with make. It then checks
 * what the element does with that: which material values land in its locals, how texture
 * references are acquired and released, which dynamic variant and passes global values select,
 * when state blocks are recorded, and what prepare and renderInstanced send. TearDown drops the
 * fixture's reference before the base TearDown checks the registry is empty. Tests that release
 * the material early therefore set mat to null.
 */
#include "shMatTestUtil.h"
#include <3d/ost_texFactory.h>
#include <3d/ost_texMgr.h>

namespace
{
struct ShaderElements : ShaderMaterialTest
{
  ShaderMaterial *mat = nullptr;
  ShaderElement *elem = nullptr;

  // A material of the class with the script; its element.
  void make(const char *cls, const char *script = "", TextureId slot0 = -1)
  {
    ShaderMaterialDesc desc;
    ShaderMaterialDesc::setString(desc.className, cls);
    ShaderMaterialDesc::setString(desc.script, script);
    desc.textures[0] = slot0;
    desc.diffuse = Color4(0.5f, 0.25f, 1, 1);
    mat = new_shader_material(&desc);
    ASSERT_NE(mat, nullptr);
    mat->addRef();
    elem = mat->makeElement();
    ASSERT_NE(elem, nullptr);
  }
  void TearDown() override
  {
    // mat is null when the test has already dropped the reference itself.
    if (mat)
      mat->delRef();
    ShaderMaterialTest::TearDown();
  }
  // Reads a float at a byte offset in the element's locals. material_desc places gloss at 40,
  // layers at 44, tint at 48, detail_tex at 8 and hidden at 64.
  float localReal(int ofs) { return *(const float *)(elem->locals() + ofs); }
};

TEST_F(ShaderElements, LocalsComeFromTheMaterial)
{
  load();
  // hidden is scripted here but is still expected to read 0, because that variable ignores the
  // script.
  make("mat", "gloss=1.5\r\nlayers=4\r\ntint=1,2,3,4\r\nhidden=9");
  mat->setLightmapIndex(200);
  EXPECT_EQ(localReal(40), 1.5f);
  EXPECT_EQ(*(const int *)(elem->locals() + 44), 4);
  // 48 + 12 is the fourth component of tint, which the script sets to 4.
  EXPECT_EQ(localReal(48 + 12), 4.f);
  EXPECT_EQ(localReal(24), 0.5f) << "diffuse colour";
  EXPECT_EQ(localReal(64), 0.f) << "not scripted: not copied";
  // The element was built before setLightmapIndex(200), and offset 68 keeps the index it had at
  // that time.
  EXPECT_EQ(*(const int16_t *)(elem->locals() + 68), -1) << "lightmap index when built";
  EXPECT_EQ(elem->getCodeValue(), 0);
  // The two channels are the ones listed in the class's code description.
  EXPECT_EQ(elem->getChannels().count, 2u);
}

TEST_F(ShaderElements, MissingTextureStandsInWhileSubstitutionIsOn)
{
  load();
  // With substitution on, an empty slot 0 takes the factory's missing texture. With it off, the
  // slot stays -1 with no driver texture.
  file_texture_factory.useMissingTex = true;
  make("plain");
  TextureId missing = file_texture_factory.missingTexId;
  EXPECT_NE(missing, -1);
  EXPECT_EQ(elem->texLocal(0)->texId, missing);
  EXPECT_TRUE(elem->usesTexture(missing));
  mat->delRef();
  mat = nullptr;

  file_texture_factory.useMissingTex = false;
  make("plain");
  EXPECT_EQ(elem->texLocal(0)->texId, -1);
  EXPECT_EQ(elem->texLocal(0)->drvTex, 0u);
}

TEST_F(ShaderElements, TextureReferencesFollowReplacements)
{
  load();
  // acquireTexture hands back 1000 + id, so slot texture 5 becomes driver texture 1005.
  make("plain", "", 5);
  EXPECT_EQ(CountingRender::acquired, std::vector<int>{5});
  EXPECT_EQ(elem->texLocal(0)->drvTex, 1005u);
  EXPECT_TRUE(elem->replaceTexture(5, 5));
  EXPECT_EQ(CountingRender::acquired.size(), 1u) << "equal ids: references unchanged";
  EXPECT_TRUE(CountingRender::released.empty());
  // 6 is not used by the element, so nothing is replaced and false comes back.
  EXPECT_FALSE(elem->replaceTexture(6, 7));
  // Replacing through the material releases the old id 5 at once. Dropping the material later
  // releases the new id 8.
  EXPECT_TRUE(mat->replaceTexture(5, 8));
  EXPECT_EQ(elem->texLocal(0)->texId, 8);
  EXPECT_EQ(CountingRender::released, std::vector<int>{5});
  mat->delRef();
  mat = nullptr;
  EXPECT_EQ(CountingRender::released, (std::vector<int>{5, 8}));
}

TEST_F(ShaderElements, SettersReachElementsThatCopyTheVariable)
{
  load();
  make("mat");
  // A nonzero generation is planted so the test can see each setter reset it to -1.
  elem->dataGeneration = 3;
  EXPECT_TRUE(mat->setRealVariable(var("gloss"), 0.75f));
  EXPECT_EQ(localReal(40), 0.75f);
  EXPECT_EQ(elem->dataGeneration, -1);
  elem->dataGeneration = 3;
  EXPECT_TRUE(mat->setRealVariable(var("hidden"), 2.f)) << "copied by the element code all the same";
  // detail_tex is copied to local offset 8, which is why it is read back through texLocal(8).
  // Setting a second texture releases the first one, 11.
  EXPECT_TRUE(mat->setTextureVariable(var("detail_tex"), 11));
  EXPECT_EQ(elem->texLocal(8)->texId, 11);
  EXPECT_TRUE(mat->setTextureVariable(var("detail_tex"), 12));
  EXPECT_EQ(CountingRender::released, std::vector<int>{11});
  EXPECT_TRUE(mat->setIntVariable(var("num_material_passes"), 2));
  EXPECT_EQ(elem->dataGeneration, -1);
}

TEST_F(ShaderElements, NoDynamicVariantDrawsNothing)
{
  load();
  make("mat");
  // The element's dynamic key reads the fog interval, whose boundary is 0.5. A value of 0.75
  // selects no variant, so render draws nothing, setStates and prepare fail, and curVariant stays
  // -1.
  ASSERT_TRUE(set_global_shader_real(var("fog_density"), 0.75f));
  elem->render(0, 3, -1, 1, 4);
  EXPECT_EQ(CountingRender::draws, 0);
  EXPECT_FALSE(elem->setStates(0, true));
  ShaderPreparedItem item;
  EXPECT_FALSE(elem->prepare(item, 0, 0));
  EXPECT_EQ(elem->curVariant, -1);
  // Back at 0.25 the key picks the two-pass variant, so only passes 0 and 1 can be set.
  ASSERT_TRUE(set_global_shader_real(var("fog_density"), 0.25f));
  EXPECT_TRUE(elem->setStates(1, false));
  EXPECT_FALSE(elem->setStates(2, false)) << "the variant has two passes";
  EXPECT_FALSE(elem->setStates(4, false));
}

TEST_F(ShaderElements, RenderAppliesEveryPassAndDraws)
{
  load();
  make("mat");
  // The two-pass variant applies shaders and runs static code once per pass. An index start of -1
  // draws without indices, while 0 uses the indexed draw.
  int passes = shader_pass_counter;
  elem->render(0, 3, -1, 1, 4);
  EXPECT_EQ(shader_pass_counter - passes, 2);
  EXPECT_EQ(CountingRender::vsSet, 2);
  EXPECT_EQ(CountingRender::psSet, 2);
  EXPECT_EQ(CountingRender::cullCalls, 2) << "static code per pass";
  EXPECT_EQ(CountingRender::draws, 2);
  elem->render(0, 3, 0, 1, 4);
  EXPECT_EQ(CountingRender::drawinds, 2);
  // 64-bit form: without state blocks an entry is the pass record's dump offset
  const ShaderPassState *ps = shader_pass_state_of(elem->curPassStates[0]);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->dynCode, CODE_DYN);
  EXPECT_EQ(elem->curPassStates[2], SHEL_PASS_NONE);
}

TEST_F(ShaderElements, OneDrawSendsEachDirtyRunOnce)
{
  load();
  make("plain");
  // Registers 0 and 1 are adjacent, so they go out together as one run of 2.
  elem->render(0, 3, -1, 1, 4);
  // dynamic code writes registers 0, 1 and 5: two runs
  EXPECT_EQ(CountingRender::vsConstRuns, (std::vector<std::pair<int, int>>{{0, 2}, {5, 1}}));
}

TEST_F(ShaderElements, StateBlocksAreRecordedAtTheFirstDraw)
{
  load();
  // Turned on before make: changing it while a material exists is fatal.
  set_shader_use_stateblocks(true);
  make("mat");
  EXPECT_EQ(elem->passStates[0], SHEL_PASS_UNRECORDED);
  EXPECT_EQ(elem->passStates[1], SHEL_PASS_UNRECORDED);
  EXPECT_EQ(elem->passStates[2], SHEL_PASS_NONE);
  elem->render(0, 3, -1, 1, 4);
  EXPECT_EQ(CountingRender::blocksBegun, 2);
  // The counting driver hands out block ids from 10, so the two passes record as 10 and 11, and
  // the next block after deletion gets 12.
  EXPECT_EQ(elem->passStates[0], 10);
  EXPECT_EQ(elem->passStates[1], 11);
  EXPECT_EQ(CountingRender::blocksApplied, 2);
  // Static code runs only while a block is recorded. Later draws apply the block and do not run it
  // again.
  EXPECT_EQ(CountingRender::cullCalls, 2) << "static code only while recording";
  elem->render(0, 3, -1, 1, 4);
  EXPECT_EQ(CountingRender::blocksBegun, 2);
  EXPECT_EQ(CountingRender::blocksApplied, 4);
  EXPECT_EQ(CountingRender::cullCalls, 2);
  elem->deleteStateBlocks();
  EXPECT_EQ(CountingRender::blocksDeleted, 2);
  EXPECT_EQ(elem->passStates[0], SHEL_PASS_UNRECORDED);
  elem->render(0, 3, -1, 1, 4);
  EXPECT_EQ(elem->passStates[0], 12);
  delete_all_material_state_blocks();
  EXPECT_EQ(elem->passStates[1], SHEL_PASS_UNRECORDED);
}

TEST_F(ShaderElements, FailedStateBlockIsFatal)
{
  load();
  set_shader_use_stateblocks(true);
  make("plain");
  // endStateBlock returns this value, and -1 makes the recording fail fatally.
  CountingRender::nextBlock = -1;
  EXPECT_EXIT(elem->render(0, 3, -1, 1, 4), ::testing::ExitedWithCode(1),
    fatal_report_starts("cannot create stateblock: for material plain\nerr: test driver error"));
}

TEST_F(ShaderElements, PrepareSharesDataUntilAGlobalChanges)
{
  load();
  make("mat", "gloss=2\r\ntint=1,2,3,4");
  ShaderPreparedItem a, b, c;
  ASSERT_TRUE(elem->prepare(a, 0, 0));
  // The data holds the fog global (4 bytes), gloss (4 bytes) and tint (16 bytes). Its first float
  // is the fog default 0.25, the second is gloss 2, and the sixth is tint's last component, 4.
  EXPECT_EQ(a.dataSize, 4 + 4 + 16);
  EXPECT_EQ(a.shared, nullptr);
  EXPECT_EQ(a.sharedSize, 0);
  EXPECT_EQ(((const float *)a.data)[0], 0.25f);
  EXPECT_EQ(((const float *)a.data)[1], 2.f);
  EXPECT_EQ(((const float *)a.data)[5], 4.f);
  EXPECT_EQ(a.passes, elem->curPassStates);
  ASSERT_TRUE(elem->prepare(b, 0, 0));
  // An unchanged second prepare returns the same data pointer. A changed global forces fresh data
  // holding the new value.
  EXPECT_EQ(b.data, a.data);
  ASSERT_TRUE(set_global_shader_real(var("fog_density"), 0.3f));
  ASSERT_TRUE(elem->prepare(c, 0, 0));
  EXPECT_NE(c.data, a.data);
  EXPECT_EQ(((const float *)c.data)[0], 0.3f);

  // the registers [6, 8) stay out of the shared data: the gloss and tint records
  ShaderPreparedItem s;
  mat->setRealVariable(var("gloss"), 1.f);
  ASSERT_TRUE(elem->prepare(s, 6, 8));
  EXPECT_EQ(s.dataSize, 24);
  EXPECT_EQ(s.sharedSize, 4);
  EXPECT_EQ(((const float *)s.shared)[0], 0.3f);
  // Prepared data stays pooled until the pools are reset, so every test that prepares ends with
  // this call.
  reset_shader_fetch_pools();
}

TEST_F(ShaderElements, FetchSlotsAreGivenBack)
{
  load();
  make("plain");
  int before = get_fetched_data_slot_count();
  ShaderPreparedItem item;
  ASSERT_TRUE(elem->prepare(item, 0, 0));
  // Each prepared element holds one fetch slot, which is returned when its material is freed.
  EXPECT_EQ(get_fetched_data_slot_count(), before + 1);
  mat->delRef();
  mat = nullptr;
  EXPECT_EQ(get_fetched_data_slot_count(), before);
  reset_shader_fetch_pools();
}

TEST_F(ShaderElements, InstancedDrawSendsThePerInstanceRange)
{
  load();
  make("plain");
  ShaderPreparedItem item;
  ASSERT_TRUE(elem->prepare(item, 0, 2));
  ShaderInstanceRecord inst[3] = {{elem, item.data, item.dataSize, nullptr, 0}, {elem, item.data, item.dataSize, nullptr, 0},
    {elem, item.data, item.dataSize, nullptr, 0}};
  // Clearing the last applied pass makes the first call apply the pass, so the second call can
  // show that it skips an unchanged pass.
  shader_last_applied_pass = SHEL_PASS_NONE;
  elem->renderInstanced(0, 3, 0, 1, false, false, item, 0, 2, inst, 3);
  EXPECT_EQ(CountingRender::drawinds, 1);
  ASSERT_FALSE(CountingRender::vsConstRuns.empty());
  // The per-instance range starts at register 2. Three instances of 2 registers each send one run
  // of 6.
  EXPECT_EQ(CountingRender::vsConstRuns.back(), (std::pair<int, int>{2, 6}));
  int applied = CountingRender::vsSet;
  elem->renderInstanced(0, 3, 0, 1, false, false, item, 0, 2, inst, 3);
  EXPECT_EQ(CountingRender::vsSet, applied) << "the same pass is not applied twice";
  reset_shader_fetch_pools();
}

TEST_F(ShaderElements, InstanceBufferOverflowIsFatal)
{
  load();
  make("plain");
  ShaderPreparedItem item;
  ASSERT_TRUE(elem->prepare(item, 0, 16));
  std::vector<ShaderInstanceRecord> inst(17, ShaderInstanceRecord{elem, item.data, item.dataSize, nullptr, 0});
  // 16 instances of 16 four-float registers take 16 × 16 × 16 = 4096 bytes, which just fits, while
  // 17 overflow.
  elem->renderInstanced(0, 3, 0, 1, true, false, item, 0, 16, inst.data(), 16);
  EXPECT_EXIT(elem->renderInstanced(0, 3, 0, 1, true, false, item, 0, 16, inst.data(), 17),
    ::testing::ExitedWithCode(1),
    fatal_report_starts("renderInstanced: 17 instances of 16 registers overflow the 4096-byte instance buffer"));
  reset_shader_fetch_pools();
}

TEST_F(ShaderElements, DynamicKeyOfAMissingTextureTakesIndexZero)
{
  ShdDesc d = material_desc();
  d.classes[0].codes[0].dynKey = {5 | 1u << 16}; // the detail texture
  load(d);
  make("mat");
  // With no texture in the detail slot, the key reads index 0, which maps to variant 0. A set
  // texture moves the key to an index with no variant.
  EXPECT_EQ(choose_dynamic_variant(*elem), 0);
  mat->setTextureVariable(var("detail_tex"), 3);
  EXPECT_EQ(choose_dynamic_variant(*elem), -1);
}

TEST_F(ShaderElements, DynamicKeyOnAnUncopiedVariableIsFatal)
{
  ShdDesc d = material_desc();
  // Clearing matVars leaves gloss uncopied, while the dynamic key still reads it.
  d.classes[0].codes[0].matVars = {};
  d.classes[0].codes[0].dynKey = {3 | 1u << 16}; // gloss
  load(d);
  EXPECT_EXIT(make("mat"), ::testing::ExitedWithCode(1),
    fatal_report_starts("[ERROR] value of variable 'gloss' not found in shader element"));
}
} // namespace

namespace
{
TEST_F(ShaderElements, ConstantArrayReachesElementsAndClones)
{
  load();
  make("plain");
  static const float regs[3][4] = {};
  static const ShaderConstArray arr = {regs[0], 3};
  EXPECT_EQ(mat->getConstArrayCount(), 0);
  // The material passes the array pointer to its element and reports its count of 3. A clone keeps
  // the same pointer, and so does the clone's own element, which prepare then flags as having a
  // const array.
  EXPECT_TRUE(mat->setConstArray(&arr));
  EXPECT_EQ(elem->st.constArray, &arr);
  EXPECT_EQ(mat->getConstArrayCount(), 3);
  ShaderMaterial *c = mat->clone();
  c->addRef();
  EXPECT_EQ(c->getConstArrayCount(), 3);
  ShaderElement *ce = c->makeElement();
  EXPECT_NE(ce, elem);
  EXPECT_EQ(ce->st.constArray, &arr);
  ShaderPreparedItem item;
  ASSERT_TRUE(ce->prepare(item, 0, 0));
  EXPECT_EQ(item.hasConstArray, 1);
  c->delRef();
  reset_shader_fetch_pools();
}

TEST_F(ShaderElements, SetStatesCountsThePass)
{
  load();
  make("plain");
  int passes = shader_pass_counter;
  // With instancing on, setStates marks the states as set outside. The pass counter rises by one
  // per call.
  shader_instancing_on = true;
  shader_states_set_outside = false;
  EXPECT_TRUE(elem->setStates(0, false));
  EXPECT_TRUE(shader_states_set_outside);
  shader_instancing_on = false;
  EXPECT_EQ(shader_pass_counter, passes + 1);
  // Without the dynamic flag no constants are sent. With it, the plain dynamic code sends its two
  // runs.
  EXPECT_TRUE(CountingRender::vsConstRuns.empty()) << "dynamic code not asked for";
  EXPECT_TRUE(elem->setStates(0, true));
  EXPECT_EQ(CountingRender::vsConstRuns.size(), 2u);
  EXPECT_FALSE(elem->setStates(1, true));
}
} // namespace
