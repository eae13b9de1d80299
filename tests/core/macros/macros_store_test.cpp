// Saving, deleting and listing text macros, with every refusal.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "core/core.h"
#include "core/core_test_util.h"
#include "core/macros/macros_texts.h"

namespace nolt::core {
namespace {

// Drives saving, deleting and listing of text macros on a detached core that knows one server,
// srv, with /home/dev as its general folder. A save without an ID appends an entry and a save with
// a known ID edits it where it stands, while a deletion or a change of scope leaves an entry
// marked Deleted in the list. List copies the vector under the lock, so a test must fetch it again
// after each save before it reads an index.
class MacroStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State st;
    Server s;
    s.ID = "srv";
    s.GeneralPath = "/home/dev";
    st.Servers.push_back(s);
    core_ = Core::NewDetached(std::move(st), nullptr, &clock_);
  }
  std::vector<TextMacro> List() {
    std::shared_lock lock(core_->Mu);
    return core_->state.TextMacros;
  }
  // An empty id asks for a new macro. Server and path go together: both empty means no project,
  // and just one of them is refused with kMacroNoScope.
  static TextMacro M(std::string title, std::string text, std::string server = "", std::string path = "",
                     std::string id = "") {
    TextMacro m;
    m.ID = std::move(id);
    m.Title = std::move(title);
    m.Text = std::move(text);
    m.ServerID = std::move(server);
    m.ProjectPath = std::move(path);
    return m;
  }

  FakeClock clock_;
  std::unique_ptr<Core> core_;
};

TEST_F(MacroStoreTest, SaveRefusals) {
  // Limits are tried on both sides: a title of 512 bytes passes and 513 fails, a text of 65536
  // passes and 65537 fails. The padded title has 514 bytes as given and still passes, so it is
  // trimmed before it is measured.
  struct Case {
    TextMacro macro;
    std::string_view want;
  } cases[] = {
      {M("   ", "x"), kMacroNoTitle},
      {M("T", " \n\t"), kMacroNoText},
      {M(std::string(513, 'a'), "x"), kMacroTooLarge},
      {M(" " + std::string(512, 'a') + " ", "x"), ""},
      {M("T", std::string(65536, 'x')), ""},
      {M("T", std::string(65537, 'x')), kMacroTooLarge},
      {M("T", "x", "srv", std::string(4097, 'p')), kMacroTooLarge},
      {M("T", "x", "srv", ""), kMacroNoScope},
      {M("T", "x", "", "/srv/app"), kMacroNoScope},
      {M("T", "x", "srv", "/home/dev"), kMacroNoProject},
      {M("T", "x", "other", "/srv/app"), kMacroNoProject},
      {M("T", "x", "", "", "never-saved"), kMacroGoneSave},
  };
  // Counts the accepted cases. The list must have this size after every case, so a refusal cannot
  // leave an entry behind.
  size_t saved = 0;
  for (const Case& c : cases) {
    auto st = core_->SaveTextMacro(c.macro);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
      ++saved;
    } else {
      ASSERT_FALSE(st) << c.macro.Title.size();
      EXPECT_EQ(st.error().Message(), c.want);
    }
    EXPECT_EQ(List().size(), saved);
  }
  // The first accepted case is the padded title, stored without its outer spaces.
  EXPECT_EQ(List()[0].Title, std::string(512, 'a'));
}

TEST_F(MacroStoreTest, EditsInPlaceAndLeavesATombstoneOnAScopeChange) {
  ASSERT_TRUE(core_->SaveTextMacro(M(" Привет ", "  текст  ")));
  ASSERT_TRUE(core_->SaveTextMacro(M("B", "b", "srv", "/srv/app")));
  auto list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Title, "Привет");
  // Only the title is trimmed; spaces around the text belong to what the user wrote.
  EXPECT_EQ(list[0].Text, "  текст  ");
  const std::string first = list[0].ID;

  TextMacro edit = list[0];
  edit.Title = "Новое";
  ASSERT_TRUE(core_->SaveTextMacro(edit));
  list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, first);
  EXPECT_EQ(list[0].Title, "Новое");
  // The edit must get a newer version than B, which was saved after the first macro, although the
  // test does not advance the clock.
  EXPECT_GT(list[0].Version, list[1].Version);

  edit = list[0];
  // Moving a macro to a project splits it in two: the old slot keeps its ID as an emptied
  // tombstone, and the content is appended under a new ID. Both carry the same version.
  edit.ServerID = "srv";
  edit.ProjectPath = "/srv/app";
  ASSERT_TRUE(core_->SaveTextMacro(edit));
  list = List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].Deleted);
  EXPECT_EQ(list[0].ID, first);
  EXPECT_EQ(list[0].Title, "");
  EXPECT_EQ(list[0].ServerID, "");
  EXPECT_NE(list[2].ID, first);
  EXPECT_EQ(list[2].ProjectPath, "/srv/app");
  EXPECT_EQ(list[0].Version, list[2].Version);

  // Listing: the general folder has no project; tombstones never show.
  auto titles = [&](const std::string& path) {
    std::vector<std::string> out;
    for (const TextMacro& m : core_->TextMacros("srv", path)) out.push_back(m.Title);
    return out;
  };
  EXPECT_EQ(titles("/srv/app"), (std::vector<std::string>{"B", "Новое"}));
  EXPECT_EQ(titles("/home/dev"), std::vector<std::string>{});
  EXPECT_EQ(titles(""), std::vector<std::string>{});

  // The content would be valid, but the ID now names a tombstone, so the save is refused instead
  // of bringing it back.
  edit.ID = first;
  auto again = core_->SaveTextMacro(edit);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), kMacroGoneSave);
  auto del = core_->DeleteTextMacro(first);
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().Message(), kMacroGone);
  ASSERT_TRUE(core_->DeleteTextMacro(list[1].ID));
  EXPECT_TRUE(List()[1].Deleted);
  // Deletion is a change too and takes a version above the latest one in the list.
  EXPECT_GT(List()[1].Version, list[2].Version);
}

// A full list refuses new macros and scope changes but takes edits in
// place; tombstones that every server holds make room, oldest first.
TEST_F(MacroStoreTest, FullLibraryAndTombstonePurge) {
  std::vector<TextMacro> full;
  for (size_t i = 0; i < kMaxMacros; ++i) {
    // The entries are m0, m1 and so on, the first three being tombstones, and go straight into the
    // state without passing the checks of a save.
    TextMacro m = M("T", "x", "", "", "m" + std::to_string(i));
    m.Version = nextLibraryVersion(int64_t(i + 1), {}, "v");
    if (i < 3) {
      m.Deleted = true;
      m.Title.clear();
      m.Text.clear();
    }
    full.push_back(m);
  }
  {
    std::unique_lock lock(core_->Mu);
    core_->state.TextMacros = full;
  }
  // The tombstones count towards kMaxMacros, and with no server's confirmation recorded none of
  // them may be dropped.
  auto refused = core_->SaveTextMacro(M("N", "n"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), kLibraryTooLarge);
  // A change of scope needs one slot more, for the tombstone beside the new copy. The edit in
  // place below needs none.
  TextMacro moved = full[5];
  moved.ServerID = "srv";
  moved.ProjectPath = "/srv/app";
  EXPECT_FALSE(core_->SaveTextMacro(moved));
  TextMacro edited = full[5];
  edited.Text = "y";
  EXPECT_TRUE(core_->SaveTextMacro(edited));

  // The only server holds tombstones m1 and m2; m0 it never confirmed.
  {
    std::unique_lock lock(core_->Mu);
    // A confirmation is the macro's ID, a NUL byte and its version. The byte is built with
    // std::string(1, '\0') because a "\0" literal would be read as an empty C string.
    core_->libraryAcks["srv"] = {"m1" + std::string(1, '\0') + full[1].Version,
                                 "m2" + std::string(1, '\0') + full[2].Version};
  }
  ASSERT_TRUE(core_->SaveTextMacro(M("N1", "n")));
  ASSERT_TRUE(core_->SaveTextMacro(M("N2", "n")));
  auto list = List();
  ASSERT_EQ(list.size(), kMaxMacros);
  // The saves used the room of m1 and m2, so m3 now follows m0. Only the unconfirmed m0 is left as
  // a tombstone, and the next save is refused again.
  EXPECT_EQ(list[0].ID, "m0");
  EXPECT_EQ(list[1].ID, "m3");
  EXPECT_EQ(list.back().Title, "N2");
  EXPECT_FALSE(core_->SaveTextMacro(M("N3", "n")));
}

TEST_F(MacroStoreTest, ClosedCoreRefuses) {
  core_->Shutdown();
  auto st = core_->SaveTextMacro(M("T", "x"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), kMacroClosed);
  // No macro "m" exists, so this answer shows that the closed core is noticed before the ID is
  // looked up.
  EXPECT_EQ(core_->DeleteTextMacro("m").error().Message(), kMacroClosed);
}

}  // namespace
}  // namespace nolt::core
