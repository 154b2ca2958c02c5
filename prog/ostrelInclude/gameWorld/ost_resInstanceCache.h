#pragma once
// Retextured copies of render resources: a copy of a character's model with one texture replaced,
// shared by every character asking for the same model and replacement. One process-wide cache that
// never evicts; each entry keeps a reference on its source, so a freed model's address is never
// matched by a later one. Main thread only.

class DynamicRenderableSceneLodsResource;

// The copy of res with the texture named from replaced by the texture named to (looked up as game
// resources; a name that names no texture stands for none). The caller takes its own reference
// when it keeps the copy. Null for a null res.
DynamicRenderableSceneLodsResource *get_res_instance_cached(DynamicRenderableSceneLodsResource *res, const char *from,
  const char *to);
// Drops every entry with its references (game core shutdown, program exit).
void release_res_instance_cache();
// Entries held.
int res_instance_cache_count();
