/*
 * Pins down how an error's shown text and its cause part ways. Wrap joins texts and Instead
 * replaces them, yet both keep the peer's reply reachable through rpc(). IsUnsupported and
 * IsUnknownMethod judge by that reply and not by the shown text, and LeadReply adds its lead to a
 * reply that has no other wording yet. The tables pair an error with the expected answer and print
 * its message on a mismatch.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace nolt {
namespace {

TEST(Error, WrapKeepsKindAndJoinsTexts) {
  Error inner = Error::Rpc(-32000, "thread not found");
  Error outer = Error::Wrap("не удалось отправить", inner);
  EXPECT_EQ(outer.Message(), "не удалось отправить: thread not found");
  EXPECT_TRUE(outer.Is(ErrorKind::kRpc));
  ASSERT_NE(outer.rpc(), nullptr);
  EXPECT_EQ(outer.rpc()->code, -32000);
  EXPECT_TRUE(IsRPCError(outer));
  EXPECT_FALSE(IsRPCError(Error::Transport("обрыв")));
}

// Only an error reply of the peer counts; its own message is read, not the
// texts wrapped around it.
TEST(Error, UnsupportedByCodeOrText) {
  struct Case {
    Error err;
    bool want;
  };
  // Code -32601 is enough whatever the text says; with other codes the reply's text decides, in
  // any letter case. "method not found" wrapped around a "thread busy" reply stays false, since
  // those words are not the peer's.
  const Case cases[] = {
      {Error::Rpc(-32601, "whatever"), true},
      {Error::Rpc(-32600, "Invalid request: unknown variant `thread/goal`"), true},
      {Error::Rpc(-32000, "Method Not Found"), true},
      {Error::Rpc(-32000, "feature NOT IMPLEMENTED yet"), true},
      {Error::New("feature not implemented yet"), false},
      {Error::Wrap("unsupported", Error::Transport("method not found")), false},
      {Error::Wrap("method not found", Error::Rpc(-32000, "thread busy")), false},
      {Error::Wrap("ошибка", Error::Rpc(-1, "not supported")), true},
      {Error::Rpc(-32000, "thread not found"), false},
      {Error::Transport("connection reset"), false},
      {Error::Instead("обновите агент", Error::Rpc(-32600, "Invalid request: unknown variant `turn/x`")), true},
      {Error::Wrap("ошибка", Error::Instead("обновите агент", Error::Rpc(-32601, "x"))), true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnsupported(c.err), c.want) << c.err.Message();
}

// A refusal that merely says "unsupported" is the agent's answer, not a
// missing method.
TEST(Error, UnknownMethodOnlyByCodeAndKnownAnswers) {
  // The code matters together with the text here: "unknown variant" counts under -32600 but not
  // under -32602, where it concerns a parameter. Local and transport errors stay false even when
  // their text matches.
  const struct {
    Error err;
    bool want;
  } cases[] = {
      {Error::Rpc(-32601, "method not found"), true},
      {Error::Rpc(-32600, "Invalid request: unknown variant `nolt/files/write`"), true},
      {Error::Wrap("сохранение", Error::Rpc(-32601, "x")), true},
      {Error::Rpc(-32000, "unsupported file type"), false},
      {Error::Rpc(-32000, "encoding not supported"), false},
      {Error::Rpc(-32602, "Invalid params: unknown variant `x`"), false},
      {Error::New("method not found"), false},
      {Error::Transport("соединение закрыто"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUnknownMethod(c.err), c.want) << c.err.Message();
}

TEST(Error, InsteadShowsOnlyItsTextAndKeepsTheCause) {
  const Error peer = Error::Rpc(-32600, "Invalid request: unknown variant `turn/interrupt`");
  const Error shown = Error::Instead("обновите агент", peer);
  EXPECT_EQ(shown.Message(), "обновите агент");
  EXPECT_TRUE(IsRPCError(shown));
  EXPECT_EQ(shown.rpc()->code, -32600);
  // Wrapping puts its text before the replacement, so the peer's own words stay hidden.
  EXPECT_EQ(Error::Wrap("стоп", shown).Message(), "стоп: обновите агент");
}

// Only a peer's bare reply gets the lead: local errors and replies already
// worded stay as they are, and the led error still answers kind questions.
TEST(Error, LeadReplyLeadsOnlyABareReply) {
  const Error reply = Error::Rpc(-32000, "stream disconnected before completion");
  // A wrapped or replaced reply still is an RPC error, so its kind alone does not earn the lead.
  // The deadline row takes its expected text from the error itself and so does not fix the
  // wording.
  const struct {
    Error err;
    std::string want;
  } cases[] = {
      {reply, "Не удалось: stream disconnected before completion"},
      {Error::New("нет соединения с сервером"), "нет соединения с сервером"},
      {Error::Deadline(), Error::Deadline().Message()},
      {Error::Wrap("Лимиты недоступны", reply), "Лимиты недоступны: stream disconnected before completion"},
      {Error::Instead("обновите агент", reply), "обновите агент"},
  };
  for (const auto& c : cases) EXPECT_EQ(LeadReply("Не удалось", c.err).Message(), c.want) << c.err.Message();
  // The lead changes the text but must keep code -32601, by which callers recognise a missing
  // method.
  const Error led = LeadReply("Не удалось", Error::Rpc(-32601, "method not found"));
  EXPECT_TRUE(IsRPCError(led));
  EXPECT_TRUE(IsUnknownMethod(led));
}

}  // namespace
}  // namespace nolt
