/*
 * Tests the runtime class registry: exact-name lookup of registered descriptors, that each
 * registered parent chain ends at the root, creation through a descriptor, duplicate registration,
 * and class tests that follow the parent chain by descriptor identity.
 */
#include "gameWorldTestUtil.h"
#include <string.h>

TEST(RuntimeClassRegistry, FindsRegisteredClassesByExactName)
{
  struct Case
  {
    const char *name;
    const RuntimeClassDesc *want;
  } cases[] = {
    {"GameEntity", &game_entity_class_desc},
    {"gameentity", nullptr},
    {"GAMEENTITY", nullptr},
    {"GameScene", &game_scene_class_desc},
    {"BaseGameScene", &base_game_scene_class_desc},
    {"LinkedFx", &linked_fx_class_desc},
    {"GameCharacterController", &game_character_controller_class_desc},
    // abstract descriptors exist only as parents
    {"ZRuntimeObject", nullptr},
    {"GameWalkerController", nullptr},
    {"PlayerController", nullptr},
    {"", nullptr},
    {"GameEntity ", nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(find_runtime_class(c.name), c.want) << c.name;
  EXPECT_EQ(find_runtime_class(nullptr), nullptr);
}

TEST(RuntimeClassRegistry, EveryRegisteredChainEndsAtTheRootAndConcreteOnesCreate)
{
  ASSERT_GT(runtime_class_count(), 0);
  for (int i = 0; i < runtime_class_count(); i++)
  {
    const RuntimeClassDesc *d = runtime_class_at(i);
    const RuntimeClassDesc *p = d;
    int depth = 0;
    // The depth limit stops the walk if a chain loops; a chain that stops early fails the root
    // check.
    while (p->parent && depth < 32)
      p = p->parent, depth++;
    EXPECT_EQ(p, &zruntime_object_class_desc) << d->name;
    ASSERT_EQ(d->flags, 1) << d->name;
    ASSERT_NE(d->create, nullptr) << d->name;
    // Entities made here are kept out of any scene, so the addRef/delRef pair below is what
    // destroys them.
    BaseGameScene::currentScene = nullptr; // entities made here are queued nowhere
    ZRuntimeObject *o = static_cast<ZRuntimeObject *>(d->create());
    ASSERT_NE(o, nullptr) << d->name;
    EXPECT_EQ(o->getRuntimeClass(), d) << d->name;
    // A new object starts with no references; one addRef and one delRef bring it back to zero and
    // free it.
    EXPECT_EQ(o->getRefCount(), 0) << d->name;
    o->addRef();
    o->delRef();
  }
}

TEST(RuntimeClassRegistry, RegisteringTwiceEntersTwiceAndLookupAnswersTheFirst)
{
  static const RuntimeClassDesc a = {"RegistryTwiceProbe", 8, 0xFFFF, nullptr, &zruntime_object_class_desc};
  static const RuntimeClassDesc b = {"RegistryTwiceProbe", 8, 0xFFFF, nullptr, &zruntime_object_class_desc};
  int n = runtime_class_count();
  // Every call adds an entry and answers its index, even for the same descriptor again.
  EXPECT_EQ(register_runtime_class(&a), n);
  EXPECT_EQ(register_runtime_class(&b), n + 1);
  EXPECT_EQ(register_runtime_class(&a), n + 2);
  // Lookup answers the first entry with the name.
  EXPECT_EQ(find_runtime_class("RegistryTwiceProbe"), &a);
}

TEST(RuntimeClassRegistry, ClassTestsWalkTheParentChainByIdentity)
{
  BaseGameScene::currentScene = nullptr;
  RefPtr<LinkedRes> res(new LinkedRes);
  RefPtr<LinkedFx> fx(new LinkedFx);
  RefPtr<GameScene> scene(new GameScene);
  RefPtr<GameCharacterController> ctrl(new GameCharacterController);
  struct Case
  {
    const char *what;
    ZRuntimeObject *obj;
    const RuntimeClassDesc *desc;
    bool want;
  } cases[] = {
    {"res is LinkedRes", res.get(), &linked_res_class_desc, true},
    {"res is AnimCharLinked", res.get(), &anim_char_linked_class_desc, true},
    {"res is GameEntity", res.get(), &game_entity_class_desc, true},
    {"res is ZRuntimeObject", res.get(), &zruntime_object_class_desc, true},
    {"res is not LinkedFx", res.get(), &linked_fx_class_desc, false},
    {"fx is not LinkedRes", fx.get(), &linked_res_class_desc, false},
    {"scene is BaseGameScene", scene.get(), &base_game_scene_class_desc, true},
    {"scene is not GameEntity", scene.get(), &game_entity_class_desc, false},
    {"controller is GameCharacterController", ctrl.get(), &game_character_controller_class_desc, true},
    {"controller is not PlayerController", ctrl.get(), &player_controller_class_desc, false},
    {"null desc", res.get(), nullptr, false},
    {"null object", nullptr, &game_entity_class_desc, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(is_object_of_class(c.obj, c.desc), c.want) << c.what;
  // A look-alike descriptor with the same name is another class.
  RuntimeClassDesc twin = game_entity_class_desc;
  // The copy matches in every field but its address, so it is not the same class.
  EXPECT_FALSE(is_object_of_class(res.get(), &twin));
}
