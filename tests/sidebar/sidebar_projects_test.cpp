// The core's projects: path and name checks, folder listings, hiding and the
// hidden-project tests, and the project order with its moves.
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "core/core.h"
#include "core/projects/projects.h"
#include "ui/ui_test_util.h"

namespace nolt::core {
namespace {

// The core is detached and has one server without a connection, so these tests see only its model
// and its checks. Methods such as ExcludeProject are called without Mu held, and the state is read
// under it afterwards.
class ProjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    State st;
    Server s;
    s.ID = "s1";
    s.Name = "Альфа";
    // "/" is a project of its own, the folder of dialogues that name none.
    s.Projects = {"/srv/app", "/srv/web", "/"};
    // The general folder is set apart from the projects and cannot be hidden.
    s.GeneralPath = "/srv/general";
    st.Servers = {s};
    core_ = Core::NewDetached(std::move(st));
  }
  // Changes of the state start saves, which must end before the core is destroyed.
  void TearDown() override { core_->waitSaves(); }
  void AddThread(const std::string& id, Json data, bool archived = false) {
    ui::testing::StoreThread(*core_, "s1", id, std::move(data), archived);
  }
  bool RequestHidden(Json params) {
    Request r;
    r.ServerID = "s1";
    r.Params = std::move(params);
    // requestHiddenLocked expects its caller to hold Mu.
    std::shared_lock lock(core_->Mu);
    return core_->requestHiddenLocked(r);
  }
  std::unique_ptr<Core> core_;
};

TEST(ProjectPaths, AreCheckedAndCleaned) {
  // ".." takes away the part before it and stops at the root: "/a/b/../../.." loses b, then a,
  // then nothing, and gives "/". Relative and blank paths are refused, and so are those with a
  // NUL, a line feed or a carriage return. The NUL case gives its length, or the string would end
  // at "/a".
  struct Case {
    std::string in, out;  // out empty: refused
  } cases[] = {
      {"  /srv/app/  ", "/srv/app"}, {"/srv/./app/../web", "/srv/web"}, {"//a///b/", "/a/b"},
      {"/..", "/"},                  {"/", "/"},                       {"/a/b/../../..", "/"},
      {"srv/app", ""},               {"", ""},                          {"   ", ""},
      {std::string("/a\0b", 4), ""}, {"/a\nb", ""},                     {"/a\rb", ""},
  };
  for (const Case& c : cases) {
    auto r = checkedProjectPath(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Message(), kProjectPathInvalid);
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out);
    }
  }
}

TEST(ProjectNames, AllowEightyCodePointsWithoutControls) {
  std::string eighty;
  // This letter takes two bytes in UTF-8, so the longest name has 160 bytes and a limit in bytes
  // would refuse it.
  for (int i = 0; i < 80; ++i) eighty += "я";
  EXPECT_TRUE(checkedProjectName(eighty));
  EXPECT_TRUE(checkedProjectName("  " + eighty + "  "));  // trimmed first
  EXPECT_FALSE(checkedProjectName(eighty + "я"));
  EXPECT_FALSE(checkedProjectName("a\tb"));
  EXPECT_FALSE(checkedProjectName("a\nb"));
  // DEL counts as a control character too.
  EXPECT_FALSE(checkedProjectName("a\x7f"));
  // An empty name is accepted: the project simply has none given.
  EXPECT_EQ(*checkedProjectName(""), "");
}

TEST(ProjectDirectories, KeepDistinctFolderNamesInByteOrder) {
  // Dropped are the file, the repeated "a", the empty name, "." and "..", and "x/y", which is not
  // a single name. The Cyrillic name sorts last, as its first byte is above ASCII.
  const Json reply = {{"entries", Json::array({
                                      {{"fileName", "b"}, {"isDirectory", true}},
                                      {{"fileName", "a"}, {"isDirectory", true}},
                                      {{"fileName", "a"}, {"isDirectory", true}},
                                      {{"fileName", "."}, {"isDirectory", true}},
                                      {{"fileName", ".."}, {"isDirectory", true}},
                                      {{"fileName", "file.txt"}, {"isDirectory", false}},
                                      {{"fileName", "x/y"}, {"isDirectory", true}},
                                      {{"fileName", "Я"}, {"isDirectory", true}},
                                      {{"fileName", ""}, {"isDirectory", true}},
                                  })}};
  EXPECT_EQ(DirectoryNames(reply), (std::vector<std::string>{"a", "b", "Я"}));
  // A reply without entries gives an empty list, not an error.
  EXPECT_TRUE(DirectoryNames(Json::object()).empty());
}

TEST(ProjectOrderKeys, SortFoundKeysAndAppendTheRest) {
  // Keys found in the stored order come first, in that order, and the rest follow as given. With
  // B, A stored, the keys A, C, B give B, A, C, and missing is true because of C. Repeated input
  // keys are all kept.
  struct Case {
    std::vector<std::string> order, keys, want;
    bool missing;
  } cases[] = {
      {{"B", "A"}, {"A", "C", "B"}, {"B", "A", "C"}, true},
      {{"A", "B", "C"}, {"C", "A"}, {"A", "C"}, false},
      {{}, {"X", "Y"}, {"X", "Y"}, true},
      {{"A", "B", "A"}, {"B", "A"}, {"B", "A"}, false},  // a repeated stored key takes its last place
      {{"A"}, {"A", "A"}, {"A", "A"}, false},
  };
  for (const Case& c : cases) {
    const OrderedKeys r = OrderKeys(c.order, c.keys);
    EXPECT_EQ(r.keys, c.want);
    EXPECT_EQ(r.missing, c.missing);
  }
}

TEST_F(ProjectsTest, ProjectOrderStoresMissingKeysOnly) {
  {
    std::unique_lock lock(core_->Mu);
    core_->state.Settings.ProjectOrder = {"B", "A"};
  }
  // Taken before the first call, which stores the unknown C and so counts as a change.
  const uint64_t before = core_->Rev.load();
  EXPECT_EQ(core_->ProjectOrder({"A", "C", "B"}), (std::vector<std::string>{"B", "A", "C"}));
  {
    // A change of no dialogue: readers of the order look at it themselves.
    std::shared_lock lock(core_->Mu);
    std::vector<std::string> keys{"x"};
    EXPECT_TRUE(core_->DialoguesChangedSince(before, keys));
    EXPECT_TRUE(keys.empty());
  }
  const uint64_t rev = core_->Rev.load();
  // The stored order is now B, A, C, so A comes before C. B was not asked for and is absent from
  // the result, but stays stored.
  EXPECT_EQ(core_->ProjectOrder({"C", "A"}), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(core_->Rev.load(), rev);  // nothing missing: nothing changed
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.Settings.ProjectOrder, (std::vector<std::string>{"B", "A", "C"}));
}

TEST_F(ProjectsTest, MoveProjectRearrangesTheStoredOrder) {
  // The key goes right before the target, or to the end when the target is empty or unknown, like
  // "Z". A key moved before itself stays. An empty stored order is first filled from the visible
  // keys: C before A then gives C, A, B.
  struct Case {
    std::vector<std::string> order;
    std::string key, target;
    std::vector<std::string> want;
  } cases[] = {
      {{"A", "B", "C"}, "A", "C", {"B", "A", "C"}},
      {{"A", "B", "C"}, "A", "", {"B", "C", "A"}},
      {{"A", "B", "C"}, "C", "", {"A", "B", "C"}},
      {{"A", "B", "C"}, "A", "Z", {"B", "C", "A"}},
      {{"A", "B", "C"}, "B", "B", {"A", "B", "C"}},
      {{}, "C", "A", {"C", "A", "B"}},
      {{"X", "A", "H", "B", "C"}, "C", "A", {"X", "C", "A", "H", "B"}},  // other keys keep their places
  };
  for (const Case& c : cases) {
    {
      // Each case starts from its own stored order; the lock ends with the block, before
      // MoveProject is called.
      std::unique_lock lock(core_->Mu);
      core_->state.Settings.ProjectOrder = c.order;
    }
    core_->MoveProject(c.key, c.target, {"A", "B", "C"});
    std::shared_lock lock(core_->Mu);
    EXPECT_EQ(core_->state.Settings.ProjectOrder, c.want) << c.key << " before " << c.target;
  }
}

TEST_F(ProjectsTest, HidingAProject) {
  AddThread("t1", {{"cwd", "/srv/app"}});
  // This one is archived: hiding must remember archived dialogues as well as live ones.
  AddThread("t2", {{"cwd", "/srv/app"}}, true);
  AddThread("t3", {{"cwd", "/srv/web"}});
  {
    std::unique_lock lock(core_->Mu);
    // The open dialogue belongs to the project about to be hidden, so the hide must clear Viewing.
    core_->Viewing = ThreadKey("s1", "t1");
  }
  EXPECT_EQ(core_->ExcludeProject("nope", "/srv/app").error().Message(), kProjectServerMissing);
  EXPECT_EQ(core_->ExcludeProject("s1", "").error().Message(), kProjectNotRemovable);
  EXPECT_EQ(core_->ExcludeProject("s1", "/srv/general").error().Message(), kProjectNotRemovable);
  ASSERT_TRUE(core_->ExcludeProject("s1", "/srv/app"));
  ASSERT_TRUE(core_->ExcludeProject("s1", "/srv/app"));  // again: no error, nothing more
  std::shared_lock lock(core_->Mu);
  EXPECT_EQ(core_->state.Hidden, (std::vector<std::string>{ProjectKey("s1", "/srv/app")}));
  EXPECT_EQ(core_->state.HiddenThreadProjects,
            (std::map<std::string, std::string>{{ThreadKey("s1", "t1"), "/srv/app"}, {ThreadKey("s1", "t2"), "/srv/app"}}));
  EXPECT_EQ(core_->state.Servers[0].Projects, (std::vector<std::string>{"/srv/web", "/"}));
  EXPECT_EQ(core_->Viewing, "");
  EXPECT_EQ(core_->VisibleProjects("s1"), (std::vector<std::string>{"/srv/web", "/"}));
  EXPECT_TRUE(core_->VisibleProjects("nope").empty());
  // The epoch stands at 2 after the two successful calls, although the second left the lists above
  // as they were.
  EXPECT_EQ(core_->projectEpochs.at(ProjectKey("s1", "/srv/app")), 2u);
  // The sorted list leaves out the hidden project's dialogues.
  const auto sorted = core_->SortedThreads("");
  // t1 is hidden with its project and t2 is archived, which leaves t3.
  ASSERT_EQ(sorted.size(), 1u);
  EXPECT_EQ(sorted[0]->ID(), "t3");
}

TEST_F(ProjectsTest, RequestsOfHiddenProjects) {
  AddThread("t1", {{"cwd", "/srv/app"}});
  AddThread("root", Json::object());  // no cwd: the folder "/"
  ASSERT_TRUE(core_->ExcludeProject("s1", "/srv/app"));
  EXPECT_TRUE(RequestHidden({{"threadId", "t1"}}));
  // An unknown dialogue: its "cwd" trimmed, compared byte for byte.
  EXPECT_TRUE(RequestHidden({{"threadId", "zz"}, {"cwd", "  /srv/app  "}}));
  // The path of a request is not cleaned as that of an added project is, so the last slash makes
  // it a different folder.
  EXPECT_FALSE(RequestHidden({{"threadId", "zz"}, {"cwd", "/srv/app/"}}));
  // With neither a known dialogue nor a folder, there is nothing to match.
  EXPECT_FALSE(RequestHidden({{"threadId", "zz"}}));
  EXPECT_FALSE(RequestHidden({{"threadId", "root"}}));
  ASSERT_TRUE(core_->ExcludeProject("s1", "/"));
  // The dialogue without a cwd is hidden together with "/".
  EXPECT_TRUE(RequestHidden({{"threadId", "root"}}));
  // The remembered entry keeps a dialogue hidden after it left the model.
  {
    std::unique_lock lock(core_->Mu);
    core_->Threads.erase(ThreadKey("s1", "t1"));
  }
  // The remembered project decides over the folder the request names.
  EXPECT_TRUE(RequestHidden({{"threadId", "t1"}, {"cwd", "/elsewhere"}}));
}

// The path is checked first, then the name, and only then the connection. The detached core has
// none, so the connection error shows that the input passed the checks.
TEST_F(ProjectsTest, AddProjectChecksBeforeAnyServerCall) {
  EXPECT_EQ(core_->AddProject("s1", "srv/app", "", false).error().Message(), kProjectPathInvalid);
  EXPECT_EQ(core_->AddProject("s1", "/srv/app", "a\tb", false).error().Message(), kProjectNameInvalid);
  EXPECT_EQ(core_->AddProject("s1", "/srv/app", "", false).error().Message(), "нет соединения с сервером");
  EXPECT_EQ(core_->ReadProjectDirectories("s1", "").error().Message(), kProjectPathInvalid);
  EXPECT_EQ(core_->ReadProjectDirectories("s1", "/srv").error().Message(), "нет соединения с сервером");
}

}  // namespace
}  // namespace nolt::core
