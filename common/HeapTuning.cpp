/*
 * Wraps two glibc allocator calls that act on the whole process.
 */
#include "common/HeapTuning.h"

#include <malloc.h>

namespace orvane {

void tuneHeapForLargeTrees() {
#ifdef M_MXFAST
    ::mallopt(M_MXFAST, 0);
#endif
}

void returnFreeHeapToSystem() { ::malloc_trim(0); }

}  // namespace orvane
