// An App in headless frames over a desktop core on a fresh data directory,
// beside the loopback test peer: the peer started with its relay trusted and
// one server, the core opened and started, the App given the links to the
// core the program gives it, and its frames of 1120 x 740 px. Subclasses
// script the agent, pair and wire the interface in their SetUp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_testpeer.h"
#include "support/peer_desktop.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"
#include "ui/ui_test_util.h"

namespace nolt::ui::testing {

class PeerAppTest : public core::testing::DataDirTest {
 protected:
  // Starts the peer with one server; false when it did not start.
  bool StartPeer() {
    if (!core::testing::StartTrustedPeer(peer_)) return false;
    server_ = peer_.AddServer();
    return true;
  }
  // Opens the desktop on the data directory and starts it; false when it did not open.
  bool OpenCore() {
    core_ = core::testing::OpenDesktop(dir_, {.started = true});
    return core_ != nullptr;
  }
  // The App over the core at 1 px per dp; the core sees the dialogue it shows.
  void OpenApp(AppOptions options = {}) {
    options.pixelsPerDp = 1;
    core::Core* c = core_.get();
    options.link.View = [c](const std::string& key) { c->View(key); };
    app_ = App::New(*core_, EmbeddedAssets(), std::move(options));
  }
  void Frame(std::vector<PointerEvent> pointer = {}, std::vector<KeyEvent> keys = {}, std::vector<TextEvent> text = {}) {
    app_->RunFrame(Size{1120, 740}, 1, std::move(pointer), std::move(keys), std::move(text));
  }
  auto FrameFn() {
    return [this](std::vector<PointerEvent> p) { Frame(std::move(p)); };
  }
  // Frames until cond holds, at most a minute.
  bool FramesUntil(const std::function<bool()>& cond) { return testing::FramesUntil(cond, FrameFn(), std::chrono::seconds(60)); }
  bool Click(const void* tag) { return testing::ClickTag(*app_, tag, FrameFn()); }
  bool ShowsPart(std::string_view s) const { return testing::ShowsPart(*app_, s); }
  // Stops what the test runs beside the peer's agent, once the App's tasks are done.
  virtual void StopAgent() {}

  void TearDown() override {
    if (app_) app_->WaitTasks();
    StopAgent();
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  testpeer::TestPeer peer_;
  testpeer::PeerServer server_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
};

}  // namespace nolt::ui::testing
