/*
 * Tests the per-Lua-state bookkeeping of objects that scripts create. Each state has a record with
 * lists of the nodes and visuals its scripts made. An object leaves its list when it is deleted,
 * gains a parent or is taken by an owner field. release_script_state_objects destroys what is
 * still listed and removes the record. The file also covers the ScriptOwned and ScriptOwnedList
 * holders, the weak ScriptRef, and generation-counted handles that name objects by slot.
 */
#include "bindTestClasses.h"

namespace
{
// Counts the objects of one kind in the state's record, or 0 when the state has no record.
int listed(lua_State *L, ScriptBoundList list)
{
  ScriptStateRecord *rec = find_script_state_record(L);
  return rec ? rec->lists[list].size() : 0;
}
} // namespace

TEST_F(GuiBindTest, ReleaseDestroysParentlessNodesOnly)
{
  run("free = GuiNode('free') root = GuiNode('root') kid = GuiNode('kid') root:addChild(kid)");
  // kid has a parent through addChild, so only free and root are listed.
  EXPECT_EQ(listed(L, SCRIPT_NODES), 2);
  bt::Node *root = nullptr;
  lua_getglobal(L, "root");
  root = lua_get_object<bt::Node>(L, -1);
  lua_pop(L, 1);
  // The native side takes the root: a parent by another path than addChild.
  bt::Node keeper;
  // Gaining a parent natively also takes root off the script's list.
  keeper.addChild(root);
  EXPECT_EQ(listed(L, SCRIPT_NODES), 1);
  // Only free is destroyed. root and kid now belong to keeper, and the Lua variable free then
  // prints as a null object.
  release_script_state_objects(L);
  EXPECT_EQ(bt::destroyed.nodes, 1);
  EXPECT_EQ(str("free"), "<GuiNode (NULL)>");
  EXPECT_TRUE(truth("kid:isVisible()"));
  EXPECT_EQ(find_script_state_record(L), nullptr);
}

TEST_F(GuiBindTest, UnlinkedNodeGoesBackToTheScript)
{
  // unlink puts kid back on the script's list before root is deleted, so deleting root destroys
  // only root, and the release later destroys kid.
  run("root = GuiNode('root') kid = GuiNode('kid') root:addChild(kid) kid:unlink() root:delete()");
  EXPECT_EQ(bt::destroyed.nodes, 1);
  EXPECT_EQ(listed(L, SCRIPT_NODES), 1);
  release_script_state_objects(L);
  EXPECT_EQ(bt::destroyed.nodes, 2);
}

TEST_F(GuiBindTest, RendererReleaseDropsOnlyTheScriptsNames)
{
  run("used = GuiRenderer() unused = GuiRenderer()");
  lua_getglobal(L, "used");
  // The RefPtr keeps used alive past the release, while unused is destroyed. The release drops the
  // names of both renderers.
  RefPtr<bt::Renderer> user(lua_get_object<bt::Renderer>(L, -1));
  lua_pop(L, 1);
  release_script_state_objects(L);
  EXPECT_EQ(bt::destroyed.namesDropped, 2);
  EXPECT_EQ(bt::destroyed.renderers, 1);
  EXPECT_EQ(str("unused"), "<GuiRenderer (NULL)>");
  EXPECT_EQ(str("type(used:getBackVisual())"), "nil");
  // Dropping the last reference destroys used.
  user.release();
  EXPECT_EQ(bt::destroyed.renderers, 2);
}

TEST_F(GuiBindTest, TwoStatesKeepTheirOwnRecords)
{
  // Three states each get a record, and releasing one must touch only its own objects.
  lua_State *other = lua_script_init();
  bt::register_test_classes(other);
  luaL_dostring(other, "a = GuiNode('a') b = GuiVisual('b')");
  run("mine = GuiNode('mine') v = GuiVisual() v2 = GuiVisual()");
  lua_State *third = lua_script_init();
  bt::register_test_classes(third);
  luaL_dostring(third, "c = GuiNode('c')");
  ASSERT_EQ(script_state_record_count(), 3);

  release_script_state_objects(other);
  EXPECT_EQ(bt::destroyed.nodes, 1);
  EXPECT_EQ(bt::destroyed.visuals, 1);
  EXPECT_EQ(script_state_record_count(), 2);
  EXPECT_EQ(listed(L, SCRIPT_NODES), 1);
  EXPECT_EQ(listed(L, SCRIPT_VISUALS), 2);
  EXPECT_EQ(listed(third, SCRIPT_NODES), 1);
  release_script_state_objects(other); // a second release finds nothing
  EXPECT_EQ(script_state_record_count(), 2);
  lua_close(other);

  release_script_state_objects(third);
  lua_close(third);
  EXPECT_EQ(bt::destroyed.nodes, 2);
  EXPECT_TRUE(truth("mine:isVisible()"));
}

TEST_F(GuiBindTest, ObjectsDestroyedEarlierLeaveTheLists)
{
  run("n = GuiNode('n') v = GuiVisual('v') w = GuiVisual('w') n:delete() v:delete()");
  EXPECT_EQ(listed(L, SCRIPT_NODES), 0);
  EXPECT_EQ(listed(L, SCRIPT_VISUALS), 1);
  release_script_state_objects(L);
  EXPECT_EQ(bt::destroyed.nodes, 1);
  EXPECT_EQ(bt::destroyed.visuals, 2);
}

// A visual held in an owner field is the owner's: the release leaves it; the owner gives a
// replaced one back to the calling script, and forgets one that died elsewhere.
TEST_F(GuiBindTest, OwnedVisualsFollowTheirOwner)
{
  bt::Node keeper;
  setGlobal("keeper", &keeper);
  // keeper is native, so it is not listed. a is taken by keeper's field and leaves the list, and b
  // stays on it.
  run("a = GuiVisual('a') b = GuiVisual('b') keeper:setBackVisual(a)");
  EXPECT_EQ(listed(L, SCRIPT_VISUALS), 1);
  EXPECT_TRUE(truth("keeper:getBackVisual() == a"));

  run("keeper:setBackVisual(b)"); // a goes back to the script's list
  EXPECT_EQ(listed(L, SCRIPT_VISUALS), 1);
  EXPECT_EQ(bt::destroyed.visuals, 0);

  run("other = GuiNode('other') other:setBackVisual(b)"); // taken from keeper
  EXPECT_EQ(str("keeper:getBackVisual()"), "nil");
  // Deleting b elsewhere clears the owner field that held it, so other no longer returns it.
  run("b:delete()");
  EXPECT_EQ(str("other:getBackVisual()"), "nil");
  EXPECT_EQ(bt::destroyed.visuals, 1);

  run("c = GuiVisual('c') other:setBackVisual(c) keeper:setBackVisual(a)");
  release_script_state_objects(L);
  // other is still listed and takes c down with it; a stays with the native keeper.
  EXPECT_EQ(bt::destroyed.nodes, 1); // other, with c
  EXPECT_EQ(bt::destroyed.visuals, 2);
  EXPECT_TRUE(truth("keeper:getBackVisual() == a"));
}

TEST_F(GuiBindTest, OwnerFieldDestroysOrHandsOver)
{
  ScriptOwned<bt::Visual> field;
  bt::Visual *v = new bt::Visual;
  // With a null state the field has no script to hand a replaced visual to, so the old one is
  // destroyed.
  field.set(v, nullptr);
  field.set(new bt::Visual, nullptr); // no script: the replaced visual is destroyed
  EXPECT_EQ(bt::destroyed.visuals, 1);
  // release hands the pointer out and leaves the field empty without destroying anything.
  bt::Visual *kept = field.release();
  EXPECT_FALSE(field);
  field.set(kept, nullptr);
  field.destroy();
  EXPECT_EQ(bt::destroyed.visuals, 2);
}

TEST_F(GuiBindTest, NativeRefsForgetDeadObjects)
{
  bt::Node *node = new bt::Node;
  // Two refs of different types track the same object, and deleting it clears both.
  ScriptRef<bt::Node> ref(node);
  ScriptRef<bt::Hub> asHub(node);
  EXPECT_EQ(ref.get(), node);
  EXPECT_EQ(asHub.get(), node);
  delete node;
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_EQ(asHub.get(), nullptr);
  // Creating another object afterwards does not make the dead ref valid again.
  bt::Node other;
  ScriptRef<bt::Node> second(&other);
  EXPECT_EQ(ref.get(), nullptr);
  EXPECT_EQ(second.get(), &other);
}

TEST_F(GuiBindTest, RegistryRecordsBuiltByHand)
{
  // A new record has a null key. Any pointer can serve as the key, here the address of a local,
  // because the record functions do not need a real Lua state.
  ScriptStateRecord *rec = add_script_state_record();
  EXPECT_EQ(rec->key, nullptr);
  rec->key = (lua_State *)&rec;
  bt::Node n1, n2;
  register_script_object((lua_State *)&rec, SCRIPT_NODES, &n1);
  register_script_object((lua_State *)&rec, SCRIPT_NODES, &n2);
  ScriptStateRecord *found = find_script_state_record((lua_State *)&rec);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->lists[SCRIPT_NODES].size(), 2);
  unregister_script_node_in_state(*found, &n1);
  EXPECT_EQ(found->lists[SCRIPT_NODES].size(), 1);
  // This call names no state, but the object still leaves the record's list.
  unregister_script_object(SCRIPT_NODES, &n2);
  EXPECT_EQ(found->lists[SCRIPT_NODES].size(), 0);
  // Releasing also removes a hand-built record.
  release_script_state_objects((lua_State *)&rec);
  EXPECT_EQ(find_script_state_record((lua_State *)&rec), nullptr);
}

// A slot is reused with the next generation until the generation would wrap; then it is never
// used again, so no old handle can name a new object.
TEST(GuiBindHandles, SlotRetiresBeforeItsGenerationWraps)
{
  // LAST_GEN is the largest value the bits above the slot index can hold.
  constexpr uint32_t LAST_GEN = (1u << (32 - SCRIPT_HANDLE_INDEX_BITS)) - 1;
  bt::Node *first = new bt::Node;
  uint32_t h = script_handle_of(first);
  uint32_t index = h & SCRIPT_HANDLE_INDEX_MASK;
  delete first;
  uint32_t gen = h >> SCRIPT_HANDLE_INDEX_BITS;
  bool retired = false;
  // Each node is created and then deleted. While the first slot is reused, each handle must carry
  // the next generation; the loop stops once a node lands in another slot. LAST_GEN + 2 rounds are
  // enough to pass the last generation.
  for (int i = 0; i < int(LAST_GEN) + 2 && !retired; i++)
  {
    bt::Node *n = new bt::Node;
    uint32_t nh = script_handle_of(n);
    delete n;
    if ((nh & SCRIPT_HANDLE_INDEX_MASK) != index)
      retired = true;
    else
    {
      EXPECT_EQ(nh >> SCRIPT_HANDLE_INDEX_BITS, gen + 1);
      gen = nh >> SCRIPT_HANDLE_INDEX_BITS;
    }
  }
  EXPECT_TRUE(retired);
  EXPECT_EQ(gen, LAST_GEN);
  // The handle of the first node must not resolve to any later object.
  EXPECT_EQ(script_handle_object(h), nullptr);
}

// List items follow the same rule as single fields.
TEST_F(GuiBindTest, OwnedListItemsFollowTheirList)
{
  run("a = GuiVisual('a') b = GuiVisual('b') c = GuiVisual('c')");
  bt::Visual *v[3];
  for (int i = 0; i < 3; i++)
  {
    lua_getglobal(L, i == 0 ? "a" : i == 1 ? "b" : "c");
    v[i] = lua_get_object<bt::Visual>(L, -1);
    lua_pop(L, 1);
  }
  {
    ScriptOwnedList<bt::Visual> list;
    EXPECT_EQ(list.add(v[0]), 0);
    EXPECT_EQ(list.add(v[1]), 1);
    // Each item added to the list leaves the script's list, and insert at 0 puts c first.
    EXPECT_EQ(list.insert(0, v[2]), 0);
    EXPECT_EQ(listed(L, SCRIPT_VISUALS), 0);
    EXPECT_EQ(list.insert(99, v[2]), 2); // moves to the end
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(list.find(v[2]), 2);

    run("b:delete()"); // dies elsewhere: leaves the list
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(list[1], v[2]);

    ScriptOwned<bt::Visual> field;
    field.set(v[0], L); // taken from the list
    EXPECT_EQ(list.size(), 1);
    // remove with a state hands c back to that state's list instead of destroying it.
    list.remove(0, L); // c goes back to the script
    EXPECT_EQ(listed(L, SCRIPT_VISUALS), 1);
    list.add(field.release());
    EXPECT_FALSE(field);
  } // the list destroys a
  // b died earlier and the list destroyed a; c is destroyed by the release.
  EXPECT_EQ(bt::destroyed.visuals, 2);
  EXPECT_EQ(str("a"), "<GuiVisual (NULL)>");
  release_script_state_objects(L);
  EXPECT_EQ(bt::destroyed.visuals, 3);
}
