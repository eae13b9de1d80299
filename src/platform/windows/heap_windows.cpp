#include "platform/heap.h"

#include <malloc.h>

namespace nolt::platform {

void ReleaseFreedMemory() { _heapmin(); }

}  // namespace nolt::platform
