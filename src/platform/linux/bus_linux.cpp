/*
 * Opens sd-bus connections and runs single turns of their event loop, in which pending work is
 * processed before the thread sleeps in poll.
 */
#include "platform/linux/bus_linux.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace nolt::platform {

BusPtr OpenBus(const std::string& address) {
  sd_bus* bus = nullptr;
  if (address.empty()) {
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    return BusPtr(bus);
  }
  if (sd_bus_new(&bus) < 0) return nullptr;
  // From here on, each early return also releases the half-configured bus.
  BusPtr owned(bus);
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    return nullptr;
  }
  return owned;
}

namespace {

// Milliseconds until sd-bus's next deadline, -1 for none.
int pollTimeout(sd_bus* bus) {
  uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t now_us = static_cast<uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
  if (until <= now_us) return 0;
  // Rounded up so that poll does not wake just short of the deadline: 1500 µs give 2 ms. The cap
  // of a minute keeps the value within int; the next turn computes it anew.
  return static_cast<int>(std::min<uint64_t>((until - now_us + 999) / 1000, 60'000));
}

}  // namespace

Status ServeBus(sd_bus* bus, int wake_fd, std::string_view what) {
  int r;
  while ((r = sd_bus_process(bus, nullptr)) > 0) {
  }
  if (r < 0) return Fail(std::string(what) + ": связь с шиной прервана");
  // The events are asked for on each turn, as they change with what sd-bus has left to send.
  pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_fd, POLLIN, 0}};
  // After a signal revents is still 0, so the turn ends with Ok and the caller's next one polls
  // again.
  if (poll(fds, 2, pollTimeout(bus)) < 0 && errno != EINTR) return Fail(std::string(what) + ": ошибка ожидания");
  if (fds[1].revents & POLLIN) {
    uint64_t count;
    [[maybe_unused]] ssize_t n = read(wake_fd, &count, sizeof count);
  }
  return Ok();
}

}  // namespace nolt::platform
