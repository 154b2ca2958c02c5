// The game's version record, read by the launcher to name the update description it asks for.
#include "../_launcher/versionNote.h"

OSTREL_VERSION_NOTE(1, 0, 0, 4);
