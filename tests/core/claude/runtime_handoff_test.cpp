// Chain checks of handoff replies, references and requests, and the saved
// handoff state with its draft moves.
#include <gtest/gtest.h>

#include <filesystem>
#include <shared_mutex>

#include "core/core.h"
#include "core/core_test_util.h"

namespace nolt::core {
namespace {

// Chains are refused whole for any broken rule.
TEST(RuntimeHandoffChain, StrictDecoding) {
  // The first and third references share a runtime but differ in id, and the second has the other
  // runtime. That lets a row break the alternation rule without also repeating a reference.
  const std::string a = R"({"runtime":"codex","id":"t1"})";
  const std::string b = R"({"runtime":"claude-sdk","id":"s1"})";
  const std::string c = R"({"runtime":"codex","id":"t2"})";
  // Pastes both arguments in as raw JSON text, unescaped and unchecked, so a row can build a
  // malformed chain as easily as a good one. An empty segs gives "segments":[].
  auto chain = [&](const std::string& anchor, const std::string& segs) {
    return R"({"anchor":)" + anchor + R"(,"segments":[)" + segs + "]}";
  };
  struct Case {
    const char* name;
    std::string raw;
    bool ok;
  };
  // In the accepted rows the first segment equals the anchor and has no operationId, while each
  // later one switches runtime and brings an operationId not used before. The "repeated ref" row
  // alternates runtimes and uses op1 and op2, so only the return to t1 can get it refused.
  const Case cases[] = {
      {"two segments", chain(a, "{\"ref\":" + a + "},{\"ref\":" + b + ",\"operationId\":\"op1\"}"), true},
      {"one segment", chain(a, "{\"ref\":" + a + "}"), true},
      {"three alternating",
       chain(a, "{\"ref\":" + a + "},{\"ref\":" + b + ",\"operationId\":\"op1\"},{\"ref\":" + c + ",\"operationId\":\"op2\"}"),
       true},
      {"no segments", chain(a, ""), false},
      {"extra member", R"({"anchor":)" + a + R"(,"segments":[{"ref":)" + a + R"(}],"x":1})", false},
      {"extra in ref", chain(a, R"({"ref":{"runtime":"codex","id":"t1","x":1}})"), false},
      {"trailing value", chain(a, "{\"ref\":" + a + "}") + " {}", false},
      {"invalid utf-8", chain(R"({"runtime":"codex","id":"t)" + std::string("\xff") + R"("})", "{\"ref\":" + a + "}"), false},
      {"first differs from anchor", chain(a, "{\"ref\":" + c + "}"), false},
      {"first with operation", chain(a, "{\"ref\":" + a + ",\"operationId\":\"op0\"}"), false},
      {"same runtime twice", chain(a, "{\"ref\":" + a + "},{\"ref\":" + c + ",\"operationId\":\"op1\"}"), false},
      {"repeated ref",
       chain(a, "{\"ref\":" + a + "},{\"ref\":" + b + ",\"operationId\":\"op1\"},{\"ref\":" + a + ",\"operationId\":\"op2\"}"),
       false},
      {"repeated operation",
       chain(a, "{\"ref\":" + a + "},{\"ref\":" + b + ",\"operationId\":\"op1\"},{\"ref\":" + c + ",\"operationId\":\"op1\"}"),
       false},
      {"missing operation", chain(a, "{\"ref\":" + a + "},{\"ref\":" + b + "}"), false},
  };
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.name);
    auto got = DecodeRuntimeHandoffLink(c2.raw);
    EXPECT_EQ(static_cast<bool>(got), c2.ok);
    if (!got) {
      // Every refusal carries the same text, whether the JSON itself is broken or a chain rule is.
      EXPECT_EQ(got.error().text(), "invalid_runtime_handoff_result");
    }
  }
}

TEST(RuntimeHandoffChain, ReferencesAndRequests) {
  struct Case {
    RuntimeHandoffRef ref;
    bool ok;
  };
  // The id limit for codex is inclusive: 128 characters pass and 129 fail. Non-ASCII letters are
  // fine there but a space is not, while a claude-sdk id may hold dashes, underscores and dots but
  // no slash. The runtime name has to match exactly, so a longer name with a known prefix is
  // refused.
  const Case refs[] = {
      {{"codex", std::string(64, 'x') + "тест"}, true},
      {{"codex", std::string(128, 'x')}, true},
      {{"codex", std::string(129, 'x')}, false},
      {{"codex", "a b"}, false},
      {{"claude-sdk", "abc-1_2.3"}, true},
      {{"claude-sdk", "a/b"}, false},
      {{"claude-sdk-v1", "abc"}, false},
      {{"codex", ""}, false},
  };
  for (const Case& c : refs) EXPECT_EQ(c.ref.valid(), c.ok) << c.ref.Runtime << " " << c.ref.ID;
  const RuntimeHandoffRef src{"codex", "t"};
  // The model name may have up to 256 characters, and a trailing space is refused rather than
  // trimmed.
  EXPECT_TRUE(PrepareRuntimeHandoffSwitch(src, std::string(256, 'm'), ""));
  EXPECT_FALSE(PrepareRuntimeHandoffSwitch(src, std::string(257, 'm'), ""));
  EXPECT_FALSE(PrepareRuntimeHandoffSwitch(src, "model ", ""));
  auto fresh = PrepareRuntimeHandoffSwitch(src, "m", "");
  ASSERT_TRUE(fresh);
  // An empty operation id asks for a generated one of 32 characters; a given id such as op-7 is
  // kept unchanged.
  EXPECT_EQ(fresh->OperationID().size(), 32u);
  EXPECT_EQ(PrepareRuntimeHandoffSwitch(src, "m", "op-7")->OperationID(), "op-7");
}

class HandoffStateTest : public testing::DataDirTest {
 protected:
  // A failed ASSERT here returns before the result is dereferenced, and gtest then skips the test
  // body but still runs TearDown, where resetting an empty core_ is harmless.
  void SetUp() override {
    DataDirTest::SetUp();
    auto opened = Core::Open(nullptr, nullptr, OpenOptions{.data_dir = dir_});
    ASSERT_TRUE(opened);
    core_ = std::move(*opened);
    // The state is guarded by Mu, so the server is added under the exclusive lock, which is
    // released when SetUp returns.
    std::unique_lock lock(core_->Mu);
    Server s;
    // Must stay equal to srv_, which the tests pass as the server of every call.
    s.ID = "cloud:abc";
    s.Seed = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    core_->state.Servers.push_back(s);
  }
  void TearDown() override {
    core_.reset();
    DataDirTest::TearDown();
  }
  // Builds a chain that keeps the decoder's rules on operations: Link({t, s, u}) gives t an empty
  // operation, s "op1" and u "op2". The list needs at least one reference, since the first becomes
  // the anchor.
  static RuntimeHandoffLink Link(std::vector<RuntimeHandoffRef> refs) {
    RuntimeHandoffLink l;
    l.Anchor = refs[0];
    for (size_t i = 0; i < refs.size(); ++i) l.Segments.push_back({refs[i], i == 0 ? "" : "op" + std::to_string(i)});
    return l;
  }
  std::unique_ptr<Core> core_;
  const std::string srv_ = "cloud:abc";
};

// One attempt per source; the same one again writes nothing.
TEST_F(HandoffStateTest, AttemptsAndAliases) {
  const RuntimeHandoffRef t{"codex", "t"};
  auto first = *PrepareRuntimeHandoffSwitch(t, "m", "op1");
  // Same source and model as the first attempt, so only the operation id tells the two apart.
  auto other = *PrepareRuntimeHandoffSwitch(t, "m", "op9");
  ASSERT_TRUE(core_->SaveRuntimeHandoffAttempt(srv_, "", first));
  // The file's modification time shows whether the repeated save touched the disk.
  const auto written = std::filesystem::last_write_time(path_);
  ASSERT_TRUE(core_->SaveRuntimeHandoffAttempt(srv_, "", first));
  EXPECT_EQ(std::filesystem::last_write_time(path_), written);
  auto refused = core_->SaveRuntimeHandoffAttempt(srv_, "", other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "runtime_handoff_operation_pending");
  // Finishing another attempt records its chain but keeps the saved one.
  const RuntimeHandoffRef s{"claude-sdk", "s"};
  const RuntimeHandoffRef u{"codex", "u"};
  ASSERT_TRUE(core_->FinishRuntimeHandoffAttempt(srv_, Link({t, s, u}), other));
  EXPECT_EQ(core_->RuntimeHandoffState().second.size(), 1u);
  // A shorter chain recorded later leaves the longer one.
  ASSERT_TRUE(core_->SaveRuntimeHandoffAliases(srv_, Link({t, s})));
  // Three is the length of the chain recorded first; the later two-reference chain must not lower
  // it for any key.
  for (const auto& [key, alias] : core_->RuntimeHandoffState().first) EXPECT_EQ(alias.Count, 3) << key;
  // Finishing with an empty chain still clears the pending attempt, because the operation matches
  // the saved one.
  ASSERT_TRUE(core_->FinishRuntimeHandoffAttempt(srv_, RuntimeHandoffLink{}, first));
  EXPECT_TRUE(core_->RuntimeHandoffState().second.empty());
}

// A failed write rolls both keys back.
TEST_F(HandoffStateTest, FailedWriteRollsBack) {
  const RuntimeHandoffRef t{"codex", "t"};
  // Leaves op1 pending, so a successful finish would change both the aliases and the attempts, and
  // the rollback has something to restore in each.
  ASSERT_TRUE(core_->SaveRuntimeHandoffAttempt(srv_, "", *PrepareRuntimeHandoffSwitch(t, "m", "op1")));
  const auto before = core_->RuntimeHandoffState();
  // The saved file has to go first, as a directory cannot be created under a name a file still
  // holds.
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);  // the rename onto it fails
  auto st = core_->FinishRuntimeHandoffAttempt(srv_, Link({t, {"claude-sdk", "s"}}), *PrepareRuntimeHandoffSwitch(t, "m", "op1"));
  ASSERT_FALSE(st);
  // Only the prefix is compared, and the whole message is printed on a mismatch.
  EXPECT_TRUE(st.error().Message().starts_with("не удалось сохранить смену модели: ")) << st.error().Message();
  const auto after = core_->RuntimeHandoffState();
  EXPECT_EQ(after.first, before.first);
  EXPECT_EQ(after.second, before.second);
}

TEST_F(HandoffStateTest, DraftMoves) {
  const RuntimeHandoffRef codex{"codex", "t"};
  const RuntimeHandoffRef claude{"claude-sdk", "s"};
  const std::string codex_key = codex.DialogueKey(srv_);
  const std::string claude_key = claude.DialogueKey(srv_);
  // The results mean 0 for nothing copied, 1 for copied and 2 for a target that already holds
  // different text. Both calls here give 0, as no draft has been set yet.
  EXPECT_EQ(core_->CopyRuntimeHandoffDraft(srv_, codex, RuntimeHandoffRef{"codex", "u"}), 0);
  EXPECT_EQ(core_->CopyRuntimeHandoffDraft(srv_, codex, claude), 0);
  core_->SetDraftText(codex_key, "текст");
  EXPECT_EQ(core_->CopyRuntimeHandoffDraft(srv_, codex, claude), 1);
  {
    // The Locked accessors need Mu held, and the block drops it before the next calls on the core.
    // The copy leaves the source draft in place, so both sides now hold the same text.
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->ClaudeDraftLocked(claude_key), "текст");
    EXPECT_EQ(core_->DraftLocked(codex_key).Text, "текст");
  }
  core_->SetClaudeDraft(claude_key, "другое");
  EXPECT_EQ(core_->CopyRuntimeHandoffDraft(srv_, codex, claude), 2);
  // Back to a Codex dialogue that holds other text: stays.
  EXPECT_EQ(core_->CopyRuntimeHandoffDraft(srv_, claude, codex), 2);
  const RuntimeHandoffRef fresh{"codex", "v"};
  // Read before the copy, in a lambda so that the shared lock ends with it. A copy into a Codex
  // dialogue must raise Applied as well as set the text, which the last check compares against
  // this value.
  const uint64_t applied = [&] {
    std::shared_lock lock(core_->Mu);
    return core_->DraftLocked(fresh.DialogueKey(srv_)).Applied;
  }();
  EXPECT_EQ(core_->CopyRuntimeHandoffDraft(srv_, claude, fresh), 1);
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->DraftLocked(fresh.DialogueKey(srv_)).Text, "другое");
  EXPECT_GT(core_->DraftLocked(fresh.DialogueKey(srv_)).Applied, applied);
}

}  // namespace
}  // namespace nolt::core
