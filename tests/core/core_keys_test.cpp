/*
 * Checks the texts by which threads and requests are keyed and shown, and the ThreadData record
 * that holds a thread's object. MakeThread and MakeRequest build the inputs, and tables of cases
 * pair an input with the exact text wanted. The record is compared with the plain Json it was made
 * from, so Json and its read helpers serve as the reference. One variable, failAllocationsFrom,
 * links the replaced operator new to the test that makes an allocation fail, and it must be back
 * at zero before the test goes on. A request's callback key is stored, so MakeCallbackKey has to
 * run again after a field changes.
 */
#include "core/core_keys.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <set>

#include "base/clock.h"
#include "base/text/utf8.h"
#include "core/live/live_events.h"

namespace {
// While not zero, allocations of at least this many bytes fail on this thread.
thread_local size_t failAllocationsFrom = 0;
}  // namespace

// Otherwise the allocator's own (a sanitizer's, where one runs), which the
// deletes that are not replaced return to.
void* operator new(std::size_t n) {
  // The test stands in for a lack of memory here, before the real allocator is asked. With the
  // variable at 0 the first condition is false and requests of whatever size pass through.
  if (failAllocationsFrom != 0 && n >= failAllocationsFrom) throw std::bad_alloc();
#ifdef _WIN32
  // The runtime's own operator delete frees with free().
  if (void* p = std::malloc(n != 0 ? n : 1); p != nullptr) return p;
  // malloc reports failure with null, but this form of operator new may not return null, so the
  // failure becomes the exception callers expect.
  throw std::bad_alloc();
#else
  // RTLD_NEXT looks past this definition to the next one in the search order; a plain call to
  // operator new would come back here without end. The lookup runs once, on the first allocation
  // that gets this far, and the pointer is kept.
  static auto* const next = reinterpret_cast<void* (*)(std::size_t)>(dlsym(RTLD_NEXT, "_Znwm"));
  return next(n);
#endif
}

namespace nolt::core {
namespace {

using namespace std::string_literals;

// The default empty runtime gives the Codex form of the key; a test that wants the Claude form
// passes its runtime name.
Thread MakeThread(std::string server, Json data, std::string runtime = "") {
  Thread t;
  t.Runtime = std::move(runtime);
  t.ServerID = std::move(server);
  t.Data = std::move(data);
  return t;
}

// The id is JSON text, not a plain string: "7" is the number seven and "\"7\"" is a text. The
// parse result is dereferenced unchecked, so a caller must pass valid JSON.
Request MakeRequest(std::string method, Json params, std::string id = "1", int64_t generation = 0) {
  Request r;
  r.ServerID = "s";
  r.Generation = generation;
  r.ID = *RawJson::From(id);
  r.Method = std::move(method);
  r.Params = std::move(params);
  // Comes last because the key is built from the fields set above; made earlier, it would miss the
  // method and the params.
  r.MakeCallbackKey();
  return r;
}


TEST(SplitKey, SplitsAtFirstNul) {
  struct Case {
    std::string key, first, second;
  };
  // The s suffix keeps the bytes after an embedded NUL, which a plain literal would lose on
  // conversion to std::string. In the third case the second NUL stays inside the second part.
  const Case cases[] = {
      {"no-nul", "no-nul", ""},
      {"srv\0"s, "srv", ""},
      {"srv\0thr\0x"s, "srv", "thr\0x"s},
      {"\0new-task"s, "", "new-task"},
  };
  for (const auto& c : cases) {
    auto [a, b] = SplitKey(c.key);
    EXPECT_EQ(a, c.first);
    EXPECT_EQ(b, c.second);
  }
}

TEST(ThreadKeys, CodexAndClaudeForms) {
  Thread codex = MakeThread("s1", Json{{"id", "t1"}});
  EXPECT_EQ(codex.Key(), "s1\0t1"s);
  Thread claude = MakeThread("s1", Json{{"id", "sess"}}, "claude-sdk-v1");
  EXPECT_EQ(claude.Key(), "claude-sdk-v1:s1:sess");
  // An id that is a number is not turned into text: 5 reads as an empty id, not as "5".
  Thread numeric_id = MakeThread("s1", Json{{"id", 5}});
  EXPECT_EQ(numeric_id.ID(), "");
  // The leading NUL means SplitKey finds an empty server part, so this key cannot equal that of a
  // thread on a named server.
  EXPECT_EQ(kNewTaskKey, "\0new-task"s);
}

TEST(ThreadTitle, NameThenPreviewThenDefault) {
  struct Case {
    Json data;
    std::string want;
  };
  // A name of spaces counts as missing and the preview takes over. There the ide-context block is
  // dropped and the first line left with text is used, without its carriage return. A name that is
  // a number is passed over too.
  const Case cases[] = {
      {{{"name", "  Сборка  "}, {"preview", "x"}}, "Сборка"},
      {{{"name", "   "}, {"preview", "первая строка\r\nвторая"}}, "первая строка"},
      {{{"preview", "<ide-context>noise</ide-context>\n  привет\nещё"}}, "привет"},
      {{{"name", 7}, {"preview", ""}}, "Новый чат"},
      {Json::object(), "Новый чат"},
  };
  for (const auto& c : cases) {
    Thread t = MakeThread("s", c.data);
    EXPECT_EQ(t.Title(), c.want) << c.data.dump();
  }
}

// What the lists read of a dialogue agrees with its object after every kind
// of change: set whole, a member set, an edit, and copies and moves (whose
// views must not point into the object they came from).
// The record keeps the members it reads typed and the rest as received:
// whatever the shapes, every member reads back as given, none twice, and a
// record equals another exactly when their objects hold the same members.
TEST(ThreadData, KeepsEveryMemberWhateverItsShape) {
  const std::vector<Json> objects = {
      Json::parse(R"({"id":"t4","name":"n","cwd":"/srv/x","preview":"p","updatedAt":5,"createdAt":1,)"
                  R"("status":{"type":"active"}})"),
      Json::parse(R"({"gitInfo":{"sha":"abc"},"id":"t5","path":"/r/x.jsonl","turns":[],"name":null,)"
                  R"("cwd":7,"updatedAt":"1800","createdAt":1.5,"status":{"type":"active","activeFlags":[]},)"
                  R"("preview":"","source":"cli"})"),
      Json::parse(R"({"updatedAt":18446744073709551615,"status":"idle","id":["t6"],"name":"","cwd":""})"),
      Json::parse(R"({"status":{"kind":"idle"},"updatedAt":-3,"createdAt":0})"),
      Json::object(),
      // Further members of every kind beside typed ones; then one text among
      // them that its encoding escapes.
      Json::parse(R"({"id":"t7","path":"/r/y.jsonl","name":"имя","gitInfo":{"sha":"9f","tags":[1,2.5,-3,)"
                  R"(18446744073709551615,null,true,"a\"b"]},"turns":[],"empty":"","n":-0.0,"big":1e300,)"
                  R"("yes":false,"nil":null,"updatedAt":7})"),
      Json::parse(R"({"id":"t8","path":"/r/z.jsonl","note":"кавычка \" и \\ и \n","cwd":"/srv"})"),
  };
  for (const Json& object : objects) {
    SCOPED_TRACE(object.dump());
    const ThreadData d(object);
    const Json whole = d.json();
    // Together with the loop below this shows equality both ways: the loop finds the given
    // members, and the size leaves no room for an extra one.
    EXPECT_EQ(whole.size(), object.size());
    for (const auto& [name, value] : object.items()) {
      EXPECT_TRUE(d.contains(name)) << name;
      EXPECT_EQ(d[name], value) << name;
      EXPECT_EQ(d.Text(name), StrViewAt(object, name)) << name;
    }
    EXPECT_FALSE(d.contains("absent"));
    EXPECT_EQ(d, object);
    ThreadData copied(d);
    const ThreadData moved(std::move(copied));
    EXPECT_EQ(moved, object);
    // Reading the moved-from record is deliberate: it must be a usable empty object, neither null
    // nor a half-emptied one.
    EXPECT_EQ(copied, Json::object());
    // The wanted value comes from the Json helper, so odd shapes such as a time of
    // 18446744073709551615, beyond a signed 64-bit integer, must be read alike by both.
    EXPECT_EQ(d.UpdatedAt(), NumAt(object, "updatedAt"));
    EXPECT_EQ(d.StatusType(), threadStatusType(object));
    for (const auto& [name, value] : object.items()) {
      // Changes one member at a time to an array that none of the objects holds, so an equality
      // that skipped that member would show here.
      Json other = object;
      other[name] = Json::array({"другое"});
      EXPECT_FALSE(d == ThreadData(other)) << name;
    }
  }
}

// A member set again in another shape moves between the typed and the
// received parts and is still held once, with its last value.
TEST(ThreadData, AMemberSetInAnotherShapeIsHeldOnce) {
  // Shapes are set one after another on the same record, so each change starts from the shape
  // before it: text to null, null to number, number to object, and so on.
  const std::vector<Json> shapes = {"текст", Json(), 42, Json{{"type", "idle"}}, Json{{"type", 1}}, 2.5,
                                    "",      Json::array({1}), "с \"кавычкой\"", "ещё текст"};
  for (const char* name : {"id", "name", "preview", "cwd", "status", "updatedAt", "createdAt", "model"}) {
    ThreadData d(Json{{"first", 1}, {name, "начало"}, {"last", 2}});
    for (const Json& shape : shapes) {
      SCOPED_TRACE(std::string(name) + " = " + shape.dump());
      d.Set(name, shape);
      const Json whole = d.json();
      // Three are "first", the member under test and "last". Setting null keeps the member with a
      // null value, so the count holds for that shape as well.
      EXPECT_EQ(whole.size(), 3u);
      EXPECT_EQ(d[name], shape);
      EXPECT_EQ(d.Text(name), StrView(shape));
      EXPECT_EQ(d["first"], 1);
      EXPECT_EQ(d["last"], 2);
      EXPECT_EQ(d, whole);
    }
  }
}

// A typed text that cannot be given its room leaves the record as it was,
// with its other members parsed, as text or absent.
TEST(ThreadData, AChangeThatFindsNoRoomLeavesTheRecordWhole) {
  constexpr size_t kLarge = size_t(1) << 20;
  // The three starts cover the states the other members can be in: "extra" with quotes is kept
  // parsed, "extra" as 1 is kept as text, and the last has typed members alone.
  for (const Json& start : {Json{{"id", "x"}, {"name", 5}, {"extra", "с \"кавычкой\""}}, Json{{"id", "x"}, {"extra", 1}},
                            Json{{"id", "x"}, {"cwd", "/src"}}}) {
    SCOPED_TRACE(start.dump());
    ThreadData d(start);
    // Built before the limit is armed, so the text itself gets its megabyte and the failure falls
    // inside Set.
    Json preview = std::string(kLarge, 'p');
    failAllocationsFrom = kLarge;
    EXPECT_THROW(d.Set("preview", std::move(preview)), std::bad_alloc);
    // Must follow at once, since the limit would also hit later allocations of this size on the
    // thread. EXPECT_THROW catches whatever is thrown, so this line is reached even when the check
    // fails.
    failAllocationsFrom = 0;
    EXPECT_EQ(d.json(), start);
    // Comparing the dumps as well catches a change in member order or in the written text that
    // equality of the objects might pass over.
    EXPECT_EQ(d.dump(), ThreadData(start).dump());
    // The same member is set again with memory to spare, to show that the failed attempt left the
    // record able to take it.
    d.Set("preview", "p");
    EXPECT_EQ(d.Text("preview"), "p");
  }
}

// Through each kind of change, with the other members kept as text, kept
// parsed or absent, the object comes out byte for byte: the typed members
// first in their order, the others as received, texts escaped as given. A
// copy and a record made from the text that came out are equal to it.
TEST(ThreadData, WritesBackByteForByteAfterEachChange) {
  struct Case {
    const char* name;
    const char* in;
    std::function<void(ThreadData&)> change;
    const char* out;
  };
  const auto none = [](ThreadData&) {};
  const std::vector<Case> cases = {
      {"typed only", R"({"status":{"type":"idle"},"updatedAt":5,"cwd":"/x","id":"a","createdAt":-1})", none,
       R"({"id":"a","cwd":"/x","status":{"type":"idle"},"updatedAt":5,"createdAt":-1})"},
      {"a name set before members kept as text", R"({"id":"a","path":"/p","name":"имя","n":[1,{"k":"v"}]})",
       [](ThreadData& d) { d.Set("name", "другое имя"); },
       R"({"id":"a","name":"другое имя","path":"/p","n":[1,{"k":"v"}]})"},
      {"a typed text dropped before members kept as text", R"({"id":"a","cwd":"/c","x":1})",
       [](ThreadData& d) { d.Set("id", 7); }, R"({"cwd":"/c","x":1,"id":7})"},
      {"a preview set before members kept parsed", R"({"note":"a\"b\n","id":"a","cwd":"/c"})",
       [](ThreadData& d) { d.Set("preview", "п\\р"); },
       R"({"id":"a","preview":"п\\р","cwd":"/c","note":"a\"b\n"})"},
      {"parsed members that become text", R"({"note":"a\"b","x":1,"id":"i"})",
       [](ThreadData& d) { d.Set("note", "просто"); }, R"({"id":"i","x":1,"note":"просто"})"},
      {"text members that become parsed", R"({"x":1,"id":"i"})", [](ThreadData& d) { d.Set("y", "\t"); },
       R"({"id":"i","x":1,"y":"\t"})"},
      {"escaped typed texts", R"({"name":"\u0000\"\\\/","preview":"\u001f","id":"\ud83d\ude00"})", none,
       R"({"id":"😀","name":"\u0000\"\\/","preview":"\u001f"})"},
      {"an edit", R"({"id":"a","x":1,"name":"n"})",
       [](ThreadData& d) {
         // Edit hands over the object as plain Json, and the record takes its members from what
         // the function leaves behind: name is gone and z joins the others at the end.
         d.Edit([](Json& j) {
           j.erase("name");
           j["z"] = Json::array();
         });
       },
       R"({"id":"a","x":1,"z":[]})"},
      {"no object", "[1,\"два\"]", none, "[1,\"два\"]"},
      {"null", "null", none, "null"},
      {"a member set on no object", "[1]", [](ThreadData& d) { d.Set("cwd", "/c"); }, R"({"cwd":"/c"})"},
      {"the last member dropped", R"({"x":"\n"})", [](ThreadData& d) { d.Edit([](Json& j) { j.erase("x"); }); },
       "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held on the heap so that it can be destroyed before its copy is read; text shared between
    // the two would then be freed memory.
    auto source = std::make_unique<ThreadData>(Json::parse(c.in));
    c.change(*source);
    ThreadData d(*source);
    source.reset();
    EXPECT_EQ(d.dump(), c.out);
    const ThreadData copied(d);
    EXPECT_EQ(copied.dump(), c.out);
    EXPECT_TRUE(copied == ThreadData(Json::parse(c.out)));
    ThreadData moved(std::move(d));
    EXPECT_EQ(moved.dump(), c.out);
    // Holds for the cases that are no object too: a record holding an array or null is an empty
    // object once moved from.
    EXPECT_EQ(d.dump(), "{}");
  }
}

TEST(ThreadData, ItsFactsFollowEveryChange) {
  struct Want {
    // Views are enough here because the wanted values are literals, which outlive the test.
    std::string_view id, folder;
    // The two times differ in strictness: the text "1800" gives 0 for updated and 1800 for loose.
    // A fraction is cut, not rounded, in both, so 12.9 gives 12.
    int64_t updated, loose;
    bool active;
  };
  auto expect = [](const ThreadData& d, const Want& w, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(d.ID(), w.id);
    EXPECT_EQ(d.Folder(), w.folder);
    EXPECT_EQ(d.UpdatedAt(), w.updated);
    EXPECT_EQ(d.LooseUpdatedAt(), w.loose);
    EXPECT_EQ(d.Active(), w.active);
  };
  const Json full = {{"id", "t1"}, {"cwd", "/srv/app"}, {"updatedAt", 1700}, {"status", {{"type", "active"}}}};
  struct Case {
    const char* name;
    std::function<void(ThreadData&)> change;
    Want want;
  };
  // A record without a usable folder reads as "/", whether cwd is absent, empty or a number. A
  // status counts as active through its object's type, so the array ["active"] does not.
  const std::vector<Case> cases = {
      {"nothing yet", [](ThreadData&) {}, {"", "/", 0, 0, false}},
      {"set whole", [&](ThreadData& d) { d = full; }, {"t1", "/srv/app", 1700, 1700, true}},
      {"a member set", [](ThreadData& d) { d.Set("cwd", "/srv/site"); }, {"", "/srv/site", 0, 0, false}},
      {"an empty folder reads as the general one", [](ThreadData& d) { d.Set("cwd", ""); }, {"", "/", 0, 0, false}},
      {"a folder that is no text", [](ThreadData& d) { d.Set("cwd", 5); }, {"", "/", 0, 0, false}},
      {"a time as a number text", [](ThreadData& d) { d.Set("updatedAt", "1800"); }, {"", "/", 0, 1800, false}},
      {"a time that is no number", [](ThreadData& d) { d.Set("updatedAt", "вчера"); }, {"", "/", 0, 0, false}},
      {"a fractional time", [](ThreadData& d) { d.Set("updatedAt", 12.9); }, {"", "/", 12, 12, false}},
      {"a status array", [](ThreadData& d) { d.Set("status", Json::array({"active"})); }, {"", "/", 0, 0, false}},
      {"an idle status after an active one",
       [&](ThreadData& d) {
         // Starting from the full object shows that the new status replaces the active one and
         // leaves the id, folder and time as they were.
         d = full;
         d.Set("status", {{"type", "idle"}});
       },
       {"t1", "/srv/app", 1700, 1700, false}},
      {"an edit", [&](ThreadData& d) {
         d = full;
         d.Edit([](Json& j) {
           j["id"] = "t2";
           j.erase("cwd");
         });
       }, {"t2", "/", 1700, 1700, true}},
      {"an object that is no object", [](ThreadData& d) { d = Json::array({1, 2}); }, {"", "/", 0, 0, false}},
      {"a member set on one that is no object", [](ThreadData& d) {
         // Setting a member on a value that is no object drops that value and starts a new object,
         // so the text "x" leaves no trace.
         d = Json("x");
         d.Set("id", "t3");
       }, {"t3", "/", 0, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadData d;
    c.change(d);
    expect(d, c.want, "changed");
    const ThreadData copied(d);
    expect(copied, c.want, "copied");
    // Starts with an id and folder of its own, so a value that assignment failed to replace would
    // show, above all where the wanted one is empty.
    ThreadData assigned(Json{{"id", "other"}, {"cwd", "/other"}});
    assigned = copied;
    expect(assigned, c.want, "copy assigned");
    // A long folder lives outside the object's own storage: a view left on
    // the source would read freed memory once it goes.
    auto source = std::make_unique<ThreadData>(d);
    ThreadData moved(std::move(*source));
    source.reset();
    expect(moved, c.want, "moved");
    ThreadData target;
    {
      // The inner block destroys the source before target is checked, and the source is checked
      // first, while it still exists.
      ThreadData from(d);
      target = std::move(from);
      expect(from, {"", "/", 0, 0, false}, "moved from");
    }
    expect(target, c.want, "move assigned");
  }
  // A folder longer than a short text's own storage, copied while the first goes.
  auto first = std::make_unique<ThreadData>(Json{{"cwd", std::string(200, 'p')}});
  const ThreadData second(*first);
  first.reset();
  EXPECT_EQ(second.Folder(), std::string(200, 'p'));
}

TEST(RequestHeadline, QuestionsAndApprovals) {
  struct Case {
    std::string method;
    Json params;
    std::string want;
  };
  // Question methods take the first question with text, trimmed, and pass over blank ones and
  // entries that are no object; a reason is ignored there. Other methods use the trimmed reason,
  // then a fixed text, and an unknown method gets the one for commands.
  const Case cases[] = {
      {"item/commandExecution/requestApproval", Json::object(), "Разрешить команду?"},
      {"item/commandExecution/requestApproval", {{"reason", " нужен доступ "}}, "нужен доступ"},
      {"item/fileChange/requestApproval", {{"reason", "  "}}, "Разрешить изменения файлов?"},
      {"some/other", Json::object(), "Разрешить команду?"},
      {"item/tool/requestUserInput",
       {{"questions", Json::array({Json{{"question", " "}}, "text", Json{{"question", " Какой порт? "}}})}},
       "Какой порт?"},
      {"nolt/questions/answer", {{"questions", Json::array({Json{{"question", ""}}})}}, "Codex ждёт ответа"},
      {"nolt/questions/answer", {{"reason", "ignored"}}, "Codex ждёт ответа"},
  };
  for (const auto& c : cases) {
    Request r = MakeRequest(c.method, c.params);
    EXPECT_EQ(r.Headline(), c.want) << c.method << " " << c.params.dump();
  }
}

// A name, preview line, reason or question of megabytes gives a title or
// headline of its start, cut between characters, ending in "…".
TEST(ThreadTitle, HugeTextsAreCut) {
  // Three one-byte letters before two-byte ones put the limits inside a character: 3 + 510 * 2 =
  // 1023, so byte 1024 is the first half of the next letter. The same holds at 4096, since 4093 is
  // odd.
  std::string huge = "  aaa";
  while (huge.size() < (1u << 20)) huge += "жжжж";
  huge += "  ";
  struct Case {
    const char* what;
    std::string got;
    size_t most;
  };
  const Case cases[] = {
      {"name", MakeThread("s", {{"name", huge}}).Title(), 1024},
      {"preview", MakeThread("s", {{"preview", huge + "\nвторая"}}).Title(), 1024},
      {"reason", MakeRequest("item/commandExecution/requestApproval", {{"reason", huge}}).Headline(), 4096},
      {"question",
       MakeRequest("item/tool/requestUserInput", {{"questions", Json::array({Json{{"question", huge}}})}}).Headline(),
       4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.got.starts_with("aaaжж"));
    EXPECT_TRUE(c.got.ends_with("жж…"));
    // The limit applies to the text kept; the "…" may come on top with its three bytes.
    EXPECT_LE(c.got.size(), c.most + std::string("…").size());
    // The lower bound catches a cut that throws away too much: a title must keep more than 1016
    // bytes, the ellipsis included.
    EXPECT_GT(c.got.size(), c.most - 8);
    // Text already valid comes back unchanged, so a half character left at the cut would turn into
    // "?" and break the equality.
    EXPECT_EQ(ToValidUtf8(c.got, "?"), c.got);
  }
}

TEST(RequestKeys, IdTextAndCallbackKey) {
  Request seven = MakeRequest("m", Json::object(), "7");
  Request seven_text = MakeRequest("m", Json::object(), "\"7\"");
  // An octal escape takes up to three digits, so \0007 is a NUL followed by the digit 7. The id
  // enters the key as JSON text, which keeps 7 and "7" apart.
  EXPECT_EQ(seven.Key(), "s\0007"s);
  EXPECT_NE(seven.Key(), seven_text.Key());

  const Json params = {{"threadId", "t"}, {"itemId", "i1"}, {"command", "ls <a>"}};
  Request a = MakeRequest("item/commandExecution/requestApproval", params, "1", 3);
  Request b = a;
  // A new request id leaves the callback key as it was, so a request repeated under another id on
  // the same connection is still recognised.
  b.ID = *RawJson::From("2");
  b.MakeCallbackKey();
  EXPECT_EQ(a.CallbackKey(), b.CallbackKey());
  EXPECT_EQ(a.CallbackKey(),
            "s\0003\0item/commandExecution/requestApproval\0"
            "{\"command\":\"ls \\u003ca\\u003e\",\"itemId\":\"i1\",\"threadId\":\"t\"}"s);
  Request reconnected = b;
  // The generation is part of the key, so the same request after a reconnection gets another one.
  reconnected.Generation = 4;
  reconnected.MakeCallbackKey();
  EXPECT_NE(a.CallbackKey(), reconnected.CallbackKey());

  Request blank_item = a;
  // An item id of spaces gives no key at all rather than one that unrelated requests could share.
  blank_item.Params["itemId"] = "  ";
  blank_item.MakeCallbackKey();
  EXPECT_EQ(blank_item.CallbackKey(), "");
  Request question = a;
  // A question gets an empty key even with a thread and item id present, so the method decides as
  // well.
  question.Method = "nolt/questions/answer";
  question.MakeCallbackKey();
  EXPECT_EQ(question.CallbackKey(), "");
}

// The key is made once and copied; it covers the whole params, however deep
// they differ, and not the order their members came in.
TEST(RequestKeys, CallbackKeyIsMadeOnceAndCoversTheWholeParams) {
  const auto deep = [](const std::string& leaf) {
    // The leaf is spliced into the JSON unescaped, so it must be plain text without quotes or
    // backslashes.
    return Json::parse(R"({"threadId":"t","itemId":"i","reason":"r","meta":{"a":[1,{"b":{"c":")" + leaf + R"("}}]}})");
  };
  const Request a = MakeRequest(std::string(kMethodCommandApproval), deep("x"));
  const Request b = MakeRequest(std::string(kMethodCommandApproval), deep("y"));
  EXPECT_NE(a.CallbackKey(), b.CallbackKey());
  const Request reordered = MakeRequest(
      std::string(kMethodCommandApproval),
      Json::parse(R"({"meta":{"a":[1,{"b":{"c":"x"}}]},"reason":"r","itemId":"i","threadId":"t"})"));
  EXPECT_EQ(a.CallbackKey(), reordered.CallbackKey());

  Request copy = a;
  EXPECT_EQ(copy.CallbackKey(), a.CallbackKey());
  // Filled by hand without an id or a generation; it still matches a, which was made with
  // generation 0.
  Request unmade;
  unmade.ServerID = "s";
  unmade.Method = std::string(kMethodCommandApproval);
  unmade.Params = deep("x");
  EXPECT_EQ(unmade.CallbackKey(), "");  // nothing is made on reading
  unmade.MakeCallbackKey();
  EXPECT_EQ(unmade.CallbackKey(), a.CallbackKey());
}

TEST(ProjectName, LastElement) {
  // Both slash kinds separate, whatever the platform, and trailing ones are dropped first. A path
  // with nothing left, "///" or an empty one, gives "/".
  const std::pair<std::string, std::string> cases[] = {
      {"/home/me/proj/", "proj"}, {"C:\\work\\app", "app"}, {"///", "/"},
      {"", "/"},                  {"plain", "plain"},       {"/a/b\\c/", "c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ProjectName(in), want) << in;
}

TEST(DisplayCommand, StripsKnownWrapper) {
  // An opening quote is dropped even when its closing one is missing. If unwrapping would leave
  // nothing, as with sh -c '', the whole command is shown instead.
  const std::pair<std::string, std::string> cases[] = {
      {"/bin/bash -lc 'ls -la'", "ls -la"},
      {"bash -lc \"echo hi", "echo hi"},
      {"sh -c ''", "sh -c ''"},
      {"  git status  ", "git status"},
      {"/usr/bin/zsh -lc  make test ", "make test"},
      {"bash -c x", "x"},
      {"bash -c '", "'"},  // a lone quote is not dropped
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(DisplayCommand(in), want) << in;
}

TEST(NewID, FormAndUniqueness) {
  FakeClock clock;
  clock.Set(TimePoint(std::chrono::nanoseconds(1700000000123456789LL)));
  const std::string id = newID(clock);
  // Nineteen digits of nanoseconds, a dash and sixteen hex digits. ASSERT stops the test here on a
  // shorter id, for which substr(20) below could throw.
  ASSERT_EQ(id.size(), 19u + 1 + 16);
  EXPECT_EQ(id.substr(0, 20), "1700000000123456789-");
  for (char c : id.substr(20)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
  std::set<std::string> seen;
  // Uses the default clock instead of the fixed one; the set merges equal ids, so a single repeat
  // would leave fewer than 100.
  for (int i = 0; i < 100; ++i) seen.insert(newID());
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace nolt::core
