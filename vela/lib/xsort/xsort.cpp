// The sort entry points are templates; this unit checks that the header
// stands alone.
#include "vela/lib/xsort/xsort.h"
