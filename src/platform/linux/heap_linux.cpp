/*
 * Gives freed heap memory back to the system through glibc's malloc_trim.
 */
#include "platform/heap.h"

#include <malloc.h>

namespace nolt::platform {

void ReleaseFreedMemory() { malloc_trim(0); }

}  // namespace nolt::platform
