// The real window against the loopback test peer: a core on a fresh data
// directory, the interface wired as the program wires it and running on its
// own thread. Skips without an X display or xdotool.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/core_test_util.h"
#include "peer/peer_testpeer.h"
#include "support/peer_desktop.h"
#include "ui/chat/chat_list.h"
#include "ui/chat/chat_router.h"
#include "ui/content/content_markdown.h"
#include "ui/screens/ui_screens_core.h"
#include "ui/sidebar/sidebar_views.h"
#include "ui/ui_app.h"
#include "ui/ui_assets.h"

namespace nolt::ui::testing {

// What a shell command prints.
inline std::string Sh(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
    pclose(f);
  }
  return out;
}

inline std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class GuiPeerTest : public core::testing::DataDirTest {
 protected:
  // The agent's answers, set before the core opens.
  virtual void ScriptAgent() {}

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (Sh("command -v xdotool").empty()) GTEST_SKIP() << "no xdotool";
    DataDirTest::SetUp();
    started_ = true;
    ASSERT_TRUE(core::testing::StartTrustedPeer(peer_));
    server_ = peer_.AddServer();
    ScriptAgent();
    // The window tells the core when it is shown, as in the program.
    core_ = core::testing::OpenDesktop(dir_, {.on_change = [this] { if (app_) app_->Invalidate(); }, .shown = false});
    ASSERT_TRUE(core_);
    AppOptions o;
    o.pixelsPerDp = 1;
    core::Core* c = core_.get();
    o.link.SetWindowVisible = [c](bool v) { c->SetWindowVisible(v); };
    o.link.View = [c](const std::string& key) { c->View(key); };
    app_ = App::New(*core_, EmbeddedAssets(), std::move(o));
    WireScreenCore(*app_);
    WireMarkdown(*app_);
    WireChatList(*app_);
    WireConversation(*app_);
    WireSidebar(*app_);
    ui_ = std::thread([this] { app_->Run(); });
    app_->Show();
  }

  void TearDown() override {
    if (!started_) return;  // skipped
    if (app_) {
      app_->Quit();
      ui_.join();
    }
    if (core_) core_->Shutdown();
    app_.reset();
    core_.reset();
    peer_.Stop();
    DataDirTest::TearDown();
  }

  static Context Patience() { return Context::WithTimeout(Context::Background(), std::chrono::seconds(60)).first; }
  // Calls of method the agent has received.
  size_t Count(std::string_view method) {
    size_t n = 0;
    for (const rpc::Message& m : peer_.agent().Received()) n += m.Method == method;
    return n;
  }

  testpeer::TestPeer peer_;
  testpeer::PeerServer server_;
  std::unique_ptr<core::Core> core_;
  std::unique_ptr<App> app_;
  std::thread ui_;
  bool started_ = false;
};

}  // namespace nolt::ui::testing
