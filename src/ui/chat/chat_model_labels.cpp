/*
 * Turns raw model ids and reasoning efforts into the short Russian-facing texts of the model
 * selector. Ids and names are first cut to a bounded prefix, then split into words and rebuilt; an
 * account tag found in the id or the name is moved to the front. Effort texts come from one fixed
 * table that the label, the description and the note share. The functions keep no state, so they
 * can be called in any order.
 */
#include "ui/chat/chat_model_labels.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/text/strings.h"
#include "base/text/unicode.h"

namespace nolt::ui {

namespace {

constexpr std::string_view kTagSeparator = " · ";
// The most of a model's id or name a label is made from: real ones are tens
// of bytes, and a label is rebuilt in every frame that shows it.
constexpr size_t kModelTextBytes = 512;
constexpr std::string_view kEllipsis = "…";

// Whole characters of s in at most kModelTextBytes bytes; *cut tells whether
// anything was left off.
std::string_view modelPrefix(std::string_view s, bool* cut) {
  if (s.size() <= kModelTextBytes) return s;
  *cut = true;
  size_t end = kModelTextBytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

struct EffortText {
  std::string_view id, label, description;
};
constexpr EffortText kEfforts[] = {
    {"none", "Без рассуждений", "ответ без рассуждений, быстрее всего."},
    {"minimal", "Минимальный", "почти без рассуждений, для простых вопросов."},
    {"low", "Низкий", "быстрые ответы на простые задачи."},
    {"medium", "Средний", "баланс скорости и качества для обычных задач."},
    {"high", "Высокий", "глубокие рассуждения для сложных задач."},
    {"xhigh", "Очень высокий", "очень подробные рассуждения, ответ дольше."},
    {"max", "Максимальный", "самые глубокие рассуждения, ответ дольше всего."},
    {"ultra", "Ультра", "самые глубокие рассуждения, ответ дольше всего."},
};
constexpr EffortText kOtherEffort = {"", "Другой уровень", "уровень, который сообщил сервер."};

// Null for an empty effort, otherwise a pointer into static data. Matching is exact, so an id
// missing from the table, or written in another case, gets kOtherEffort.
const EffortText* effortText(std::string_view effort) {
  if (effort.empty()) return nullptr;
  for (const EffortText& e : kEfforts) {
    if (e.id == effort) return &e;
  }
  return &kOtherEffort;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isDigit); }

// Digits, optionally followed by groups of "." and digits.
bool dottedNumber(std::string_view s) {
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    // Each piece between dots must hold a digit: "4.5" passes, while "4.", ".5" and the empty
    // string fail.
    if (!allDigits(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// "API" or "OAuth" for an account prefix in any case, else none.
std::optional<std::string> accountTag(std::string_view part) {
  const std::string l = lower(part);
  if (l == "api") return "API";
  if (l == "oauth") return "OAuth";
  return std::nullopt;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string readableModelID(std::string_view id) {
  bool cut = false;
  id = modelPrefix(id, &cut);
  // The prefix fits the limit, so the second call cannot cut again and the recursion is one level
  // deep.
  if (cut) return readableModelID(id) + std::string(kEllipsis);
  const size_t slash = id.rfind('/');
  const std::string_view tail = slash == std::string_view::npos ? id : id.substr(slash + 1);
  std::vector<std::string> fields;
  std::string cur;
  for (const char c : tail) {
    if (c == '-' || c == '_' || isSpace(c)) {
      if (!cur.empty()) fields.push_back(std::move(cur));
      // A moved-from string has unspecified contents; clearing it makes it a valid start for the
      // next field.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) fields.push_back(std::move(cur));
  if (fields.empty()) return std::string(id);

  std::vector<std::string> words;
  std::string date;
  for (const std::string& f : fields) {
    // Only length and digits are checked, not the calendar: 20250929 becomes (29.09.2025). With
    // several such fields the last one wins.
    if (f.size() == 8 && allDigits(f)) {
      date = "(" + f.substr(6, 2) + "." + f.substr(4, 2) + "." + f.substr(0, 4) + ")";
    } else if (!words.empty() && f.size() <= 2 && allDigits(f) && dottedNumber(words.back())) {
      words.back() += "." + f;
    } else if (const std::string l = lower(f); l == "gpt" || l == "o") {
      std::string up = f;
      std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return char(std::toupper(c)); });
      words.push_back(std::move(up));
    } else {
      std::string w = f;
      w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
      words.push_back(std::move(w));
    }
  }
  std::vector<std::string> merged;
  for (size_t i = 0; i < words.size(); ++i) {
    // Runs after the numbers are joined, so gpt-4-5-mini gives GPT, 4.5, Mini and then "GPT-4.5
    // Mini". Words are never empty, which makes the [0] valid.
    if (words[i] == "GPT" && i + 1 < words.size() && isDigit(words[i + 1][0])) {
      merged.push_back("GPT-" + words[i + 1]);
      ++i;
    } else {
      merged.push_back(words[i]);
    }
  }
  if (!date.empty()) merged.push_back(date);
  std::string out;
  for (const std::string& w : merged) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string dialogueModelLabel(std::string_view id, std::string_view display_name) {
  bool cut_id = false, cut_name = false;
  id = modelPrefix(id, &cut_id);
  display_name = modelPrefix(display_name, &cut_name);
  // Both texts now fit the limit, so the inner call takes the normal path. The check avoids a
  // doubled ellipsis when the label already ends in one.
  if (cut_id || cut_name) {
    std::string label = dialogueModelLabel(id, display_name);
    if (!label.ends_with(kEllipsis)) label += kEllipsis;
    return label;
  }
  std::optional<std::string> tag;
  std::string_view after_first = id;
  // The tag is read before the first slash, while readableModelID keeps what follows the last:
  // "api/x/gpt-5" gives "API · GPT-5".
  if (const size_t slash = id.find('/'); slash != std::string_view::npos) {
    tag = accountTag(id.substr(0, slash));
    after_first = id.substr(slash + 1);
  }
  const std::string_view trimmed = TrimSpace(display_name);
  std::string name = trimmed.empty() || trimmed == id || trimmed == after_first ? readableModelID(id)
                                                                                 : std::string(trimmed);
  if (const size_t first = name.find(kTagSeparator); first != std::string::npos) {
    if (auto t = accountTag(std::string_view(name).substr(0, first))) {
      // A tag from the id wins, but the name's own is still removed: id "oauth/m" with name "API ·
      // M" gives "OAuth · M".
      if (!tag) tag = std::move(t);
      name = name.substr(first + kTagSeparator.size());
    } else {
      // With no tag in front, the last part is tried: "M · API" becomes "API · M".
      const size_t last = name.rfind(kTagSeparator);
      if (auto t2 = accountTag(std::string_view(name).substr(last + kTagSeparator.size()))) {
        if (!tag) tag = std::move(t2);
        name = name.substr(0, last);
      }
    }
  }
  if (!tag) return name;
  return *tag + std::string(kTagSeparator) + name;
}

std::string effortLabel(std::string_view effort) {
  const EffortText* e = effortText(effort);
  return e == nullptr ? std::string() : std::string(e->label);
}

std::string effortDescription(std::string_view effort) {
  const EffortText* e = effortText(effort);
  return e == nullptr ? std::string() : std::string(e->description);
}

std::string effortNote(std::string_view model_name, std::string_view effort, std::string_view default_effort) {
  std::vector<std::string> parts;
  if (!effort.empty()) parts.push_back(effortLabel(effort) + ": " + effortDescription(effort));
  // Without a model name the sentence about the default would have no subject, so it is left out.
  if (!default_effort.empty() && !model_name.empty()) {
    parts.push_back("«Как у модели» — для " + std::string(model_name) + " это " +
                    ToLower(effortLabel(default_effort)) + ".");
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace nolt::ui
