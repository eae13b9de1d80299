// A preloaded library that notes the time of every buffer swap of an SDL
// program in a shared file: the desktop benchmark reads frames from it
// without changing the program. NOLT_FRAME_PROBE names the file; its first
// 8 bytes count the swaps, then one CLOCK_MONOTONIC time (ns) per swap.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

enum { kSlots = 1 << 17 };  // 1 MiB: over half an hour at 60 frames/s

static _Atomic(uint64_t)* probe_map;
static int probe_tried;

static void probe_open(void) {
  probe_tried = 1;
  const char* path = getenv("NOLT_FRAME_PROBE");
  if (path == NULL) return;
  int fd = open(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) return;
  if (ftruncate(fd, (off_t)(sizeof(uint64_t) * (kSlots + 1))) == 0) {
    void* m = mmap(NULL, sizeof(uint64_t) * (kSlots + 1), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) probe_map = m;
  }
  close(fd);
}

void SDL_GL_SwapWindow(void* window) {
  static void (*real)(void*);
  if (real == NULL) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  real(window);
  if (!probe_tried) probe_open();
  if (probe_map == NULL) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t n = atomic_load(&probe_map[0]);
  if (n < kSlots) atomic_store(&probe_map[1 + n], (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec);
  atomic_store(&probe_map[0], n + 1);
}
