// Headless frames over a detached core that holds one server «Альфа» and its
// dialogue «Диалог», opened in the conversation.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/chat/chat_router.h"
#include "ui/ui_test_util.h"

namespace nolt::ui::testing {

class TaskDialogueFixture : public AppFixture {
 protected:
  // before runs once the dialogue is stored, before it is opened.
  void OpenDialogue(const std::string& cwd, const std::string& generalPath = "",
                    const std::function<void()>& before = {}) {
    core::State st;
    core::Server s;
    s.ID = "srv";
    s.Name = "Альфа";
    s.GeneralPath = generalPath;
    st.Servers = {s};
    Make(std::move(st));
    WireConversation(*app_);
    StoreThread(*core_, "srv", "t1", Json{{"name", "Диалог"}, {"cwd", cwd}});
    key_ = core::ThreadKey("srv", "t1");
    if (before) before();
    app_->openThread(key_);
    Frame();
  }
  void TearDown() override {
    if (app_) app_->WaitTasks();
    AppFixture::TearDown();
  }
  bool Click(const void* tag) {
    return ClickTag(*app_, tag, [this](std::vector<PointerEvent> p) { Frame(std::move(p)); });
  }
  bool Shows(std::string_view s) const { return testing::Shows(*app_, s); }

  std::string key_;
};

}  // namespace nolt::ui::testing
