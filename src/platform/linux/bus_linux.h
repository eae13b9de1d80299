// sd-bus handles owned by smart pointers, and opening a bus by address.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::platform {

struct BusDeleter {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct BusMessageDeleter {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct BusSlotDeleter {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using BusMessagePtr = std::unique_ptr<sd_bus_message, BusMessageDeleter>;
using BusSlotPtr = std::unique_ptr<sd_bus_slot, BusSlotDeleter>;

// An sd_bus_error freed at scope end.
struct BusError {
  sd_bus_error e = SD_BUS_ERROR_NULL;
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&e); }
};

// The bus at address, or the user's session bus when address is empty;
// nullptr when it cannot be reached.
BusPtr OpenBus(const std::string& address);

// One turn of a bus thread's loop: handles every message the bus has queued,
// then waits for the bus, a write to wake_fd (an eventfd, drained here) or
// the bus's next deadline. Errors are "<what>: связь с шиной прервана" and
// "<what>: ошибка ожидания".
Status ServeBus(sd_bus* bus, int wake_fd, std::string_view what);

}  // namespace nolt::platform
