// A dbus-daemon of the test's own, on a socket in a temporary folder, and
// client connections to it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/bus_linux.h"
#include "support/stop_child.h"

// POSIX leaves this declaration to the program; it passes the test's environment on to the daemon.
extern char** environ;

namespace nolt::test {

// Owns the daemon process and its folder. The constructor blocks until the daemon has printed its
// address.
class PrivateBus {
 public:
  PrivateBus() {
    // Numbers the buses of one process, so that their folders and sockets differ.
    static std::atomic<int> count{0};
    dir_ = ::testing::TempDir() + "nolt-bus-" + std::to_string(getpid()) + "-" +
           std::to_string(++count);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::string config = dir_ + "/session.conf";
    // The stream closes at the end of the statement, before the daemon reads the file. The policy
    // is needed because without it the daemon would refuse clients that want to own a name.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << dir_
                          << "/bus</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child, while the copy made as descriptor 3
    // stays open there.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    const std::string config_arg = "--config-file=" + config;
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=3",
                          nullptr};
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr,
                                const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our copy of the write end open, the read below would never see the end of the pipe if
    // the daemon died.
    close(out[1]);
    if (rc != 0) {
      // The pid is unspecified after a failed spawn, so it is reset.
      pid_ = -1;
      close(out[0]);
      return;
    }
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    close(out[0]);
  }
  ~PrivateBus() {
    // The daemon goes first, as its socket lies in the folder.
    nolt::testing::StopChild(pid_);
    std::filesystem::remove_all(dir_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon could not be started.
  const std::string& address() const { return address_; }

 private:
  std::string dir_;
  std::string address_;
  pid_t pid_ = -1;
};

using TestBus = platform::BusPtr;
using platform::BusError;

// A client connection to the bus at address; nullptr on failure.
inline TestBus ConnectBus(const std::string& address) {
  if (address.empty()) return nullptr;  // not the user's session bus
  return platform::OpenBus(address);
}

// Processes a bus connection's messages on a thread of its own, from Start
// until Stop (or destruction).
class BusLoop {
 public:
  ~BusLoop() { Stop(); }
  // Call once per object: stop_ is not reset, and until Stop returns the connection belongs to the
  // new thread.
  void Start(sd_bus* bus) {
    thread_ = std::thread([this, bus] {
      while (!stop_) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        // 0 means nothing is pending. The wait is in microseconds, so an idle loop notices stop_
        // within about 20 ms.
        if (r == 0) sd_bus_wait(bus, 20'000);
      }
    });
  }
  void Stop() {
    stop_ = true;
    // The check allows a second Stop, as when the destructor follows an explicit one.
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace nolt::test
