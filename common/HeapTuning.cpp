#include "common/HeapTuning.h"

#include <malloc.h>

namespace orvane {

void tuneHeapForLargeTrees() {
#ifdef M_MXFAST
    ::mallopt(M_MXFAST, 0);
#endif
}

void keepFreeHeapForRepeatedBuilds() {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void returnFreeHeapToSystem() { ::malloc_trim(0); }

}  // namespace orvane
