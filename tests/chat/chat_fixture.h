// An App over a detached core with the conversation wired, frames run
// headless on a fake clock, and small builders of servers and dialogues.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core.h"
#include "ui/chat/chat_router.h"
#include "ui/chat/chat_state.h"
#include "ui/ui_app.h"
#include "ui/ui_test_util.h"

namespace nolt::ui::testing {

class ChatFixture : public AppFixture {
 protected:
  void SetUp() override {
    Make();
    WireConversation(*app_);
  }
  void TearDown() override { app_.reset(); }

  ChatState& St() { return chatState(*app_); }

  void AddServer(const std::string& id, bool online) {
    std::unique_lock lock(core_->Mu);
    core::Server s;
    s.ID = id;
    s.Name = "Сервер " + id;
    core_->state.Servers.push_back(s);
    auto host = std::make_shared<core::Host>();
    host->Status = online ? core::HostOnline : core::HostConnecting;
    core_->hosts[id] = host;
  }
  std::string AddThread(const std::string& server, const std::string& id, const std::string& name,
                        Json status = Json()) {
    core::Thread t;
    t.ServerID = server;
    t.Data = Json{{"id", id}, {"name", name}, {"cwd", "/srv/app"}};
    if (!status.is_null()) t.Data.Set("status", std::move(status));
    std::unique_lock lock(core_->Mu);
    core_->Threads[t.Key()] = t;
    return t.Key();
  }
  // Every text drawn in the last frame, one per line.
  std::string Texts() const {
    std::string out;
    for (const Op& op : app_->FrameOps().ops()) {
      if (op.kind != OpKind::kText) continue;
      out += app_->FrameOps().TextAt(op);
      out += '\n';
    }
    return out;
  }
  bool Shows(std::string_view s) const { return Texts().find(s) != std::string::npos; }
};

}  // namespace nolt::ui::testing
