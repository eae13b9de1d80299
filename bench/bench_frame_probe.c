// A preloaded library that notes the time of every frame an SDL program
// shows (a buffer swap, or part of the back buffer shown through GLX's
// copy, which the program finds through SDL_GL_GetProcAddress) in a shared
// file: the desktop benchmark reads frames from it without changing the
// program. NOLT_FRAME_PROBE names the file; its first 8 bytes count the
// frames shown, then one CLOCK_MONOTONIC time (ns) per frame.
// After the swaps' slots, the event loop's busy stretches (from a wait for
// events returning to the next wait): when the current one began (0 while
// waiting), their count, then (end, length) in ns per stretch. A window that
// draws nothing new swaps nothing, so a long stretch, not a long gap between
// swaps, is a slow frame. Last, the frames begun (the window's GL context
// made current for one, which the program does at each frame it makes,
// shown or not): their count, then one time per frame.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

enum { kSlots = 1 << 17 };      // 1 MiB: over half an hour at 60 frames/s
enum { kBusySlots = 1 << 17 };  // pairs
enum { kFrameSlots = 1 << 17 };

static _Atomic(uint64_t)* probe_map;
static int probe_tried;

static void probe_open(void) {
  probe_tried = 1;
  const char* path = getenv("NOLT_FRAME_PROBE");
  if (path == NULL) return;
  int fd = open(path, O_RDWR | O_CREAT, 0600);
  if (fd < 0) return;
  const size_t bytes = sizeof(uint64_t) * (kSlots + 3 + 2 * kBusySlots + 1 + kFrameSlots);
  if (ftruncate(fd, (off_t)bytes) == 0) {
    void* m = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) probe_map = m;
  }
  close(fd);
}

static void probe_shown(void);

void SDL_GL_SwapWindow(void* window) {
  static void (*real)(void*);
  if (real == NULL) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
  real(window);
  probe_shown();
}

typedef void (*copy_fn)(void*, unsigned long, int, int, int, int);
static copy_fn real_copy;

static void probe_copy(void* display, unsigned long drawable, int x, int y, int w, int h) {
  real_copy(display, drawable, x, y, w, h);
  probe_shown();
}

void* SDL_GL_GetProcAddress(const char* proc) {
  static void* (*real)(const char*);
  if (real == NULL) real = (void* (*)(const char*))dlsym(RTLD_NEXT, "SDL_GL_GetProcAddress");
  void* fn = real(proc);
  if (fn != NULL && strcmp(proc, "glXCopySubBufferMESA") == 0) {
    real_copy = (copy_fn)fn;
    return (void*)probe_copy;
  }
  return fn;
}

static void probe_shown(void) {
  if (!probe_tried) probe_open();
  if (probe_map == NULL) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t n = atomic_load(&probe_map[0]);
  if (n < kSlots) atomic_store(&probe_map[1 + n], (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec);
  atomic_store(&probe_map[0], n + 1);
}

static uint64_t probe_now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The loop goes to wait: the stretch since the last wait ended is noted.
static void probe_wait_begins(void) {
  if (!probe_tried) probe_open();
  if (probe_map == NULL) return;
  _Atomic(uint64_t)* busy = probe_map + 1 + kSlots;
  const uint64_t since = atomic_load(&busy[0]), now = probe_now();
  atomic_store(&busy[0], 0);
  if (since == 0) return;
  const uint64_t n = atomic_load(&busy[1]);
  if (n < kBusySlots) {
    atomic_store(&busy[2 + 2 * n], now);
    atomic_store(&busy[3 + 2 * n], now - since);
  }
  atomic_store(&busy[1], n + 1);
}

static void probe_wait_ends(void) {
  if (probe_map != NULL) atomic_store(&probe_map[1 + kSlots], probe_now());
}

int SDL_WaitEventTimeout(void* event, int timeout) {
  static int (*real)(void*, int);
  if (real == NULL) real = (int (*)(void*, int))dlsym(RTLD_NEXT, "SDL_WaitEventTimeout");
  probe_wait_begins();
  const int got = real(event, timeout);
  probe_wait_ends();
  return got;
}

int SDL_WaitEvent(void* event) {
  static int (*real)(void*);
  if (real == NULL) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_WaitEvent");
  probe_wait_begins();
  const int got = real(event);
  probe_wait_ends();
  return got;
}

int SDL_GL_MakeCurrent(void* window, void* context) {
  static int (*real)(void*, void*);
  if (real == NULL) real = (int (*)(void*, void*))dlsym(RTLD_NEXT, "SDL_GL_MakeCurrent");
  if (!probe_tried) probe_open();
  if (probe_map != NULL) {
    _Atomic(uint64_t)* frames = probe_map + 1 + kSlots + 2 + 2 * kBusySlots;
    const uint64_t n = atomic_load(&frames[0]);
    if (n < kFrameSlots) atomic_store(&frames[1 + n], probe_now());
    atomic_store(&frames[0], n + 1);
  }
  return real(window, context);
}
