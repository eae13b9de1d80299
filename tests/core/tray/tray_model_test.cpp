/*
 * Checks how TraySnapshot turns dialogues and servers into the tray's sections, server lines and
 * counts. Each test of a whole snapshot fills a Model, whose View() hands out pointers into it and
 * callbacks on it, and passes that view to TraySnapshot with a TrayActivityMap. The map is the
 * state carried from one snapshot to the next: it holds a running dialogue's place in the order,
 * so a test of ordering has to reuse the same map.
 */
#include "core/tray/tray_model.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace nolt::core {
namespace {

// A model of dialogues and servers for the tray, built up by each test.
struct Model {
  // push_back and pop_front on a deque leave references to the other elements valid; Add returns
  // such a reference and View stores pointers.
  std::deque<Thread> threads;  // stable addresses
  std::vector<TrayServer> servers;
  std::set<std::string> unread;
  std::set<std::string> pinned;
  int64_t pending = 0;

  Thread& Add(const std::string& server, const std::string& id, const std::string& name,
              int64_t updated, bool running = false, const std::string& cwd = "") {
    Thread t;
    t.ServerID = server;
    t.Data = Json{{"id", id}, {"name", name}, {"updatedAt", updated}};
    // status and cwd are left out unless asked for, so dialogues without these members are covered
    // too.
    if (running) t.Data.Set("status", Json{{"type", "active"}});
    if (!cwd.empty()) t.Data.Set("cwd", cwd);
    threads.push_back(std::move(t));
    return threads.back();
  }

  // The callbacks capture this and the thread pointers are taken now: the Model must outlive the
  // view, and a new view is needed once a dialogue is added or removed.
  TrayModel View() const {
    TrayModel m;
    m.Servers = servers;
    for (const Thread& t : threads) m.Threads.push_back(&t);
    m.Pending = pending;
    m.IsUnread = [this](const std::string& k) { return unread.contains(k); };
    m.IsPinned = [this](const std::string& k) { return pinned.contains(k); };
    m.ProjectTitle = [](const std::string&, const std::string& cwd) {
      return cwd == "/" ? std::string("/") : "проект " + cwd.substr(cwd.rfind('/') + 1);
    };
    return m;
  }
};

std::vector<std::string> titles(const tray::Section& s) {
  std::vector<std::string> out;
  for (const tray::Dialogue& d : s.Rows) out.push_back(d.Title);
  return out;
}

TEST(TraySnapshot, SectionsFromTheModel) {
  Model m;
  m.servers = {{"a", "alpha", TrayHost::kOnline}, {"b", "beta", TrayHost::kReconnecting, 3}};
  m.Add("a", "1", "Сборка", 500, /*running=*/true);
  m.Add("b", "2", "Чужой запуск", 400, /*running=*/true);  // its server is not online
  m.Add("a", "3", "Ответ пришёл", 300);
  m.Add("a", "4", "План", 100);
  m.unread = {ThreadKey("a", "3")};
  m.pinned = {ThreadKey("a", "4")};
  m.pending = 2;
  TrayActivityMap activity;
  const tray::Snapshot snap = TraySnapshot(m.View(), activity);

  ASSERT_EQ(snap.Sections.size(), 4u);
  EXPECT_EQ(snap.Sections[0].Title, "В работе");
  EXPECT_EQ(titles(snap.Sections[0]), (std::vector<std::string>{"Сборка"}));
  EXPECT_EQ(snap.Sections[1].Title, "Непрочитанные");
  EXPECT_EQ(titles(snap.Sections[1]), (std::vector<std::string>{"Ответ пришёл"}));
  EXPECT_EQ(snap.Sections[2].Title, "Закреплённые");
  EXPECT_EQ(titles(snap.Sections[2]), (std::vector<std::string>{"План"}));
  EXPECT_EQ(snap.Sections[3].Title, "Недавние");
  // A dialogue may be listed twice. This section has all four, ordered by updatedAt 500, 400, 300,
  // 100; "Чужой запуск" is here alone because its server is reconnecting.
  EXPECT_EQ(titles(snap.Sections[3]),
            (std::vector<std::string>{"Сборка", "Чужой запуск", "Ответ пришёл", "План"}));
  EXPECT_EQ(snap.Sections[0].Rows[0].Key, ThreadKey("a", "1"));
  EXPECT_EQ(snap.Servers, (std::vector<std::string>{"alpha · в сети",
                                                    "beta · переподключение · попытка 3"}));
  EXPECT_EQ(snap.Online, 1);
  EXPECT_EQ(snap.Total, 2);
  EXPECT_EQ(snap.Pending, 2);

  // The whole road to the menu: the sections, then the fixed items.
  const auto menu = tray::Render(snap, {});
  ASSERT_GT(menu.size(), 4u);
  EXPECT_EQ(menu[0].Label, "В работе");
  EXPECT_EQ(menu[1].Label, "Сборка");
}

TEST(TraySnapshot, ServerLines) {
  struct Case {
    TrayServer server;
    const char* line;
  };
  // The attempt number shows in the reconnecting line, and kNone reads the same as kOffline.
  const Case cases[] = {
      {{"x", "dev", TrayHost::kConnecting}, "dev · подключение…"},
      {{"x", "dev", TrayHost::kOnline}, "dev · в сети"},
      {{"x", "dev", TrayHost::kReconnecting, 2}, "dev · переподключение · попытка 2"},
      {{"x", "dev", TrayHost::kOffline}, "dev · отключён"},
      {{"x", "dev", TrayHost::kNone}, "dev · отключён"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrayServerLine(c.server), c.line);
}

TEST(TraySnapshot, TitlesAreCutAndTwinsLabelled) {
  Model m;
  m.servers = {{"a", "alpha", TrayHost::kOnline}};
  // 40 + 2 = 42 is the longest title kept whole. It takes 44 bytes in UTF-8, so the limit can't be
  // counted in bytes. Of 43 code points, 41 are kept and the ellipsis makes 42.
  const std::string t42 = std::string(40, 'x') + "ёж";  // 42 code points
  const std::string t43 = t42 + "ы";
  m.Add("a", "1", t42, 9);
  m.Add("a", "2", t43, 8);
  m.Add("a", "3", "Отчёт", 7, false, "/srv/app");
  m.Add("zz", "4", "Отчёт", 6, false, "");  // a server that is not stored
  m.Add("a", "5", "Отчёт", 5, false, "/srv/" + std::string(40, 'p'));
  TrayActivityMap activity;
  const tray::Snapshot snap = TraySnapshot(m.View(), activity);
  const auto& recent = snap.Sections.back().Rows;
  ASSERT_EQ(recent.size(), 5u);
  EXPECT_EQ(recent[0].Title, t42);
  EXPECT_EQ(recent[1].Title, std::string(40, 'x') + "ё…");
  EXPECT_EQ(recent[1].Tooltip, t43);
  EXPECT_EQ(recent[2].Title, "Отчёт — проект app · alpha (1)");
  EXPECT_EQ(recent[2].Tooltip, "Отчёт — проект app · alpha (1)");
  EXPECT_EQ(recent[3].Title, "Отчёт — / (2)") << "\"/\" for no folder, no name of an unstored server";
  const std::string label = "проект " + std::string(40, 'p') + " · alpha";
  // The label is cut to 35 code points: "проект " is 7, then 27 letters and the ellipsis. The
  // number is added after the cut, so it stays visible; the tooltip keeps the whole label.
  EXPECT_EQ(recent[4].Title, "Отчёт — проект " + std::string(27, 'p') + "… (3)");
  EXPECT_EQ(recent[4].Tooltip, "Отчёт — " + label + " (3)");
}

TEST(TraySnapshot, OrderByActivityStamp) {
  Model m;
  m.servers = {{"a", "alpha", TrayHost::kOnline}};
  Thread& busy = m.Add("a", "busy", "Busy", 100, /*running=*/true);
  m.Add("a", "calm", "Calm", 150);
  m.Add("a", "b-tie", "Tie B", 120);
  m.Add("a", "a-tie", "Tie A", 120);
  TrayActivityMap activity;
  auto order = [&] {
    const tray::Snapshot snap = TraySnapshot(m.View(), activity);
    return titles(snap.Sections.back());
  };
  // Tie A comes before Tie B though it was added later, so equal times don't fall back to
  // insertion order.
  EXPECT_EQ(order(), (std::vector<std::string>{"Calm", "Tie A", "Tie B", "Busy"}));
  // Updates of a running dialogue keep its place ...
  busy.Data.Set("updatedAt", 999);
  EXPECT_EQ(order(), (std::vector<std::string>{"Calm", "Tie A", "Tie B", "Busy"}));
  // ... until it stops: then its latest time counts.
  busy.Data.Set("status", Json{{"type", "idle"}});
  EXPECT_EQ(order(), (std::vector<std::string>{"Busy", "Calm", "Tie A", "Tie B"}));
  // A dialogue that leaves the list is forgotten.
  m.threads.pop_front();
  // Called for its effect on activity; busy refers to a destroyed thread by now and must not be
  // read.
  order();
  EXPECT_FALSE(activity.contains(ThreadKey("a", "busy")));
  EXPECT_EQ(activity.size(), 3u);
}

TEST(TraySnapshot, RecentHoldsTwentyAndNothingStored) {
  Model m;
  for (int i = 0; i < 25; ++i) m.Add("a", std::to_string(i), "t" + std::to_string(i), i);
  TrayActivityMap activity;
  tray::Snapshot snap = TraySnapshot(m.View(), activity);
  ASSERT_EQ(snap.Sections.size(), 1u);
  // Of the times 0 to 24 the twenty latest stay, t24 down to t5. Their server is not stored, yet
  // they are listed.
  EXPECT_EQ(snap.Sections[0].Rows.size(), kTrayRecent);
  EXPECT_EQ(snap.Sections[0].Rows[0].Title, "t24");
  EXPECT_TRUE(snap.Servers.empty());
  EXPECT_EQ(snap.Total, 0);

  Model empty;
  // The map of the previous snapshot is passed again: its entries must go when no dialogue is
  // left.
  snap = TraySnapshot(empty.View(), activity);
  EXPECT_TRUE(snap.Sections.empty());
  EXPECT_TRUE(activity.empty());
}

}  // namespace
}  // namespace nolt::core
