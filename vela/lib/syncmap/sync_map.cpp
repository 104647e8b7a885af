// SyncMap is a header-only template; this unit checks that the header stands
// alone.
#include "vela/lib/syncmap/sync_map.h"
