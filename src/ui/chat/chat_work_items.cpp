/*
 * Turns the JSON items of a conversation into the titles, statuses, texts and sections that
 * work-item cards show. describeCached answers from the caller's cache or calls describeWorkItem,
 * which picks a branch by the item's type and refuses types that have cards of their own. JSON
 * values pass through prettyJSON, which shortens long strings and stops writing once a section
 * could show no more. That stop relies on headLines, the cut the card applies when drawing, so the
 * two must change together. Helpers return an empty string for "nothing to show", and callers then
 * leave the section or label out.
 */
#include "ui/chat/chat_work_items.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

#include "base/json/json_walk.h"
#include "base/json/json_writer.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "platform/local_time.h"
#include "ui/kit/kit_text.h"

namespace nolt::ui {

namespace {

// Strings in JSON sections longer than this are shortened to their head.
constexpr size_t kLongString = 2000;
constexpr size_t kLongStringHead = 200;
// An image name longer than this keeps its head and tail around "…".
constexpr size_t kCaptionMax = 48;
// Head, "…" and tail make 31 + 1 + 16 = 48 code points, so a shortened name is exactly as long as
// the limit.
constexpr size_t kCaptionHead = 31;
constexpr size_t kCaptionTail = 16;
// A "resetsAt" above this counts as milliseconds.
constexpr int64_t kMillisThreshold = 1000000000000;

std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// The plain text form of a value: a string as it is, anything else as JSON.
std::string plainText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return WriteJson(v);
}

// A section shows headLines(body, kSectionLines) of its body in a label,
// which keeps kLabelTextBytes of it: the first cut of an indented JSON text.
constexpr size_t kPrettyFirstCut = 4 * kLabelTextBytes;

// Whether the whole lines of a cut text make all a section shows: more than
// kSectionLines of them, or more than a label keeps once cut to their heads.
bool fillsSection(std::string_view cut) {
  // The last line may have been broken off by the cut, so only the text before the last line break
  // counts. With no line break there is no whole line yet, and the writer has to go on.
  const size_t end = cut.rfind('\n');
  if (end == std::string_view::npos) return false;
  const std::string_view whole = cut.substr(0, end);
  // N line breaks here mean N + 1 whole lines, so headLines would already drop some and end with
  // "…", as it would for the full text.
  if (size_t(std::count(whole.begin(), whole.end(), '\n')) >= kSectionLines) return true;
  // A label past its limit keeps a head and adds "…".
  return headLines(whole, kSectionLines).size() > kLabelTextBytes + std::string_view("…").size();
}

bool isNumber(const Json* v) { return v != nullptr && v->is_number(); }

// The last n code points of s.
std::string_view lastRunes(std::string_view s, size_t n) {
  // Counts code points and drops the surplus from the front, so no character is split: of 60 with
  // n = 16 the first 44 go.
  size_t count = RuneCount(s);
  while (count > n && !s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    --count;
  }
  return s;
}

std::string joinLines(const std::vector<std::string>& lines) { return Join(lines, "\n"); }

// One line per object entry: a filled circle when done, else an empty one.
std::string checklist(const Json* items) {
  std::vector<std::string> lines;
  if (items != nullptr && items->is_array()) {
    for (const Json& e : *items) {
      if (!e.is_object()) continue;
      // Either sign is enough: a status of "completed" or a true "completed" flag.
      const bool done = StrAt(e, "status") == "completed" || BoolAt(e, "completed");
      lines.push_back(std::string(done ? "●" : "○") + " " + StrAt(e, "text"));
    }
  }
  return joinLines(lines);
}

void describeWebSearch(const Json& item, bool running, workItemView& v) {
  const Json* action = ObjAt(item, "action");
  static const Json kEmpty = Json::object();
  // A missing action reads as an empty object, so the lookups below need no checks of their own.
  const Json& a = (action != nullptr && action->is_object()) ? *action : kEmpty;
  const std::string url = StrAt(a, "url");
  std::string query = trimmed(StrAt(item, "query"));
  // The item's own query comes first; the action's is used only when that one is blank.
  if (query.empty()) query = trimmed(StrAt(a, "query"));
  const std::string type = StrAt(a, "type");
  if (type == "openPage") {
    v.icon = iconGlobe;
    v.title = "Открыта страница";
    if (!url.empty()) v.title += " · " + urlHost(url);
  } else if (type == "findInPage") {
    v.icon = iconPageSearch;
    v.title = "Поиск на странице";
    if (const std::string pattern = StrAt(a, "pattern"); !pattern.empty()) v.title += " · " + pattern;
  } else {
    v.icon = iconMagnifier;
    v.title = "Поиск в интернете";
    if (!query.empty()) v.title += " · " + query;
  }
  // Only a running search has a status word; a finished one leaves it empty and the card draws
  // none.
  if (running) v.status = "выполняется";
  // For an opened page the query is left out, as the page address below is what matters there.
  if (type != "openPage" && !query.empty()) v.sections.push_back({"Запрос", query});
  std::vector<std::string> others;
  if (const Json* qs = ArrAt(a, "queries"); qs != nullptr && qs->is_array()) {
    for (const Json& q : *qs) {
      // The main query has a section already, so it is not repeated among the others.
      if (q.is_string() && q.get<std::string>() != query) others.push_back(q.get<std::string>());
    }
  }
  if (!others.empty()) v.sections.push_back({"Другие запросы", joinLines(others)});
  if (!url.empty()) v.sections.push_back({"Страница", url});
  std::vector<std::string> results;
  if (const Json* rs = ArrAt(item, "results"); rs != nullptr && rs->is_array()) {
    for (const Json& r : *rs) {
      if (r.is_object()) {
        std::vector<std::string> parts;
        for (const char* k : {"title", "url"}) {
          if (std::string s = StrAt(r, k); !s.empty()) parts.push_back(std::move(s));
        }
        // A result with both fields reads "title — url"; with one of them empty the other stands
        // without a dash.
        if (!parts.empty()) results.push_back(Join(parts, " — "));
      } else if (!r.is_null()) {
        results.push_back(plainText(r));
      }
    }
  }
  if (!results.empty()) v.sections.push_back({"Результаты", joinLines(results)});
}

// Fills the card of an MCP or a dynamic tool call. The two differ in where the source and the
// result are found; failure, duration and arguments are handled alike.
void describeToolCall(const Json& item, bool mcp, const std::string& duration, workItemView& v) {
  v.icon = iconPuzzle;
  v.title = StrAt(item, "tool");
  if (v.title.empty()) v.title = "Инструмент";
  const std::string source = StrAt(item, mcp ? "server" : "namespace");
  std::string message;
  if (const Json* e = ObjAt(item, "error"); e != nullptr && e->is_object()) message = trimmed(StrAt(*e, "message"));
  const Json* success = Member(item, "success");
  // Only an explicit false counts as a failure; a missing or non-boolean "success" says nothing.
  const bool unsuccessful = success != nullptr && success->is_boolean() && !success->get<bool>();
  // One of three signs is enough, so a call with an error message is shown as failed even if its
  // status says "completed".
  const bool failed = StrAt(item, "status") == "failed" || !message.empty() || unsuccessful;
  std::string result;
  if (mcp) {
    if (const Json* r = ObjAt(item, "result"); r != nullptr && r->is_object()) {
      result = contentText(Member(*r, "content"));
      // The structured form is used only when the content gave no text, so the same result is not
      // shown twice.
      if (result.empty()) result = prettyJSON(Member(*r, "structuredContent"));
    }
  } else {
    result = contentText(Member(item, "contentItems"));
  }
  v.status = failed ? "ошибка" : statusWord(item);
  v.failed = failed;
  // The program declines every MCP form request (it draws no forms), so a
  // declined MCP call is its decline, never the user's.
  if (mcp && !message.empty() && ContainsFold(message, "declin")) {
    // v.failed stays true, since there is a message, so the card draws this word in red too.
    v.status = "отклонено";
    v.err = std::string(kMcpDeclinedLead) + message;
  } else if (!message.empty()) {
    v.err = "Ошибка: " + message;
  } else if (failed && unsuccessful && result.empty()) {
    // Said only when the tool returned nothing that could explain the failure itself.
    v.err = "Инструмент сообщил об ошибке";
  }
  if (!source.empty()) {
    // The duration shares the source's label when there is a source: 1500 ms gives "Источник · 1,5
    // с". Otherwise it gets a section of its own.
    v.sections.push_back({duration.empty() ? "Источник" : "Источник · " + duration, source});
  } else if (!duration.empty()) {
    v.sections.push_back({"Длительность", duration});
  }
  // Missing or null arguments come back empty and make no section.
  if (std::string args = prettyJSON(Member(item, "arguments")); !args.empty()) {
    v.sections.push_back({"Аргументы", std::move(args)});
  }
  if (!result.empty()) v.sections.push_back({"Результат", std::move(result)});
}

// Item types drawn by cards of their own.
const std::set<std::string, std::less<>>& declinedTypes() {
  static const std::set<std::string, std::less<>> kTypes = {
      "todoList",      "imageView",       "reasoning",        "fileChange",        "userMessage",
      "agentMessage",  "imageGeneration", "commandExecution", "subAgentActivity",  "collabAgentToolCall",
      "contextCompaction", "enteredReviewMode", "exitedReviewMode"};
  return kTypes;
}

}  // namespace

// A status not listed here is returned as it stands, so the card still shows it; no status gives
// an empty word.
std::string statusWord(const Json& item) {
  const std::string s = StrAt(item, "status");
  if (s == "failed") return "ошибка";
  if (s == "declined") return "отклонено";
  if (s == "completed") return "готово";
  if (s == "inProgress") return "выполняется";
  return s;
}

bool describeWorkItem(const Json& item, bool live, workItemView& out) {
  // Cleared before the type check, so a false return leaves an empty view and nothing of an
  // earlier item.
  out = workItemView{};
  const std::string type = StrAt(item, "type");
  if (declinedTypes().contains(type)) return false;
  // An item without the completion mark counts as running only while live is true.
  const bool running = live && !BoolAt(item, "noltCompleted");
  const Json* ms = Member(item, "durationMs");
  // Stays empty when there is no numeric duration, which describeToolCall takes as "none".
  const std::string duration = isNumber(ms) ? durationLabel(ms->get<double>()) : std::string();
  workItemView& v = out;
  if (type == "plan") {
    v.icon = iconBulletList;
    v.title = "План";
    v.text = trimmed(StrAt(item, "text"));
    // A plan without text falls back to its list of steps.
    if (v.text.empty()) v.text = checklist(ArrAt(item, "items"));
  } else if (type == "sleep") {
    v.icon = iconClock;
    v.title = "Ожидание";
    // A zero duration is not shown. A live wait of 2500 ms reads "Ожидание · 2,5 с…".
    if (isNumber(ms) && ms->get<double>() > 0) v.title += " · " + duration;
    if (running) v.title += "…";
    v.expandable = false;
  } else if (type == "webSearch") {
    describeWebSearch(item, running, v);
  } else if (type == "hookPrompt") {
    v.icon = iconBolt;
    v.title = "Автоматическая подсказка";
    std::vector<std::string> parts;
    if (const Json* fs = ArrAt(item, "fragments"); fs != nullptr && fs->is_array()) {
      for (const Json& f : *fs) {
        if (f.is_object()) parts.push_back(StrAt(f, "text"));
      }
    }
    v.text = trimmed(Join(parts, "\n\n"));
  } else if (type == "mcpToolCall" || type == "dynamicToolCall") {
    describeToolCall(item, type == "mcpToolCall", duration, v);
  } else if (type == "functionCallOutput") {
    v.icon = iconArrowIntoBox;
    v.title = "Результат инструмента";
    if (const std::string name = StrAt(item, "name"); !name.empty()) v.title += " · " + name;
    if (std::string output = contentText(Member(item, "output")); !output.empty()) {
      v.sections.push_back({"Вывод", std::move(output)});
    }
  } else {
    // An unknown type still gets a card: its type as the title and the whole item as JSON in a
    // section without a label.
    v.title = type.empty() ? "Элемент" : type;
    v.status = statusWord(item);
    // Works on a copy, because the completion mark must go from the shown text but stay in the
    // item, where it is read above.
    Json copy = item;
    if (copy.is_object()) copy.erase("noltCompleted");
    v.sections.push_back({"", prettyJSON(&copy)});
  }
  return true;
}

bool describeCached(workItemCache& cache, const Json& item, bool live, workItemView& out) {
  // The whole cache is dropped once it is over the cap. The check comes before the insertion, so
  // it can hold one entry more than the cap.
  if (cache.entries.size() > kWorkItemCacheCap) cache.entries.clear();
  const Json* id = Member(item, "id");
  const std::string key = (id != nullptr && id->is_string()) ? id->get<std::string>() : std::string();
  if (!key.empty()) {
    // The address stands for the content: a hit needs the same id, the same address and the same
    // live. An item changed in place keeps its old view until its entry goes.
    if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.src == &item &&
                                           it->second.live == live) {
      out = it->second.view;
      // A refusal is remembered as well, so refused types are not examined again on a hit.
      return it->second.ok;
    }
  }
  const bool ok = describeWorkItem(item, live, out);
  // Counts the descriptions really made, not the answers from the cache.
  ++cache.described;
  // Replaces an entry kept under the same id for another address or live. Items without a string
  // id are described on each call.
  if (!key.empty()) cache.entries[key] = workItemCacheEntry{&item, live, out, ok};
  return ok;
}

// The types named here are refused by describeWorkItem, so they get no card. For other types the
// label is empty.
std::string infoItemLabel(const Json& item) {
  const std::string type = StrAt(item, "type");
  if (type == "exitedReviewMode") return "Режим ревью завершён";
  if (type == "contextCompaction") return "Контекст сжат";
  if (type == "enteredReviewMode") {
    const std::string review = trimmed(StrAt(item, "review"));
    return review.empty() ? "Режим ревью включён" : "Режим ревью: " + review;
  }
  return {};
}

std::string durationLabel(double ms) {
  char buf[64];
  if (ms < 10000) {
    // Whole seconds are written without a fraction: 3000 ms is "3 с", while 1500 ms is "1,5 с".
    if (std::fmod(ms, 1000) == 0) {
      std::snprintf(buf, sizeof buf, "%lld с", static_cast<long long>(ms / 1000));
      return buf;
    }
    std::snprintf(buf, sizeof buf, "%.1f", ms / 1000);
    return ReplaceAll(buf, ".", ",") + " с";
  }
  // Rounded to whole seconds before minutes are split off, so "60 с" never appears: 59500 ms gives
  // 60 and reads "1 мин", 125000 ms reads "2 мин 5 с".
  const long long s = static_cast<long long>(std::floor(ms / 1000 + 0.5));
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%lld с", s);
  } else if (s % 60 == 0) {
    std::snprintf(buf, sizeof buf, "%lld мин", s / 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld мин %lld с", s / 60, s % 60);
  }
  return buf;
}

std::string imageCaption(std::string_view path) {
  // A data URI holds the image itself and has no name to show.
  if (path.empty() || path.starts_with("data:")) return {};
  // Both kinds of slash are made one and the query is cut off, so "shots\a.png?x=1" gives "a.png".
  std::string p = ReplaceAll(path, "\\", "/");
  if (const size_t q = p.find('?'); q != std::string::npos) p.resize(q);
  // The last element, as path.Base takes it.
  std::string name;
  if (p.empty()) {
    name = ".";
  } else {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // The loop above leaves one slash of a path made only of slashes, and that slash is then the
    // name.
    if (p == "/") {
      name = "/";
    } else {
      const size_t slash = p.rfind('/');
      name = slash == std::string::npos ? p : p.substr(slash + 1);
    }
  }
  if (RuneCount(name) > kCaptionMax) {
    return std::string(CutRunes(name, kCaptionHead)) + "…" + std::string(lastRunes(name, kCaptionTail));
  }
  return name;
}

// An empty result means no failure was reported, and fallbackToolText then keeps its usual title.
// A non-empty failure object comes before the status, as it can say more.
std::string imageFailureLabel(const Json& item) {
  if (const Json* f = ObjAt(item, "failure"); f != nullptr && f->is_object() && !f->empty()) {
    if (StrAt(*f, "type") != "usageLimitExceeded") return "Изображение не создано";
    const Json* at = Member(*f, "resetsAt");
    // Without a positive reset time the limit is named but no moment is given.
    if (!isNumber(at) || at->get<double>() <= 0) return "Изображение не создано: лимит генерации исчерпан";
    int64_t t = Num(*at);
    // 1700000000000 becomes 1700000000, the seconds that time_t takes here.
    if (t > kMillisThreshold) t /= 1000;
    const std::time_t tt = static_cast<std::time_t>(t);
    const std::tm tm = platform::LocalTime(tt);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d.%m %H:%M", &tm);
    return std::string("Изображение не создано: лимит генерации исчерпан до ") + buf;
  }
  if (StrAt(item, "status") == "failed") return "Изображение не создано";
  return {};
}

Json shortJSON(const Json& v) {
  // The walk changes strings in place, so it runs on a copy and the caller's value stays whole.
  Json out = v;
  WalkJson(out, [](const std::string*, Json& x) {
    if (!x.is_string()) return;
    const std::string& s = x.get_ref<const std::string&>();
    const size_t n = RuneCount(s);
    if (n <= kLongString) return;
    char tail[64];
    std::snprintf(tail, sizeof tail, "… (%zu символов)", n);
    // A string of 2500 characters becomes its first 200 and "… (2500 символов)". The new text is
    // complete before x is assigned, since s refers into x.
    x = Json(std::string(CutRunes(s, kLongStringHead)) + tail);
  });
  return out;
}

std::string prettyJSON(const Json* v) {
  if (v == nullptr || v->is_null()) return {};
  // A string is returned without quotes and in full; the limits below apply only to other values.
  if (v->is_string()) return v->get<std::string>();
  // Long strings are shortened first, so one of them cannot use up the space meant for the other
  // fields.
  const Json shown = shortJSON(*v);
  WriteOptions o;
  // Sorted keys give the same text whatever order the fields are stored in.
  o.sort_keys = true;
  o.indent = 2;
  // Written no further than a section shows of it (an indented text may be
  // far longer than its value): the limit grows until the cut's whole lines
  // show all that the whole text would.
  for (o.max_bytes = kPrettyFirstCut;; o.max_bytes *= 2) {
    std::string text = WriteJson(shown, o);
    // The text returned may be a cut one and no longer valid JSON, so it is for showing and not
    // for parsing.
    if (text.size() <= o.max_bytes || fillsSection(text)) return text;
  }
}

// Makes one line or block per array entry, with a short mark in place of media that cannot be
// shown as text.
std::string contentText(const Json* v) {
  if (v == nullptr) return {};
  if (v->is_string()) return v->get<std::string>();
  if (!v->is_array()) return {};
  std::vector<std::string> lines;
  for (const Json& e : *v) {
    if (e.is_string()) {
      lines.push_back(e.get<std::string>());
      continue;
    }
    if (!e.is_object()) {
      // An entry that is neither string nor object leaves an empty line in its place.
      lines.emplace_back();
      continue;
    }
    const std::string type = StrAt(e, "type");
    if (type == "text" || type == "inputText" || type == "input_text" || type == "outputText") {
      lines.push_back(StrAt(e, "text"));
    } else if (type == "audio" || type == "inputAudio" || type == "input_audio") {
      lines.emplace_back("[аудио]");
    } else if (type == "image" || type == "inputImage" || type == "input_image") {
      lines.emplace_back("[изображение]");
    } else if (type == "resource") {
      const Json* r = ObjAt(e, "resource");
      std::string s = r ? StrAt(*r, "text") : std::string();
      // A resource without text is shown by its address instead.
      if (s.empty() && r) s = StrAt(*r, "uri");
      lines.push_back(std::move(s));
    } else if (type == "resource_link") {
      std::vector<std::string> parts;
      for (const char* k : {"name", "uri"}) {
        if (std::string s = StrAt(e, k); !s.empty()) parts.push_back(std::move(s));
      }
      lines.push_back(Join(parts, " — "));
    } else if (type == "encrypted_content") {
      lines.emplace_back("[зашифрованное содержимое]");
    } else {
      // An unknown kind of entry is shown as JSON rather than dropped.
      lines.push_back(prettyJSON(&e));
    }
  }
  // Trimmed as a whole, so entries with nothing but blanks give an empty result, which callers
  // test for.
  return trimmed(joinLines(lines));
}

std::string urlHost(std::string_view address) {
  const size_t scheme = address.find("://");
  // Without a scheme there is no telling where the host begins, so the text is returned as it is.
  if (scheme == std::string_view::npos || scheme == 0) return std::string(address);
  std::string_view rest = address.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Drops a user name before the host but keeps the port: "u@host:81" gives "host:81".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return std::string(address);
  return std::string(rest);
}

std::string headLines(std::string_view text, size_t n) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // Trailing line breaks are gone by now, so they neither count as lines nor cause a "…" at the
  // end.
  std::vector<std::string_view> lines = Split(text, "\n");
  bool more = false;
  if (lines.size() > n) {
    lines.resize(n);
    more = true;
  }
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  for (std::string_view l : lines) {
    // The limit counts code points, and a longer line gets its own "…" at the cut.
    if (RuneCount(l) > kLineLimit) {
      out.push_back(std::string(CutRunes(l, kLineLimit)) + "…");
    } else {
      out.emplace_back(l);
    }
  }
  // The mark is an extra line: five lines with n = 3 give three lines and then "…".
  if (more) out.emplace_back("…");
  return joinLines(out);
}

}  // namespace nolt::ui
