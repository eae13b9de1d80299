// Work items of a turn that have no card of their own (plans, waits, web
// searches, hook prompts, tool calls and their outputs, unknown kinds): their
// display descriptions, a cache of them per item, the collapsible card, the
// divider with a centred label, and the small text helpers the tool cards
// share.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "ui/kit/kit_input.h"
#include "ui/kit/kit_layout.h"
#include "ui/ui_icons.h"

namespace nolt::ui {

class App;

// The cache is thrown away whole past this many entries.
inline constexpr size_t kWorkItemCacheCap = 2000;
// Line count and line length (code points) of a section body.
inline constexpr size_t kSectionLines = 400;
inline constexpr size_t kLineLimit = 400;

struct itemSection {
  std::string label;  // may be empty
  std::string body;
  friend bool operator==(const itemSection&, const itemSection&) = default;
};

// The description of one work item.
struct workItemView {
  Icon icon = iconWrench;
  std::string title;
  std::string status;
  bool failed = false;
  std::string err;
  std::vector<itemSection> sections;
  std::string text;  // Markdown
  bool expandable = true;
};

struct workItemCacheEntry {
  const Json* src = nullptr;  // the item object described (identity, not content)
  bool live = false;
  workItemView view;
  bool ok = false;
};

// Descriptions by item id.
struct workItemCache {
  std::map<std::string, workItemCacheEntry> entries;
  size_t described = 0;  // descriptions made (tests)
};

// The description of an item; false for the kinds drawn by cards of their own.
bool describeWorkItem(const Json& item, bool live, workItemView& out);
// The same through the cache: an entry is reused for the very same item
// object with the same live flag.
bool describeCached(workItemCache& cache, const Json& item, bool live, workItemView& out);

// The card: a header line that opens, when it has details, into the error,
// the sections and the Markdown text. The caller owns the toggle and the
// open flag and flips the flag on a click.
Dims workItemCard(App& app, Ctx& ctx, const std::string& id, Clickable& toggle, bool open, const workItemView& v);
// A rule, the label centred, a rule.
Dims infoDivider(Ctx& ctx, std::string_view label);

// The label of an information item, empty for other items.
std::string infoItemLabel(const Json& item);
// "2,5 с", "10 с", "2 мин", "1 мин 1 с".
std::string durationLabel(double ms);
// The file name of an image path or address, shortened; empty for "data:".
std::string imageCaption(std::string_view path);
// Why an image item has no image; empty when it did not fail.
std::string imageFailureLabel(const Json& item);
// A copy with every string over 2000 characters shortened.
Json shortJSON(const Json& v);
// Indented JSON of a value (a string as it is; empty for null); v may be null.
std::string prettyJSON(const Json* v);
// The text of content parts.
std::string contentText(const Json* v);
// The host part of an address; the address itself without one.
std::string urlHost(std::string_view address);
// The first n lines, each cut to 400 characters.
std::string headLines(std::string_view text, size_t n);
// The lead of a declined MCP call's error: the program declined its form.
inline constexpr std::string_view kMcpDeclinedLead = "Отклонено программой (формы MCP не поддерживаются): ";
// The status word of an item: "готово", "ошибка", ...; other strings as they are.
std::string statusWord(const Json& item);

}  // namespace nolt::ui
