// Drafts and attachments against the demo agent through the real link: two
// desktops mirror one draft both ways and the draft is sent through the
// core's own turn send; a 5 MiB upload outlives a dropped connection and
// resumes where the agent's copy ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>


#include "core/core.h"
#include "core/core_test_util.h"
#include "core/live/live_message_text.h"
#include "peer/peer_demo.h"
#include "peer/peer_demo_drafts.h"
#include "peer/peer_testpeer.h"
#include "support/eventually.h"

namespace nolt::testpeer {
namespace {

using namespace std::chrono_literals;

using nolt::testing::Eventually;

Context Patience() { return Context::WithTimeout(Context::Background(), 60s).first; }

class DraftsPeerTest : public core::testing::DataDirTest {
 protected:
  struct Desktop {
    std::unique_ptr<core::Core> core;
    std::string server;
    std::string key;
    core::Draft draft() { return core->Draft(key); }
  };

  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(peer_.Start());
    server_ = peer_.AddServer();
    TrustRelayInThisProcess(peer_.relay());
  }
  void TearDown() override {
    demo_.Stop();
    for (Desktop* d : {&a_, &b_}) {
      if (d->core) d->core->Shutdown();
      d->core.reset();
    }
    peer_.Stop();
    DataDirTest::TearDown();
  }

  // Pairs a desktop in folder "a" and shuts it down; a second installation
  // is a copy of its folder (the relay binds one device to a server).
  void PairFirst() {
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = dir_ + "/a"});
    ASSERT_TRUE(opened) << opened.error().Message();
    auto paired = (*opened)->Pair(Patience(), peer_.InvitationLink(server_), "Демо", [](std::string_view) {});
    ASSERT_TRUE(paired) << paired.error().Message();
    server_id_ = paired->ID;
    (*opened)->Shutdown();
  }
  void Open(Desktop& d, const std::string& name) {
    if (server_id_.empty()) {
      ASSERT_NO_FATAL_FAILURE(PairFirst());
    }
    if (!std::filesystem::exists(dir_ + "/" + name)) {
      std::filesystem::copy(dir_ + "/a", dir_ + "/" + name, std::filesystem::copy_options::recursive);
    }
    auto opened = core::Core::Open(nullptr, nullptr, core::OpenOptions{.data_dir = dir_ + "/" + name});
    ASSERT_TRUE(opened) << opened.error().Message();
    d.core = std::move(*opened);
    d.core->SetWindowVisible(true);
    d.core->Start();
    d.server = server_id_;
    d.key = core::ThreadKey(d.server, DemoAgent::kLongDialogue);
    ASSERT_TRUE(Eventually([&] {
      std::shared_lock lock(d.core->Mu);
      auto host = d.core->hosts.find(d.server);
      return host != d.core->hosts.end() && host->second->draftSupported;
    })) << "the first sync pass finds the draft methods";
  }
  std::vector<Json> Calls(std::string_view method) {
    std::vector<Json> out;
    for (const rpc::Message& m : peer_.agent().Received()) {
      if (m.Method == method) out.push_back(m.Params.Parse().value_or(Json::object()));
    }
    return out;
  }
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string p = dir_ + "/files/" + name;
    std::filesystem::create_directories(dir_ + "/files");
    core::testing::WriteFileText(p, bytes);
    return p;
  }

  TestPeer peer_;
  DemoAgent demo_{peer_.agent(), DemoOptions{.piece_delay = 5ms, .approval_delay = 600s}};
  PeerServer server_;
  std::string server_id_;
  Desktop a_, b_;
};

TEST_F(DraftsPeerTest, TwoDesktopsMirrorADraftBothWaysAndOneSendsIt) {
  ASSERT_NO_FATAL_FAILURE(Open(a_, "a"));
  ASSERT_NO_FATAL_FAILURE(Open(b_, "b"));

  // Typed on the first, it appears on the second.
  a_.core->SetDraftText(a_.key, "черновик с первого ПК");
  a_.core->FlushDraft(a_.key);
  ASSERT_TRUE(Eventually([&] { return b_.draft().Text == "черновик с первого ПК"; })) << b_.draft().Text;
  EXPECT_TRUE(b_.draft().Incoming);
  EXPECT_EQ(b_.draft().ID, a_.draft().ID);

  // Changed on the second with a file, the first follows, file and all.
  b_.core->SetDraftText(b_.key, "дополнено на втором");
  ASSERT_TRUE(b_.core->AttachDraftFiles(b_.key, {WriteFile("notes.txt", "заметки")}));
  ASSERT_TRUE(Eventually([&] {
    const core::Draft d = a_.draft();
    return d.Text == "дополнено на втором" && d.Files.size() == 1 && d.Files[0].Available;
  })) << a_.draft().Text;
  const core::DraftFile file = a_.draft().Files[0];
  EXPECT_EQ(file.Name, "notes.txt");
  EXPECT_EQ(file.Local, "") << "the file came from another device";
  EXPECT_EQ(file.Path, b_.draft().Files.at(0).Path);

  // The first sends it through the core's own turn send: one turn that
  // carries the draft's id, and both drafts are emptied.
  const core::Draft snap = a_.core->CaptureDraft(a_.key);
  auto st = a_.core->SendDraftSnapshot(a_.key, "", "", nullptr, snap);
  ASSERT_TRUE(st) << st.error().Message();
  const std::vector<Json> turns = Calls("turn/start");
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(StrAt(turns[0], "clientUserMessageId"), snap.ID);
  const std::string input = turns[0]["input"].dump();
  EXPECT_NE(input.find("дополнено на втором"), std::string::npos) << input;
  EXPECT_NE(input.find(file.Path), std::string::npos) << "the attachment line names the server path";
  EXPECT_TRUE(a_.draft().Text.empty());
  ASSERT_TRUE(Eventually([&] { return b_.draft().Text.empty() && b_.draft().Files.empty(); })) << b_.draft().Text;

  // The dialogue shows the sent message with its file as an attachment, not
  // as a line of its text.
  a_.core->LoadHistory(a_.key, true);
  std::vector<core::MessageAttachment> shown;
  std::string text;
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(a_.core->Mu);
    auto h = a_.core->Histories.find(a_.key);
    if (h == a_.core->Histories.end() || h->second.Turns.empty()) return false;
    const Json& user = h->second.Turns.back()["items"][0];
    shown.clear();
    text.clear();
    for (const Json& part : user["content"]) {
      core::SplitAttachments split = core::SplitMessageAttachments(StrAt(part, "text"));
      text += split.text;
      for (core::MessageAttachment& att : split.attachments) shown.push_back(std::move(att));
    }
    return !text.empty();
  }));
  ASSERT_EQ(shown.size(), 1u) << text;
  EXPECT_EQ(shown[0].Name, "notes.txt");
  EXPECT_EQ(shown[0].Path, file.Path);
  EXPECT_EQ(text, "дополнено на втором");
}

TEST_F(DraftsPeerTest, AFiveMiBUploadSurvivesADroppedConnectionAndResumes) {
  constexpr int kDropAt = 20;
  InstallDemoDrafts(peer_.agent(), DemoDraftsOptions{.dropChunk = [](int n) { return n == kDropAt; }});
  ASSERT_NO_FATAL_FAILURE(Open(a_, "a"));
  std::string data(5 * 1024 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  const size_t sessions = peer_.agent().Sessions();
  ASSERT_TRUE(a_.core->AttachDraftFiles(a_.key, {WriteFile("dump.bin", data)}));

  ASSERT_TRUE(Eventually([&] {
    const core::Draft d = a_.draft();
    return d.Files.size() == 1 && d.Files[0].Available && !d.Dirty;
  }, 120s)) << a_.draft().Files.at(0).Error;
  EXPECT_GT(peer_.agent().Sessions(), sessions) << "the connection was dropped and made again";

  // Chunks before the drop go once; after it the upload goes on from the
  // offset the agent holds, never from the start.
  const std::vector<Json> chunks = Calls("nolt/attachments/chunk");
  const int64_t held = int64_t(kDropAt - 1) * int64_t(core::kUploadChunkBytes);
  ASSERT_GT(chunks.size(), size_t(kDropAt));
  for (size_t i = 0; i < chunks.size(); ++i) {
    const int64_t offset = NumAt(chunks[i], "offset");
    if (i < size_t(kDropAt)) {
      EXPECT_EQ(offset, int64_t(i) * int64_t(core::kUploadChunkBytes)) << i;
    } else {
      EXPECT_GE(offset, held) << "chunk " << i << " went back";
    }
  }
  EXPECT_EQ(NumAt(chunks.back(), "offset"), int64_t(data.size()) - int64_t(data.size() % core::kUploadChunkBytes == 0
                                                                                ? core::kUploadChunkBytes
                                                                                : data.size() % core::kUploadChunkBytes));
  EXPECT_LE(chunks.size(), data.size() / core::kUploadChunkBytes + 2) << "at most the dropped chunk went twice";
  const core::DraftFile f = a_.draft().Files[0];
  EXPECT_EQ(f.Path, DemoAttachmentPath(DemoAgent::kLongDialogue, f.ID, "dump.bin"));
  EXPECT_EQ(Calls("nolt/attachments/finish").size(), 1u);
}

}  // namespace
}  // namespace nolt::testpeer
