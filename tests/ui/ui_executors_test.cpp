// The executors screen's cards over a detached core: a grant in the access
// form is confirmed before it is sent, a pairing request shows its PC safely,
// and a copied invitation leaves the clipboard once used unless replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "core/core.h"
#include "core/executor/executor_jobs.h"
#include "core/executor/executor_policy.h"
#include "core/executor/executors_screen.h"
#include "remote/executor/executor_checks.h"
#include "ui/content/content_images.h"
#include "ui/kit/kit_clipboard.h"
#include "ui/screens/ui_executors_state.h"
#include "ui/screens/ui_screen_panes.h"
#include "ui/ui_app.h"
#include "ui/ui_test_util.h"
#include "support/eventually.h"

namespace nolt::ui {
namespace {

using testing::AppFixture;

// Whether some text drawn in the last frame contains part.
bool ShowsPart(const App& app, std::string_view part) {
  // Each text op is searched on its own, so a part that spans two ops is not found. Only the last
  // drawn frame is seen, so a test draws one after changing the state.
  for (const Op& op : app.FrameOps().ops()) {
    if (op.kind == OpKind::kText && app.FrameOps().TextAt(op).find(part) != std::string_view::npos) return true;
  }
  return false;
}

// Seeds a view with one online server, one approved executor and one pending pairing request. A
// test edits the snapshot in place, draws frames, then reads the drawn text, the input areas or
// the access tree. Many tests clear the pairing request first so that its card and buttons play no
// part.
class ExecutorsScreenTest : public AppFixture {
 protected:
  void SetUp() override {
    // Goes first, because core_ and app_ are dereferenced from the next statements on.
    Make();
    {
      // Held while the server and its host are seeded. The block ends the lock before any view
      // state is touched.
      std::unique_lock lock(core_->Mu);
      core::Server s;
      s.ID = "s1";
      s.Name = "Стенд";
      core_->state.Servers.push_back(s);
      auto host = std::make_shared<core::Host>();
      host->Status = core::HostOnline;
      // The same generation as v.s.generation below. Together with the server ID it also appears
      // in the key of the revoke question, "s1:1:sr1:2".
      host->Generation = 1;
      core_->hosts["s1"] = host;
    }
    app_->screen = std::string(kScreenExecutors);
    // Draws the executors pane as the main content. The width test puts a narrower version of this
    // hook in its place.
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
    // U+202E switches the text after it to right-to-left display, so a raw name could read as
    // something else. The pairing test expects it drawn as an escape.
    r.Info.Name = "Студия\u202Eexe";
    r.State = "pending";
    r.Revision = 1;
    // Seconds on the fixture's clock, ten minutes ahead, so the request still stands while a test
    // runs.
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
  // The snapshot's times are whole seconds since the epoch, so the fixture clock is cut to seconds
  // here. Expected values must come from this clock and not from the system's.
  int64_t Now() { return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count(); }
  executorsView& View() { return executorsOf(*app_); }
  // Requests run at once and are recorded; each answers the snapshot shown.
  void Record() {
    executorsView& v = View();
    // Running the function inline means a request is already in sent_ when the click or frame that
    // started it returns, so tests need no waiting or locking.
    v.link.go = [](std::function<void()> fn) { fn(); };
    v.link.call = [this](const std::string&, int64_t, const std::string& action, const Json& params) -> Result<RawJson> {
      sent_.push_back({action, params});
      // A copy, so the new SnapshotAt goes into the reply without changing the snapshot on screen.
      // Since the reply repeats the present data, a decision sent through it changes nothing by
      // itself: an approval stays pending.
      executor::Snapshot snap = View().s.snapshot;
      snap.SnapshotAt = Now();
      return RawJson::Of(*ParseJson(executor::EncodeRecord(snap)));
    };
  }
  // Actions with their parameters, in call order. The screen's own "list" polls land here too, so
  // a test that counts requests clears or filters them first.
  std::vector<std::pair<std::string, Json>> sent_;
  // Whether some text of the body list, scrolled through, contains part (is
  // exactly part, when whole).
  bool ShowsSomewhere(std::string_view part, bool whole = false) {
    // Tries 21 offsets, 0 to 6000 in steps of 300, and searches the second of the two frames drawn
    // at each. The list is left at the last offset tried. A false result speaks only for this
    // range.
    for (int top = 0; top <= 6000; top += 300) {
      View().list.scroll = top;
      Frame();
      Frame();
      if (whole ? testing::Shows(*app_, part) : ShowsPart(*app_, part)) return true;
    }
    return false;
  }
  // Clicks the control of key, scrolling the body list to it when it is not
  // in view; false when it is nowhere or disabled.
  bool Click(const std::string& key) {
    // A control is found by the address of its button state, so that state has to stay in place
    // from one frame to the next.
    const void* tag = &View().action(key).button;
    auto shown = [&] {
      for (const Area& a : app_->FrameInput().areas()) {
        if (a.tag == tag) return true;
      }
      return false;
    };
    // The areas of the last frame are checked before any scrolling, so a control already in view
    // is clicked where it stands. Otherwise the search starts again from the top, whatever the
    // present offset.
    for (int top = 0; !shown() && top <= 6000; top += 300) {
      View().list.scroll = top;
      Frame();
      Frame();
    }
    // The callback lets the helper feed its pointer events through the fixture's own Frame.
    return testing::ClickTag(*app_, tag, [this](std::vector<PointerEvent> e) { Frame(std::move(e)); });
  }
};

TEST_F(ExecutorsScreenTest, AGrantInTheAccessFormIsConfirmedBeforeItIsSent) {
  executorsView& v = View();
  v.s.tab = "access";
  Frame();
  ASSERT_TRUE(Click("access:edit"));
  ASSERT_EQ(v.s.editing, "pc1");
  // The seeded executor has only Diagnostics, so this adds a right and the save has to ask.
  v.permissions[2] = true;  // commands
  v.s.snapshot.Requests.clear();
  v.list.scroll = 1000;  // the form's buttons into view
  Frame();
  Frame();
  ASSERT_TRUE(Click("access:save"));
  // Record is not used in this test, so busy is what tells whether a request was started.
  EXPECT_FALSE(v.s.busy) << "sent without a confirmation";
  ASSERT_TRUE(v.s.confirmation.has_value());
  EXPECT_EQ(v.s.confirmation->action, "update");
  EXPECT_NE(v.s.confirmation->detail.find("Команды и приложения"), std::string::npos);
  EXPECT_EQ(v.s.confirmation->params["permissions"]["exec"], true);

  // Taking a permission away grants nothing: sent at once.
  v.s.confirmation.reset();
  // With the confirmation dropped and the form still open, all five switches go off. That removes
  // Diagnostics and adds nothing, so no question is due.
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
  // The cast relies on the test clipboard being the in-memory one. It lets the test read and
  // replace the contents directly, without a frame.
  auto& clip = static_cast<MemoryClipboard&>(CurrentClipboard());
  // Both passes share one view, so closing the first invitation must leave the screen ready to
  // show and copy another.
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "still ours");
    executorsView& v = View();
    v.s.pairing = true;
    v.s.invitation = core::ExecutorInvite{"nolt-executor://pair?i=secret", Now() + 600, "SHA256:ab"};
    Fresh();
    Frame();
    ASSERT_TRUE(Click("invitation:copy"));
    EXPECT_EQ(clip.clipboard.data, "nolt-executor://pair?i=secret");
    // Stands for a copy made elsewhere between copying the invitation and closing the pairing. The
    // stored text no longer matches, so it must survive.
    if (replaced) clip.clipboard = ClipboardData{std::string(kTypeText), "другое"};
    ASSERT_TRUE(Click("pair:close"));
    for (int i = 0; i < 3; ++i) Frame();  // the read is answered in a later frame
    EXPECT_EQ(clip.clipboard.data, replaced ? "другое" : "");
    // The remembered invitation is dropped in both passes, whether or not the clipboard was
    // emptied.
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
      // For 749 the pane gets at most 789, and taking off 22 and 18 leaves the body 749; for 750
      // it gets 790. The window itself must be at least 790 wide, as min never widens it.
      narrow.cs.max.w = std::min(c.cs.max.w, int(width) + 40);
      return executorsPane(*app_, narrow);
    };
    Fresh();
    Frame();
    const Area* open = nullptr;
    const Area* tab = nullptr;
    for (const Area& a : app_->FrameInput().areas()) {
      // The executor's open button stands for the list and its copy button for the detail. Both
      // pointers refer to areas of the last frame, so no frame may be drawn before they are
      // compared.
      if (a.tag == &View().action("open:pc1").button) open = &a;
      if (a.tag == &View().action("executor:copy:pc1").button) tab = &a;
    }
    ASSERT_NE(open, nullptr);
    ASSERT_NE(tab, nullptr);
    if (width < 750) {
      EXPECT_GT(tab->rect.y0, open->rect.y1);
    } else {
      // Side by side needs both checks: the detail starts to the right of the button, and above
      // its lower edge, so it is beside the list and not diagonally below it.
      EXPECT_GT(tab->rect.x0, open->rect.x1);
      EXPECT_LT(tab->rect.y0, open->rect.y1);
    }
  }
}

// Builds an approval whose hashes agree with its contents, valid for 30 seconds from now. Its
// executor, broker, owner generation and boot IDs are the ones the test below gives to the
// helper's status.
executor::PrivilegedApproval privilegedApproval(int64_t now) {
  executor::PrivilegedApproval a;
  a.ID = "pa1";
  a.Revision = 2;
  a.State = "pending";
  a.ExecutorName = "ПК";
  a.Action = {.Kind = "click", .FrameID = "f1", .GeometryID = "g1", .WindowID = "w1", .X = 5, .Y = 6,
              .Button = "left"};
  a.Capability = {.Version = 2, .BrokerID = "b1", .ExecutorID = "pc1", .OwnerGeneration = "og1",
                  .Target = {.Domain = "secure-desktop", .SessionID = "1", .DesktopID = "Winlogon"},
                  .BootID = "boot1", .ChallengeNonce = "n1", .JobID = "pj1", .IssuedAt = now, .ExpiresAt = now + 30};
  // Must come before the envelope hash, which is taken over the capability and so covers this
  // field. Changing the action or the capability later means computing both again, in this order.
  a.Capability.ActionHash = executor::PrivilegedActionHash(a.Action);
  a.EnvelopeHash = executor::PrivilegedApprovalHash(a.Capability, a.Action);
  return a;
}

TEST_F(ExecutorsScreenTest, ASystemConfirmationDecidesOnceOrAlwaysOnlyForItsExecutorAndCountsDown) {
  executorsView& v = View();
  v.s.snapshot.Requests.clear();
  v.s.snapshot.PrivilegedVersion = 2;
  v.s.snapshot.PrivilegedPolicyVersion = 1;
  v.s.snapshot.PrivilegedApprovals = {privilegedApproval(Now())};
  v.s.snapshot.PrivilegedStatuses = {executor::PrivilegedStatus{
      .ExecutorID = "pc1", .BrokerID = "b1", .State = "ready", .NativeReady = true, .OwnerGeneration = "og1",
      .BootID = "boot1", .CheckedAt = Now(), .ValidUntil = Now() + 3}};
  // A copy that differs only in its ID, so that the selection is the one thing that changes when
  // the test switches executors.
  executor::Executor other = v.s.snapshot.Executors[0];
  other.ID = "pc2";
  v.s.snapshot.Executors.push_back(other);
  Record();
  Frame();
  // The detail's section titles are headings under the screen's title.
  std::map<std::string, int> headings;
  // Gathers headings over the whole scroll range. The map is keyed by name, so a heading seen at
  // several offsets counts once, and the exact comparison below also rejects an unexpected one.
  for (int top = 0; top <= 6000; top += 300) {
    v.list.scroll = top;
    Frame();
    Frame();
    for (const AccessNode& n : app_->Access().tree().nodes) {
      if (n.sem.role == Role::kHeading) headings[n.sem.name] = n.sem.level;
    }
  }
  EXPECT_EQ(headings, (std::map<std::string, int>{
                          {"Исполнители", 1}, {"Системные операции", 2}, {"Постоянные разрешения", 2}}));
  // The approval reads as one panel saying what it asks, holding its two
  // buttons; the text inside it is not read again as labels.
  const void* panel = &v.action("a11y:privileged:pa1");
  // The panel is tagged by the action state itself and the button by its button member, which
  // gives one key two kinds of tag.
  const void* check = &v.action("privileged:yes:pa1").button;
  for (int top = 0; app_->Access().tree().Find(check) == nullptr && top <= 6000; top += 300) {
    v.list.scroll = top;
    Frame();
    Frame();
  }
  {
    const AccessTree& tree = app_->Access().tree();
    testing::ExpectNodes(tree, {
        {"the approval", panel, Role::kPanel, "Нужно системное подтверждение · v2", nullptr},
        {"its reject button", &v.action("privileged:no:pa1").button, Role::kButton, "Отклонить системное действие pa1",
         nullptr, 0, panel},
        {"its check button", check, Role::kButton, "Проверить системное действие pa1",
         nullptr, 0, panel},
    });
    const executor::PrivilegedApproval& ap = v.s.snapshot.PrivilegedApprovals[0];
    const AccessNode* n = tree.Find(panel);
    ASSERT_NE(n, nullptr);
    // rfind with position 0 is a prefix test: the summary must come first, while the detail and
    // the deadline may stand anywhere after it.
    EXPECT_EQ(n->sem.description.rfind(core::privilegedSummary(ap), 0), 0u) << n->sem.description;
    EXPECT_NE(n->sem.description.find(core::privilegedDetail(ap)), std::string::npos) << n->sem.description;
    EXPECT_NE(n->sem.description.find("Действует до " + core::executorDate(ap.Capability.ExpiresAt)), std::string::npos);
    // A node names its parent by index in the tree, so the panel's pointer is turned into an
    // index. It holds only for this tree, before another frame is drawn.
    const int at = int(n - tree.nodes.data());
    for (const AccessNode& k : tree.nodes) {
      EXPECT_FALSE(k.parent == at && k.sem.role == Role::kLabel) << k.sem.name;
    }
  }
  ASSERT_TRUE(Click("privileged:yes:pa1"));
  ASSERT_TRUE(v.s.systemConfirmation());
  for (const auto& [action, params] : sent_) EXPECT_EQ(action, "list");  // the poll goes on
  sent_.clear();
  // Shows looks at the last frame alone, and the search for the button may have left the list
  // scrolled down.
  v.list.scroll = 0;
  Frame();
  Frame();
  EXPECT_TRUE(testing::Shows(*app_, "Разрешать всегда"));
  EXPECT_TRUE(testing::Shows(*app_, "Если разрешить всегда"));
  // Another executor selected: both decisions are off until it is back.
  v.s.selected = "pc2";
  Frame();
  // Click is false for a missing control as well as a disabled one, so the requests are checked
  // too.
  EXPECT_FALSE(Click("confirm:always"));
  for (const auto& [action, params] : sent_) EXPECT_NE(action, "privileged/approvals/decide");
  v.s.selected = "pc1";
  Frame();
  sent_.clear();
  ASSERT_TRUE(Click("confirm:always"));
  // Polls may have been recorded beside the decision. Without them exactly one request must
  // remain, which proves the decision went out once.
  std::erase_if(sent_, [](const auto& x) { return x.first == "list"; });
  ASSERT_EQ(sent_.size(), 1u) << sent_.back().first;
  EXPECT_EQ(sent_[0].first, "privileged/approvals/decide");
  EXPECT_EQ(sent_[0].second["decision"], "approve_always");
  // The decision carries the hash of the approval on display, which binds it to that exact
  // capability and action.
  EXPECT_EQ(sent_[0].second["envelopeHash"], v.s.snapshot.PrivilegedApprovals[0].EnvelopeHash);
  // The reply's snapshot shows no rule made from it: still pending, never resent.
  Frame();
  ASSERT_TRUE(v.s.policyPending.has_value());
  EXPECT_EQ(v.s.policyMessage, core::kPolicyUnconfirmed);

  // Past its deadline the countdown stops at 0.
  core::ExecutorConfirmation c;
  c.privileged = v.s.snapshot.PrivilegedApprovals[0];
  c.expires = Now() + 30;
  c.selected = "pc1";
  c.title = "Подтвердить системное действие";
  // The deadline lies 5 seconds back while expires is still 30 seconds ahead. A plain difference
  // would give -5, so the expected 0 shows both that the deadline drives the countdown and that it
  // is clamped.
  c.deadline = clock_.Now() - std::chrono::seconds(5);
  v.s.confirmation = c;
  Fresh();
  Frame();
  EXPECT_TRUE(ShowsSomewhere("Осталось 0 с"));
}

// Each status of the executor gives one line: its head, then its reason when
// it has one.
TEST_F(ExecutorsScreenTest, HelperStatusLinesNameTheirReasonOnlyWhenThereIsOne) {
  executorsView& v = View();
  v.s.snapshot.Requests.clear();
  v.s.snapshot.PrivilegedVersion = 2;
  // Both lines come from statuses of the same executor and broker that differ only in state and
  // reason.
  auto status = [&](std::string state, std::string reason) {
    return executor::PrivilegedStatus{.ExecutorID = "pc1", .BrokerID = "b1", .State = std::move(state),
                                      .Reason = std::move(reason), .NativeReady = true, .OwnerGeneration = "og1",
                                      .BootID = "boot1", .CheckedAt = Now(), .ValidUntil = Now() + 3};
  };
  v.s.snapshot.PrivilegedStatuses = {status("ready", ""), status("blocked", "fresh_broker_proof_required")};
  Fresh();
  EXPECT_TRUE(ShowsSomewhere("Системное управление заблокировано · Готовность помощника не подтверждена."));
  // Matched whole, because a partial match would also accept the head followed by a reason.
  EXPECT_TRUE(ShowsSomewhere("Помощник готов", true)) << "a ready status without a reason is its head alone";
  EXPECT_FALSE(ShowsSomewhere("Помощник готов ·"));
}

TEST_F(ExecutorsScreenTest, AJobApprovalIsConfirmedExactlyAndRejectedAtOnce) {
  executorsView& v = View();
  v.s.snapshot.Requests.clear();
  v.s.snapshot.SystemPowerShellVersion = 1;
  executor::Job j;
  j.ID = "job1";
  j.ExecutorID = "pc1";
  j.ExecutorName = "ПК";
  j.Operation = {.Kind = "system-powershell", .TimeoutSeconds = 30, .Text = "Get-Date"};
  // Taken from the operation as it stands and repeated in the approval below. Editing the
  // operation later without this step makes the two disagree, which the test uses further down.
  j.RequestHash = executor::ActionHash(j.Operation);
  j.State = "awaiting_approval";
  v.s.snapshot.Jobs = {j};
  v.s.snapshot.Approvals = {executor::Approval{.ID = "ap1", .JobID = "job1", .ExecutorID = "pc1",
                                               .RequestHash = j.RequestHash, .Revision = 3,
                                               .ExpiresAt = Now() + 60, .State = "pending"}};
  Record();
  Frame();
  ASSERT_TRUE(Click("approval:yes:ap1"));
  ASSERT_TRUE(v.s.confirmation.has_value());
  EXPECT_EQ(v.s.confirmation->action, "approvals/decide");
  // For this kind of job the confirmation also carries a hash of the script and its time limit,
  // worked out here from the same text and 30 seconds.
  EXPECT_EQ(v.s.confirmation->params["systemPowerShellHash"],
            executor::SystemPowerShellHash({.Script = "Get-Date", .TimeoutSeconds = 30}));
  EXPECT_TRUE(sent_.empty());
  // The job's operation changed after the approval: reject only.
  v.s.confirmation.reset();
  // RequestHash keeps its old value, so the job no longer matches what was approved. Approving is
  // off, while rejecting still works and needs no confirmation.
  v.s.snapshot.Jobs[0].Operation.Text = "Remove-Item C:\\*";
  Frame();
  EXPECT_FALSE(Click("approval:yes:ap1"));
  ASSERT_TRUE(Click("approval:no:ap1"));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].second, (Json{{"approvalId", "ap1"}, {"revision", 3}, {"decision", "reject"}}));
  // Expired: marked so, and neither decision is taken.
  Frame();  // the reply is taken
  sent_.clear();
  // Puts back the approved text, so that expiry alone can be what turns both buttons off.
  v.s.snapshot.Jobs[0].Operation.Text = "Get-Date";
  v.s.snapshot.Approvals[0].ExpiresAt = Now() - 1;
  Fresh();
  EXPECT_TRUE(ShowsSomewhere("Срок подтверждения истёк"));
  EXPECT_FALSE(ShowsSomewhere("Истекает "));
  EXPECT_FALSE(Click("approval:yes:ap1"));
  EXPECT_FALSE(Click("approval:no:ap1"));
  EXPECT_TRUE(sent_.empty());
  // Without its job only the refresh line shows.
  v.s.snapshot.Jobs.clear();
  Fresh();
  EXPECT_TRUE(ShowsSomewhere("Подтверждение требует загрузки точных параметров"));
}

TEST_F(ExecutorsScreenTest, ListsReadAsTheirItemsAndRequestsAsPanelsBeforeTheirButtons) {
  executorsView& v = View();
  executor::Job j;
  j.ID = "job1";
  j.ExecutorID = "pc1";
  j.ExecutorName = "ПК";
  j.Operation = {.Kind = "network", .Resource = "build.local:443"};
  j.RequestHash = executor::ActionHash(j.Operation);
  j.State = "awaiting_approval";
  v.s.snapshot.Jobs = {j};
  v.s.snapshot.Approvals = {executor::Approval{.ID = "ap1", .JobID = "job1", .ExecutorID = "pc1",
                                               .RequestHash = j.RequestHash, .Revision = 3,
                                               .ExpiresAt = Now() + 60, .State = "pending"}};
  Record();
  Frame();
  struct Want {
    const char* what;
    const void* tag;
    Role role;
    std::string name;
    std::string description;  // a part of it
    const void* parent = nullptr;  // the group holding it, when checked
  };
  const auto tag = [&](const std::string& key) -> const void* { return &v.action(key); };
  const auto button = [&](const std::string& key) -> const void* { return &v.action(key).button; };
  // Each node in the first frame of the scrolled body that holds it.
  const auto expect = [&](std::initializer_list<Want> wants) {
    for (const Want& w : wants) {
      SCOPED_TRACE(w.what);
      const AccessNode* n = nullptr;
      // The loop ends at the first offset where the node exists. The pointer belongs to that
      // frame's tree and is used up before the next entry draws again.
      for (int top = 0; n == nullptr && top <= 6000; top += 300) {
        v.list.scroll = top;
        Frame();
        Frame();
        n = app_->Access().tree().Find(w.tag);
      }
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->sem.role, w.role);
      EXPECT_EQ(n->sem.name, w.name);
      // An empty wanted description is found in any string, so those entries check only role, name
      // and parent.
      EXPECT_NE(n->sem.description.find(w.description), std::string::npos) << n->sem.description;
      if (w.parent != nullptr) {
        // The parent is an index into the same tree, and a negative one must stop the test before
        // it is used as a subscript.
        ASSERT_GE(n->parent, 0);
        EXPECT_EQ(app_->Access().tree().nodes[size_t(n->parent)].tag, w.parent);
      }
    }
  };
  const std::string title = core::executorJobTitle(j.Operation);
  // The list is tagged by the address of the vector itself, which stays the same when its elements
  // change.
  const void* executors = &v.s.snapshot.Executors;
  expect({
      {"the executors", executors, Role::kList, "Исполнители", ""},
      {"an executor", tag("a11y:executor:pc1"), Role::kListItem, "ПК",
       core::executorState("online") + " · " + core::executorState("approved"), executors},
      {"its open button", button("open:pc1"), Role::kButton, "Открыть «ПК»", "", tag("a11y:executor:pc1")},
      {"the pairing request", tag("a11y:pair:pr"), Role::kPanel,
       "Запрос привязки · " + core::Shown(v.s.snapshot.Requests[0].Info.Name, false), "\nОтпечаток исполнителя: "},
      {"its approve button", button("pair:approve:pr"), Role::kButton,
       "Подтвердить привязку «" + core::Shown(v.s.snapshot.Requests[0].Info.Name, false) + "»", "",
       tag("a11y:pair:pr")},
      {"the jobs", tag("a11y:jobs:pc1"), Role::kList, "Задания · 1", ""},
      {"a job", tag("a11y:job:job1"), Role::kListItem, title, core::executorState("awaiting_approval"),
       tag("a11y:jobs:pc1")},
      {"the job's approval", tag("a11y:approval:ap1"), Role::kPanel, "Нужно точное подтверждение", "ПК · ID pc1"},
      {"its reject button", button("approval:no:ap1"), Role::kButton, "Отклонить действие задания job1", "",
       tag("a11y:approval:ap1")},
  });

  // The confirmation exists only after this click, so its panel and button are expected in a
  // second call.
  ASSERT_TRUE(Click("approval:yes:ap1"));
  ASSERT_TRUE(v.s.confirmation.has_value());
  expect({
      {"the confirmation", &v.s.confirmation, Role::kPanel, "Разрешить точное действие", "ПК · ID pc1"},
      {"its confirm button", button("confirm"), Role::kButton, "Подтвердить", "", &v.s.confirmation},
  });
}

TEST_F(ExecutorsScreenTest, AJobCardStopsThroughAConfirmationAndOpensItsDetails) {
  executorsView& v = View();
  v.s.snapshot.Requests.clear();
  executor::Job j;
  j.ID = "job-7";
  j.ExecutorID = "pc1";
  j.ExecutorName = "ПК";
  j.ThreadID = "th-1";
  j.Operation = {.Kind = "network", .Resource = "build.local:443"};
  j.State = "running";
  j.Revision = 4;
  // This number is 2^53 + 1, which a double cannot hold: it would become 9007199254740992. Finding
  // the exact digits on screen later shows that the result was never passed through one.
  j.Result = *RawJson::From(R"({"big":9007199254740993})");
  v.s.snapshot.Jobs = {j};
  Record();
  Frame();
  EXPECT_TRUE(testing::Shows(*app_, "Проверка сети · build.local:443"));
  // The hyphen of "th-1" is drawn as U+2011, the non-breaking hyphen, which keeps the ID from
  // being split across lines.
  EXPECT_TRUE(ShowsPart(*app_, "th\u20111"));
  ASSERT_TRUE(Click("job:cancel:job-7"));
  ASSERT_TRUE(v.s.confirmation.has_value());
  EXPECT_EQ(v.s.confirmation->action, "jobs/cancel");
  // The job's revision goes with the request, so the cancellation names the state that was on
  // screen.
  EXPECT_EQ(v.s.confirmation->params, (Json{{"jobId", "job-7"}, {"revision", 4}}));
  EXPECT_EQ(v.s.confirmation->expires, Now() + 60);
  // Dropping the question by hand leaves the job uncancelled, so its details can be opened next.
  v.s.confirmation.reset();
  Frame();
  ASSERT_TRUE(Click("job:open:job-7"));
  Frame();
  EXPECT_TRUE(testing::Shows(*app_, "Посмотреть результат"));
  EXPECT_TRUE(ShowsPart(*app_, "9007199254740993"));
  ASSERT_TRUE(Click("job:get:job-7"));
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back(), (std::pair<std::string, Json>{"jobs/get", Json{{"jobId", "job-7"}}}));
}

TEST_F(ExecutorsScreenTest, TheScreenFramePictureIsDrawnFromTheImageCache) {
  executorsView& v = View();
  v.s.snapshot.Requests.clear();
  // The length is passed explicitly because the data holds zero bytes, and a string built from the
  // bare literal would end at the first one.
  static const std::string kPng(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x03\x08\x06"
      "\x00\x00\x00\xb9\xea\xde\x81\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0\x1f\x84\x19\x30"
      "\x18\x00\xa1\x79\x0b\xf5\x4d\xc4\x9a\x07\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      74);
  v.s.frame = {.SessionID = "s1", .FrameID = "f1", .CapturedAt = Now(), .ExpiresAt = Now() + 60,
               .State = "available", .Width = 2, .Height = 3};
  v.s.frameExecutor = "pc1";
  v.s.frameImage = kPng;
  Frame();
  ASSERT_FALSE(v.frameKey.empty());
  // The frame above has already put this key in the cache, so the call is meant to fetch that
  // entry. The empty loader is a placeholder: an image made from it could not pass the checks
  // below.
  std::shared_ptr<chatImage> e = cachedImage(*app_, v.frameKey, [] { return Result<std::string>(std::string()); });
  // Loading finishes outside the frame, so the entry is polled for up to ten seconds. The loading
  // flag is read under the cache's mutex, as are the results after it.
  ASSERT_TRUE(nolt::testing::Eventually([&] {
    std::lock_guard lock(imageCache(*app_).mu);
    return !e->loading;
  }, std::chrono::seconds(10)));
  {
    std::lock_guard lock(imageCache(*app_).mu);
    ASSERT_TRUE(e->err.empty()) << e->err;
    ASSERT_TRUE(e->op);
    EXPECT_EQ(e->op->width, 2);
    EXPECT_EQ(e->op->height, 3);
  }
  // Another frame is needed for the screen to pick up the loaded picture and drop the loading
  // text.
  Frame();
  EXPECT_TRUE(testing::Shows(*app_, "Возобновить управление"));
  EXPECT_FALSE(testing::Shows(*app_, "Загружаем снимок…"));
}

TEST_F(ExecutorsScreenTest, ASystemRuleIsRevokedOnTheSecondClickOnly) {
  executorsView& v = View();
  v.s.snapshot.Requests.clear();
  v.s.snapshot.SystemPowerShellVersion = 1;
  executor::SystemPowerShellRule r{.ID = "sr1", .Revision = 2, .State = "active", .Mode = "system-background",
                                   .ExecutorID = "pc1"};
  r.Request = {.Script = "Get-Date", .TimeoutSeconds = 30};
  r.PayloadHash = executor::SystemPowerShellHash(r.Request);
  v.s.snapshot.SystemPowerShellRules = {r};
  Record();
  Frame();
  ASSERT_TRUE(Click("system:revoke:sr1"));
  EXPECT_TRUE(sent_.empty());
  Frame();
  // Server, generation, rule ID and revision: s1, 1, sr1, 2. The open question belongs to this
  // exact revision, and the keys of its yes and no buttons contain it.
  const std::string ask = "s1:1:sr1:2";
  ASSERT_EQ(v.s.systemRevokeAsk, ask);
  // Declining clears the question, so the next click on revoke asks again and does not count as
  // the second one.
  ASSERT_TRUE(Click("system:revoke:no:" + ask));
  EXPECT_TRUE(v.s.systemRevokeAsk.empty());
  Frame();
  ASSERT_TRUE(Click("system:revoke:sr1"));
  Frame();
  ASSERT_TRUE(Click("system:revoke:yes:" + ask));
  ASSERT_GE(sent_.size(), 2u);  // the check of the list, then the change
  EXPECT_EQ(sent_.back().first, "system-powershell/rules/update");
  EXPECT_EQ(sent_.back().second, (Json{{"ruleId", "sr1"}, {"revision", 2}, {"decision", "revoke"}}));
}

TEST_F(ExecutorsScreenTest, TheEnrolmentCodeFieldTakesFourCapitals) {
  executorsView& v = View();
  v.s.snapshot.Requests.clear();
  v.s.snapshot.PrivilegedVersion = 2;
  v.link.go = [](std::function<void()> fn) { fn(); };
  // Every action gets this same answer, the confirmation included, so the screen stays at the code
  // step throughout the test.
  v.link.call = [this](const std::string&, int64_t, const std::string& action, const Json& params) -> Result<RawJson> {
    sent_.push_back({action, params});
    return RawJson::Of(Json{{"executorId", "pc1"}, {"state", "code"}, {"expiresAt", Now() + 600},
                            {"codePrefix", "K7Q2M9X4"}, {"ownerKeyDigest", std::string(64, 'a')}});
  };
  Frame();
  Frame();
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_[0].first, "privileged/enrollment/get");
  ASSERT_TRUE(testing::Shows(*app_, "Сверьте код с экраном ПК"));
  // Five lower-case characters: they are raised to capitals and cut to four, so "b8c1x" becomes
  // "B8C1". The field is corrected during the frame, hence the Frame before the check.
  v.enrollCode.SetText("b8c1x");
  Frame();
  EXPECT_EQ(v.enrollCode.Text(), "B8C1");
  // Named by the line above it, its hint said after the name.
  testing::ExpectNodes(app_->Access().tree(), {{"the code field", &v.enrollCode, Role::kTextField,
                                                "Введите последние 4 символа кода с экрана ПК", "4 символа"}});
  ASSERT_TRUE(Click("enroll:confirm"));
  EXPECT_EQ(sent_.back(), (std::pair<std::string, Json>{"privileged/enrollment/confirm",
                                                        Json{{"executorId", "pc1"}, {"codeSuffix", "B8C1"}}}));
  // Four characters again, but one is a space, so the code is not complete and the button must
  // stay off.
  v.enrollCode.SetText("b8 1");
  Frame();
  // Counted after the frame, so that a request made while drawing it is not taken for the click's.
  const size_t before = sent_.size();
  EXPECT_FALSE(Click("enroll:confirm"));
  EXPECT_EQ(sent_.size(), before);
}

TEST_F(ExecutorsScreenTest, TheInstallCommandIsCopiedWithoutBreaksAndOnlyForAFixedFormDigest) {
  auto& clip = static_cast<MemoryClipboard&>(CurrentClipboard());
  executorsView& v = View();
  v.s.snapshot.Requests.clear();
  v.s.snapshot.PrivilegedVersion = 2;
  std::string digest = std::string(64, 'a');
  v.link.go = [](std::function<void()> fn) { fn(); };
  // Captures by reference, so changing digest later changes what the next poll returns.
  v.link.call = [&](const std::string&, int64_t, const std::string&, const Json&) -> Result<RawJson> {
    return RawJson::Of(Json{{"executorId", "pc1"}, {"state", "none"}, {"ownerKeyDigest", digest}});
  };
  Frame();
  Frame();
  ASSERT_TRUE(Click("enroll:copy"));
  // An exact match of the whole command: the quoted path, one space, then the switch with all 64
  // characters. A line break or a special character added for display would fail it.
  EXPECT_EQ(clip.clipboard.data,
            "\"%USERPROFILE%\\Downloads\\nolt-executor-broker-setup.exe\" /OWNER=" + std::string(64, 'a'));
  EXPECT_EQ(v.enroll.notice, "Команда скопирована");

  // A digest with a quote and a switch of its own: neither copy nor offer.
  digest = std::string(40, 'a') + "\" /SILENT /DIR=C:\\x";
  // Clearing the time of the last poll makes the next one due at once, which brings in the changed
  // digest.
  v.enroll.lastPoll.reset();
  Frame();
  Frame();
  // The view keeps the digest as it was received, so it is the screen that must refuse to build a
  // command from it, on the copy button, the offer button and in the drawn text.
  ASSERT_EQ(v.enroll.view.OwnerKeyDigest, digest);
  EXPECT_FALSE(Click("enroll:copy"));
  EXPECT_FALSE(Click("enroll:offer"));
  EXPECT_FALSE(ShowsSomewhere("/SILENT"));
}

}  // namespace
}  // namespace nolt::ui
