// Sending from a draft: reservation, uploads, the persisted intent, the
// outcome, and the delivery check after a lost reply or a crash.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/core_draft_agent.h"

namespace nolt::core {
namespace {

using draft_testing::DraftCoreTest;
using draft_testing::Fault;
using testing::ReadFileText;
using draft_testing::DraftAgent;

// The same message answers two situations: another send holds the reservation, or an earlier send
// has an unknown outcome that the delivery check could not settle.
constexpr std::string_view kWaitConfirm = "дождитесь подтверждения отправки";

class DraftSendTest : public DraftCoreTest {
 protected:
  // Takes the snapshot at the moment of the call. Tests that must send an earlier state capture it
  // themselves and call SendDraftSnapshot.
  Status Send(const StatusFn& status = nullptr) {
    return core_->SendDraftSnapshot(key_, "gpt-5", "high", status, core_->CaptureDraft(key_));
  }
  size_t Turns() { return agent_.Count("turn/start"); }
  // A finished send, whatever its result, must leave neither trace of its reservation: the flag on
  // the draft and the owner entry for the key. The draft is read before Mu is taken, so that call
  // is not made with the lock held.
  void ExpectIdle() {
    const core::Draft d = core_->Draft(key_);
    EXPECT_FALSE(d.Sending);
    std::shared_lock lock(core_->Mu);
    EXPECT_FALSE(core_->draftSendOwners.contains(key_)) << "the reservation was given back";
  }
};

TEST_F(DraftSendTest, TextAndFilesGoOutAsOneTurnAndTheDraftIsEmptied) {
  GoOnlineWithDrafts();
  core_->SetDraftText(key_, "  привет  ");
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {WriteFile("shot.png", "PNGDATA"), WriteFile("report.pdf",
                                                                                          std::string(12000, 'r'))}));
  // Uploads run in the background. A snapshot taken before they end would hold files still marked
  // as uploading, and such a draft is refused.
  core_->waitDraftTasks();
  const core::Draft before = core_->CaptureDraft(key_);
  ASSERT_EQ(before.Files.size(), 2u);
  ASSERT_TRUE(before.Files[0].Available && before.Files[1].Available);

  ASSERT_TRUE(core_->SendDraftSnapshot(key_, "gpt-5", "high", nullptr, before));
  auto sent = turns_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(StrAt(sent[0], "clientUserMessageId"), before.ID) << "the draft's ID names the message";
  EXPECT_EQ(StrAt(sent[0], "model"), "gpt-5");
  EXPECT_EQ(StrAt(sent[0], "effort"), "high");
  const Json& input = sent[0]["input"];
  // The input order is fixed: the text, trimmed at both ends, then the files in the order they
  // were attached. The image becomes an image item, while the PDF becomes a text item with its
  // name, its size (12,000 bytes reads as 12 КБ) and the agent's path on the next line.
  ASSERT_EQ(input.size(), 3u);
  EXPECT_EQ(WriteJson(input[0]), R"({"type":"text","text":"привет"})");
  EXPECT_EQ(WriteJson(input[1]), WriteJson(LocalImageItem(before.Files[0].Path)));
  EXPECT_EQ(StrAt(input[2], "text"), "\U0001F4CE report.pdf \u00B7 12 КБ\n" + before.Files[1].Path);

  const core::Draft after = core_->Draft(key_);
  EXPECT_EQ(after.Text, "");
  EXPECT_TRUE(after.Files.empty());
  // The sent message carries the old ID, so the next draft needs another one; otherwise a later
  // delivery check could mistake the old message for the new one.
  EXPECT_NE(after.ID, before.ID);
  EXPECT_EQ(after.Applied, before.Applied + 1) << "the composer reloads its editor";
  EXPECT_FALSE(after.Uncertain);
  EXPECT_EQ(after.SentID, "");
  EXPECT_EQ(after.ClearID, "") << "the agent cleared the sent draft at once";
  EXPECT_TRUE(agent_.HeldDraft("thr-1").is_null());
  ExpectIdle();
}

TEST_F(DraftSendTest, RefusalsLeaveTheDraftAsItWas) {
  GoOnlineWithDrafts();
  struct Case {
    const char* what;
    // A function and not a value, because each row changes the stored text and has to do so just
    // before its own send.
    std::function<core::Draft()> snapshot;
    std::string error;
  };
  // The text is captured by value: the returned function runs after the parameter of this call is
  // gone.
  auto with_text = [&](std::string text) {
    return [this, text] {
      core_->SetDraftText(key_, text);
      return core_->CaptureDraft(key_);
    };
  };
  const std::vector<Case> cases = {
      {"a slash command", with_text("/compact"),
       "Это команда. Откройте действие или явно выберите «Отправить как текст»"},
      {"only blanks", with_text("  \n\t "), "введите сообщение"},
      {"a file still uploading",
       [&] {
         core::Draft d = with_text("x")();
         // The file is added to the snapshot only, not to the stored draft, so the refusal shows
         // that the send judges the snapshot it is given. The text "x" gets it past the check for
         // an empty message.
         d.Files = {DraftFile{.ID = "pc1", .Name = "a.txt", .Bytes = 1, .Uploading = true}};
         return d;
       },
       "Дождитесь передачи вложений"},
      {"a file the server marks unavailable",
       [&] {
         core::Draft d = with_text("x")();
         // A path alone is not enough; Available decides whether the file may be sent.
         d.Files = {DraftFile{.ID = "pc1", .Name = "a.txt", .Bytes = 1, .Path = "/gone", .Available = false}};
         return d;
       },
       "Файл недоступен, прикрепите заново"},
  };
  for (const Case& c : cases) {
    auto st = core_->SendDraftSnapshot(key_, "", "", nullptr, c.snapshot());
    ASSERT_FALSE(st) << c.what;
    EXPECT_EQ(st.error().Message(), c.error) << c.what;
    EXPECT_FALSE(core_->Draft(key_).Uncertain) << c.what;
    // The next row relies on this as well: a reservation left behind would turn its expected error
    // into kWaitConfirm.
    ExpectIdle();
  }
  EXPECT_EQ(Turns(), 0u);

  // The same slash text confirmed as literal text goes out.
  core_->SetDraftText(key_, "/compact");
  ASSERT_TRUE(core_->SendDraftSnapshotAsText(key_, "", "", nullptr, core_->CaptureDraft(key_)));
  EXPECT_EQ(Turns(), 1u);
}

TEST_F(DraftSendTest, ASecondSendWaitsForTheFirst) {
  GoOnlineWithDrafts();
  core_->SetDraftText(key_, "раз");
  core::Draft first = core_->CaptureDraft(key_);
  // The reservation belongs to the snapshot passed here. A fresh capture of the same draft is
  // turned away, while the send with this snapshot goes through below.
  ASSERT_TRUE(core_->reserveDraftSend(key_, first));
  EXPECT_EQ(Send().error().Message(), kWaitConfirm);
  EXPECT_TRUE(core_->Draft(key_).Sending) << "the first still holds it";
  ASSERT_TRUE(core_->SendDraftSnapshot(key_, "", "", nullptr, first));
  EXPECT_EQ(Turns(), 1u);
  ExpectIdle();
}

TEST_F(DraftSendTest, ARefusedTurnKeepsTheTextForAnotherTry) {
  GoOnlineWithDrafts();
  // Only the first turn/start is refused, so the second Send below succeeds without changing the
  // faults.
  agent_.SetFaults([](const std::string& method, const Json&, int n) {
    return method == "turn/start" && n == 1 ? Fault::Refuse(-32000, "thread is busy") : Fault{};
  });
  core_->SetDraftText(key_, "текст");
  auto st = Send();
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsRPCError(st.error()));
  const core::Draft d = core_->Draft(key_);
  EXPECT_EQ(d.Text, "текст");
  EXPECT_FALSE(d.Uncertain) << "a refusal proves the message was not taken";
  ExpectIdle();
  ASSERT_TRUE(Send());
  EXPECT_EQ(core_->Draft(key_).Text, "");
}

TEST_F(DraftSendTest, TextTypedDuringTheSendStaysAsTheNextDraft) {
  GoOnlineWithDrafts();
  core_->SetDraftText(key_, "отправленное");
  const std::string sent_id = core_->Draft(key_).ID;
  // Runs in the middle of the send, after the snapshot was taken. The new text changes the stored
  // draft but not the message on its way, and clearing the sent draft afterwards must not remove
  // it.
  turns_->BeforeCall([&] { core_->SetDraftText(key_, "следующее"); });
  ASSERT_TRUE(Send());
  EXPECT_EQ(StrAt(turns_->Sent()[0]["input"][0], "text"), "отправленное");
  const core::Draft d = core_->Draft(key_);
  EXPECT_EQ(d.Text, "следующее");
  EXPECT_NE(d.ID, sent_id);
  EXPECT_EQ(d.ClearID, "");
  const Json held = agent_.HeldDraft("thr-1");
  EXPECT_EQ(StrAt(held, "text"), "следующее") << "stored on the agent under the new ID";
  EXPECT_EQ(StrAt(held, "id"), d.ID);
}

TEST_F(DraftSendTest, AnIntentThatCannotBeSavedStopsTheSend) {
  GoOnlineWithDrafts();
  core_->SetDraftText(key_, "x");
  // A directory under the temporary file's name makes opening that file for writing fail.
  std::filesystem::create_directories(path_ + ".tmp");  // the state file cannot be written
  auto st = Send();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "Не удалось сохранить состояние отправки");
  // The intent is saved before the turn is started. If the order were reversed, a crash between
  // the two would leave a message that may have arrived and no record of it. A failed save also
  // takes the uncertain mark back.
  EXPECT_EQ(Turns(), 0u);
  EXPECT_FALSE(core_->Draft(key_).Uncertain);
  EXPECT_EQ(core_->Draft(key_).Text, "x");
  ExpectIdle();
}

TEST_F(DraftSendTest, APastedImageGoesInlineWhenTheAgentCannotTakeFiles) {
  // -32601 is the JSON-RPC code for an unknown method. Only the attachment calls get it, so turns
  // still work and the send has to find another way for the file.
  agent_.SetFaults([](const std::string& method, const Json&, int) {
    return method.starts_with("nolt/attachments/") ? Fault::Refuse(-32601, "method not found") : Fault{};
  });
  GoOnline();
  ASSERT_TRUE(core_->AttachDraftPNG(key_, "\x89PNG-bytes"));
  ASSERT_TRUE(Send());
  ASSERT_EQ(turns_->Sent().size(), 1u);
  // The draft has no text, so no text item is sent; the input consists of the image alone.
  EXPECT_EQ(WriteJson(turns_->Sent()[0]["input"]), WriteJson(Json::array({InlinePNGItem("\x89PNG-bytes")})));
  core_->waitDraftTasks();

  ASSERT_TRUE(core_->AttachDraftFiles(key_, {WriteFile("doc.txt", "text")}));
  core_->waitDraftTasks();  // its background upload fails the same way
  auto st = Send();
  ASSERT_FALSE(st) << "an ordinary file cannot go inline";
  EXPECT_TRUE(IsUnsupported(st.error())) << st.error().Message();
  // The count still stands at the inline image, so the failed upload stopped this send before a
  // turn was started.
  EXPECT_EQ(turns_->Sent().size(), 1u);
  core_->waitDraftTasks();
}

TEST_F(DraftSendTest, ExtraItemsStandBetweenTheTextAndTheFiles) {
  GoOnlineWithDrafts();
  core_->SetDraftText(key_, "с голосом");
  ASSERT_TRUE(core_->AttachDraftFiles(key_, {WriteFile("a.txt", "abc")}));
  core_->waitDraftTasks();
  const Json voice = TextItem("voice line");
  // Unlike SendDraftSnapshot, this call accepts extra items, here a transcript line placed after
  // the typed text.
  ASSERT_TRUE(core_->sendDraftSnapshot(key_, "", "", nullptr, core_->CaptureDraft(key_), {voice}));
  const Json input = turns_->Sent().at(0)["input"];
  ASSERT_EQ(input.size(), 3u);
  EXPECT_EQ(StrAt(input[0], "text"), "с голосом");
  EXPECT_EQ(StrAt(input[1], "text"), "voice line");
  EXPECT_TRUE(StrAt(input[2], "text").starts_with("\U0001F4CE a.txt"));
}

// [SECTION] Unknown outcomes

class DraftDeliveryTest : public DraftSendTest {
 protected:
  // Sends the draft while the connection drops before the reply.
  void SendAndLoseTheReply(Fault fault) {
    GoOnlineWithDrafts();
    core_->SetDraftText(key_, "важное");
    // Read before the send, since the message goes out under this ID and a settled draft gets a
    // new one.
    sent_id_ = core_->Draft(key_).ID;
    agent_.SetFaults([fault](const std::string& method, const Json&, int) {
      return method == "turn/start" ? fault : Fault{};
    });
    auto st = Send();
    ASSERT_FALSE(st);
    // No answer arrived, so nothing proves that the message was refused. This is what separates
    // the uncertain case from a plain refusal, where the draft can simply be sent again.
    EXPECT_FALSE(IsRPCError(st.error()));
    // The delivery checks that follow need an agent that answers normally.
    agent_.SetFaults(nullptr);
    const core::Draft d = core_->Draft(key_);
    EXPECT_TRUE(d.Uncertain);
    EXPECT_EQ(d.SentID, sent_id_);
    EXPECT_EQ(d.Text, "важное");
    // The intent reached the state file before the call.
    const Json saved = *ParseJson(ReadFileText(path_));
    EXPECT_TRUE(BoolAt(saved["drafts"][key_], "uncertain"));
    EXPECT_EQ(StrAt(saved["drafts"][key_], "sentId"), sent_id_);
  }
  std::string sent_id_;
};

TEST_F(DraftDeliveryTest, ALostReplyIsSettledAfterARestartWithoutSendingTwice) {
  // HangUp lets the agent take the message and loses only the reply; Drop, used further down,
  // loses the message itself. The core sees the same uncertain outcome in both cases.
  SendAndLoseTheReply(Fault::HangUp());
  ASSERT_EQ(agent_.Delivered("thr-1"), std::vector<std::string>{sent_id_}) << "the agent took the message";

  // After the restart the draft comes from the state file, so the uncertain mark can only be there
  // because it was saved. The reservation does not survive, or the draft would stay locked for
  // good.
  Crash();
  const core::Draft loaded = core_->Draft(key_);
  EXPECT_TRUE(loaded.Uncertain);
  EXPECT_FALSE(loaded.Sending);
  GoOnline();
  // Looks for the message under the saved SentID. As it is found, the draft is emptied just as
  // after an ordinary send, and the turn count stays at one.
  core_->reconcileDraftDeliveries("s1");
  const core::Draft d = core_->Draft(key_);
  EXPECT_FALSE(d.Uncertain);
  EXPECT_EQ(d.Text, "");
  EXPECT_NE(d.ID, sent_id_);
  EXPECT_EQ(d.ClearID, "") << "the sent draft was cleared on the agent";
  EXPECT_EQ(Turns(), 1u);
  EXPECT_TRUE(agent_.HeldDraft("thr-1").is_null());
}

TEST_F(DraftDeliveryTest, ASendOfAnUncertainDraftOnlyChecksDelivery) {
  SendAndLoseTheReply(Fault::HangUp());
  Crash();
  GoOnline();
  // With an uncertain draft, Send looks for the earlier message and starts no new turn. Finding it
  // counts as success.
  ASSERT_TRUE(Send()) << "the message is found, so the draft counts as sent";
  EXPECT_EQ(Turns(), 1u);
  EXPECT_EQ(core_->Draft(key_).Text, "");
  ExpectIdle();
}

TEST_F(DraftDeliveryTest, AMessageThatNeverArrivedKeepsTheDraftUncertain) {
  SendAndLoseTheReply(Fault::Drop());
  EXPECT_TRUE(agent_.Delivered("thr-1").empty());
  GoOnline();
  core_->reconcileDraftDeliveries("s1");
  EXPECT_TRUE(core_->Draft(key_).Uncertain);
  EXPECT_EQ(Send().error().Message(), kWaitConfirm);
  // The second attempt shows that the first refusal did not clear the uncertain mark; otherwise
  // this one would go out as a new turn. The single sent turn counted below is the one that was
  // lost.
  EXPECT_EQ(Send().error().Message(), kWaitConfirm);
  EXPECT_EQ(turns_->Sent().size(), 1u) << "nothing is sent again blindly";
  EXPECT_TRUE(agent_.Delivered("thr-1").empty());
  const core::Draft d = core_->Draft(key_);
  EXPECT_TRUE(d.Uncertain);
  EXPECT_EQ(d.Text, "важное");
  ExpectIdle();
}

}  // namespace
}  // namespace nolt::core
