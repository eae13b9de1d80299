// The executors screen's cards over a detached core: a grant in the access
// form is confirmed before it is sent, a pairing request shows its PC safely,
// and a copied invitation leaves the clipboard once used unless replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "core/core.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/screens/ui_executors_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/ui_app.h"
#include "ui/ui_test_util.h"

namespace nolt::ui {
namespace {

using testing::AppFixture;

class ExecutorsScreenTest : public AppFixture {
 protected:
  void SetUp() override {
    Make();
    {
      std::unique_lock lock(core_->Mu);
      core::Server s;
      s.ID = "s1";
      s.Name = "Стенд";
      core_->state.Servers.push_back(s);
      auto host = std::make_shared<core::Host>();
      host->Status = core::HostOnline;
      host->Generation = 1;
      core_->hosts["s1"] = host;
    }
    app_->screen = std::string(kScreenExecutors);
    app_->hooks.mainWithDocument = [this](Ctx& c) { return executorsPane(*app_, c); };
    executorsView& v = View();
    v.s.server = "s1";
    v.s.generation = 1;
    executor::Executor e;
    e.ID = "pc1";
    e.Name = "ПК";
    e.Revision = 4;
    e.ConnectionState = "online";
    e.BindingState = "approved";
    e.AccessEnabled = true;
    e.Permissions.Diagnostics = true;
    v.s.snapshot.Executors.push_back(e);
    executor::PairRequest r;
    r.ID = "pr";
    r.ExecutorID = "studio";
    r.Info.Name = "Студия\u202Eexe";
    r.State = "pending";
    r.Revision = 1;
    r.ExpiresAt = Now() + 600;
    v.s.snapshot.Requests.push_back(r);
    v.s.snapshot.SnapshotAt = Now();
    v.s.selected = "pc1";
    Fresh();
  }
  // Data accepted now, and no poll due for a while.
  void Fresh() {
    View().s.received = clock_.Now();
    View().s.lastPoll = clock_.Now();
    View().s.stale = false;
  }
  int64_t Now() { return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count(); }
  executorsView& View() { return executorsOf(*app_); }
  bool Click(const std::string& key) {
    return testing::ClickTag(*app_, &View().action(key).button,
                             [this](std::vector<PointerEvent> e) { Frame(std::move(e)); });
  }
};

TEST_F(ExecutorsScreenTest, AGrantInTheAccessFormIsConfirmedBeforeItIsSent) {
  executorsView& v = View();
  v.s.tab = "access";
  Frame();
  ASSERT_TRUE(Click("access:edit"));
  ASSERT_EQ(v.s.editing, "pc1");
  v.permissions[2] = true;  // commands
  v.s.snapshot.Requests.clear();
  v.list.scroll = 1000;  // the form's buttons into view
  Frame();
  Frame();
  ASSERT_TRUE(Click("access:save"));
  EXPECT_FALSE(v.s.busy) << "sent without a confirmation";
  ASSERT_TRUE(v.s.confirmation.has_value());
  EXPECT_EQ(v.s.confirmation->action, "update");
  EXPECT_NE(v.s.confirmation->detail.find("Команды и приложения"), std::string::npos);
  EXPECT_EQ(v.s.confirmation->params["permissions"]["exec"], true);

  // Taking a permission away grants nothing: sent at once.
  v.s.confirmation.reset();
  v.permissions = {false, false, false, false, false};
  Frame();
  ASSERT_TRUE(Click("access:save"));
  EXPECT_TRUE(v.s.busy);
  EXPECT_FALSE(v.s.confirmation.has_value());
}

TEST_F(ExecutorsScreenTest, APairingRequestShowsItsPCSafely) {
  Frame();
  EXPECT_TRUE(testing::Shows(*app_, "Запрос привязки · Студия\\u{202E}exe"));
  EXPECT_FALSE(testing::Shows(*app_, "Студия\u202Eexe"));
}

TEST_F(ExecutorsScreenTest, ACopiedInvitationLeavesTheClipboardOnceUsedUnlessReplaced) {
  auto& clip = static_cast<MemoryClipboard&>(CurrentClipboard());
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "still ours");
    executorsView& v = View();
    v.s.pairing = true;
    v.s.invitation = core::ExecutorInvite{"nolt-executor://pair?i=secret", Now() + 600, "SHA256:ab"};
    Fresh();
    Frame();
    ASSERT_TRUE(Click("invitation:copy"));
    EXPECT_EQ(clip.clipboard.data, "nolt-executor://pair?i=secret");
    if (replaced) clip.clipboard = ClipboardData{std::string(kTypeText), "другое"};
    ASSERT_TRUE(Click("pair:close"));
    for (int i = 0; i < 3; ++i) Frame();  // the read is answered in a later frame
    EXPECT_EQ(clip.clipboard.data, replaced ? "другое" : "");
    EXPECT_TRUE(v.copiedInvite.empty());
  }
}

TEST_F(ExecutorsScreenTest, TheDetailStandsBelowTheListUnder750dp) {
  View().s.snapshot.Requests.clear();
  for (int width : {749, 750}) {
    SCOPED_TRACE(width);
    // The body list is inset 22 dp on the left and 18 dp on the right.
    app_->hooks.mainWithDocument = [this, width](Ctx& c) {
      Ctx narrow = c;
      narrow.cs.max.w = std::min(c.cs.max.w, int(width) + 40);
      return executorsPane(*app_, narrow);
    };
    Fresh();
    Frame();
    const Area* open = nullptr;
    const Area* tab = nullptr;
    for (const Area& a : app_->FrameInput().areas()) {
      if (a.tag == &View().action("open:pc1").button) open = &a;
      if (a.tag == &View().action("tab:jobs").button) tab = &a;
    }
    ASSERT_NE(open, nullptr);
    ASSERT_NE(tab, nullptr);
    if (width < 750) {
      EXPECT_GT(tab->rect.y0, open->rect.y1);
    } else {
      EXPECT_GT(tab->rect.x0, open->rect.x1);
      EXPECT_LT(tab->rect.y0, open->rect.y1);
    }
  }
}

}  // namespace
}  // namespace nolt::ui
