/*
 * Checks what recording a read does to a dialogue's marks, on a detached core with a fake clock.
 * Tests seed marks, the unread flag, threads or history directly, call read(), then compare the
 * resulting marks. That one call moves unread turns to the read list, clears the flag and stamps a
 * time and a version.
 */
#include <gtest/gtest.h>

#include "core/core.h"

namespace nolt::core {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kNow = 1714557600;

class ReadMarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.Set(TimePoint(std::chrono::seconds(kNow)));
    core_ = Core::NewDetached(State{}, nullptr, &clock_);
  }

  Json turn(const std::string& id, const std::string& status) { return Json{{"id", id}, {"status", status}}; }

  // Records a read as the view does.
  void read(const std::string& key) {
    std::unique_lock lock(core_->Mu);
    core_->recordReadLocked(key);
  }

  // The dialogue's marks; none present when it has no record.
  const ReadMark& marks(const std::string& key) {
    // Static, so the returned reference outlives the call when the dialogue has no record.
    static const ReadMark none;
    const ReadMark* mark = core_->state.Marks.Find(key);
    return mark != nullptr ? *mark : none;
  }
  ReadMark& edit(const std::string& key) { return core_->state.Marks.Edit(key); }

  // The explicit length 8 keeps the NUL between the two parts; without it the string would end at
  // "srv1".
  const std::string key_ = std::string("srv1\0thr", 8);
  // Declared before core_, which holds its address: members are destroyed in reverse order, so the
  // clock outlives the core.
  FakeClock clock_;
  std::unique_ptr<Core> core_;
};

TEST_F(ReadMarksTest, OpeningMovesUnreadTurnsIntoReadTurns) {
  core_->Unread[key_] = true;
  edit(key_).SetUnreadTurns({"t1", "t2"});
  edit(key_).SetReadAt(kNow - 100);
  read(key_);
  EXPECT_FALSE(core_->Unread.contains(key_));
  EXPECT_EQ(marks(key_).ReadTurns().Texts(), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_FALSE(marks(key_).Has(ReadMark::kUnreadTurns));
  EXPECT_EQ(marks(key_).ReadAt(), kNow);
  ASSERT_TRUE(marks(key_).Has(ReadMark::kVersion));
  // kNow in milliseconds, zero-padded to 20 digits plus a dash: the fixed width lets versions
  // compare as text in time order.
  EXPECT_EQ(marks(key_).Version().substr(0, 21), "00000001714557600000-");
  ASSERT_TRUE(marks(key_).Has(ReadMark::kReadUnread));
  EXPECT_FALSE(marks(key_).ReadUnread());
  EXPECT_EQ(core_->Rev.load(), 1u) << "one change";
  EXPECT_EQ(clock_.PendingTimers(), 1u) << "asking for a save";
}

TEST_F(ReadMarksTest, ReadTimeIsTheLaterOfNowAndTheDialoguesUpdate) {
  Thread listed;
  listed.Data = {{"id", "thr"}, {"updatedAt", kNow + 500}};
  core_->Threads[key_] = listed;
  read(key_);
  EXPECT_EQ(marks(key_).ReadAt(), kNow + 500);

  const std::string archived = std::string("srv1\0old", 8);
  Thread gone;
  // Long before kNow and fractional, so the clock's time wins.
  gone.Data = {{"id", "old"}, {"updatedAt", 12.9}};
  core_->Archived[archived] = gone;
  read(archived);
  EXPECT_EQ(marks(archived).ReadAt(), kNow);
}

TEST_F(ReadMarksTest, AFullReadListKeepsNewTurnsUnreadButClearsTheMark) {
  std::vector<std::string> full;
  for (size_t i = 0; i < kMaxReadTurnIDs; ++i) full.push_back("r" + std::to_string(i));
  edit(key_).SetReadTurns(full);
  // "r5" is already in the full list, so it can leave; "new" finds no room and must stay unread.
  edit(key_).SetUnreadTurns({"", "r5", "new"});
  core_->Unread[key_] = true;
  read(key_);
  EXPECT_EQ(marks(key_).ReadTurns().Texts().size(), kMaxReadTurnIDs);
  EXPECT_EQ(marks(key_).UnreadTurns(), (std::vector<std::string>{"", "new"}))
      << "the empty one and the one that no longer fits stay; the known one leaves";
  EXPECT_FALSE(core_->Unread.contains(key_));
}

TEST_F(ReadMarksTest, LoadedHistoryAddsOnlyFinishedTurns) {
  History h;
  h.Turns = {turn("a", "completed"), turn("b", "failed"), turn("c", "interrupted"), turn("d", "inProgress"),
             Json{{"id", 5}, {"status", "completed"}}};
  core_->Histories[key_] = h;
  edit(key_).SetUnreadTurns({"b"});
  read(key_);
  // Unread turns come first, then history without repeating "b"; "d" is still running and the id 5
  // is not a string.
  EXPECT_EQ(marks(key_).ReadTurns().Texts(), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(ReadMarksTest, ReadingTwiceAddsNothingButStampsAgain) {
  edit(key_).SetUnreadTurns({"t1"});
  read(key_);
  const std::string first(marks(key_).Version());
  // One millisecond leaves ReadAt's whole second alone but raises the version.
  clock_.Advance(1ms);
  read(key_);
  EXPECT_EQ(marks(key_).ReadTurns().Texts(), std::vector<std::string>{"t1"});
  EXPECT_GT(marks(key_).Version(), first);
  EXPECT_EQ(core_->Rev.load(), 2u);
}

TEST_F(ReadMarksTest, StampsStayOrderedWhenTheClockDoesNot) {
  read(key_);
  const std::string first(marks(key_).Version());
  // An hour back, and a different dialogue next: the clock alone would give a smaller version, so
  // order must hold across dialogues.
  clock_.Set(TimePoint(std::chrono::seconds(kNow - 3600)));
  const std::string other = std::string("srv1\0b", 6);
  read(other);
  EXPECT_GT(marks(other).Version(), first);
}

TEST_F(ReadMarksTest, ClaudeDialoguesKeepLocalMarks) {
  const std::string claude = "claude-sdk-v1:srv1:session";
  core_->Unread[claude] = true;
  read(claude);
  EXPECT_FALSE(core_->Unread.contains(claude));
  EXPECT_EQ(marks(claude).ReadAt(), kNow);
  EXPECT_FALSE(marks(claude).Has(ReadMark::kReadTurns)) << "no empty list is made";
}

}  // namespace
}  // namespace nolt::core
