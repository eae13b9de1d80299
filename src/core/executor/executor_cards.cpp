#include "core/executor/executor_cards.h"

#include <chrono>
#include <cstdio>

#include "base/text/utf8.h"
#include "core/executor/executor.h"
#include "remote/cloud/cloud_encoding.h"

namespace nolt::core {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string token(std::string_view raw, bool full) {
  const ShownResult r = ShownText(raw, full);
  const std::string_view quoteChars = full ? " \t\n\r\"'" : " \"'";
  if (raw.empty() || r.changed || r.text.find_first_of(quoteChars) != std::string::npos) return quoted(r.text);
  return r.text;
}

std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

}  // namespace

std::string execProgramName(std::string_view path) {
  const size_t at = path.find_last_of("/\\");
  if (at == std::string_view::npos || at + 1 == path.size()) return std::string(path);
  return std::string(path.substr(at + 1));
}

std::vector<std::string> execCommandTokens(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  out.reserve(argv.size());
  for (size_t i = 0; i < argv.size(); ++i) out.push_back(token(i == 0 ? execProgramName(argv[i]) : argv[i], false));
  return out;
}

std::string execCommandLine(const std::vector<std::string>& argv) { return joined(execCommandTokens(argv)); }

std::string execFullCommandLine(const std::vector<std::string>& argv) {
  std::vector<std::string> tokens;
  for (const std::string& a : argv) tokens.push_back(token(a, true));
  return joined(tokens);
}

bool execHidden(const executor::Operation& op) {
  const bool script = op.Kind == executor::kKindSystemPowerShell;
  if (script && ShownText(op.Text, true).changed) return true;
  for (const std::string* s : {&op.Cwd, &op.Path, &op.Resource, script ? nullptr : &op.Text, &op.Key, &op.Button}) {
    if (s != nullptr && ShownText(*s, false).changed) return true;
  }
  for (const std::string& a : op.Argv) {
    if (ShownText(a, false).changed) return true;
  }
  if (op.Kind == executor::kKindWrite) {
    const WritePreview p = execWritePreview(op);
    return !p.binary && ShownText(p.text, true).changed;
  }
  return false;
}

WritePreview execWritePreview(const executor::Operation& op) {
  auto bytes = cloud::Base64Decode(op.Data, cloud::Base64Form::kStd);
  if (!bytes) return WritePreview{static_cast<int64_t>(op.Data.size()), 0, {}, true};
  if (!ValidUtf8(*bytes) || bytes->find('\0') != std::string::npos) {
    return WritePreview{static_cast<int64_t>(bytes->size()), 0, {}, true};
  }
  WritePreview p;
  p.size = static_cast<int64_t>(bytes->size());
  for (char c : *bytes) p.lines += c == '\n';
  if (!bytes->empty() && bytes->back() != '\n') p.lines += 1;
  p.text = std::move(*bytes);
  return p;
}

FirstLines execFirstLines(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      at = std::string_view::npos;
      break;
    }
    at = lf + 1;
  }
  if (at != std::string_view::npos) return FirstLines{std::string(text.substr(0, at)) + "…", true};
  if (text.size() > kFirstLinesBytes) return FirstLines{std::string(CutAtCharacter(text, kFirstLinesBytes)) + "…", true};
  return FirstLines{std::string(text), false};
}

std::string execCountdown(Duration remaining) {
  long long s = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
  if (s < 0) s = 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "Осталось %lld:%02lld", s / 60, s % 60);
  return buf;
}

std::string execRuleHintText(const std::optional<executor::ExecRuleDifference>& d) {
  if (!d) return {};
  auto shown = [](const std::string& s) { return "«" + Shown(s, false) + "»"; };
  if (d->Field.empty()) {
    return d->State == "paused"
               ? "Есть приостановленное постоянное разрешение для этой команды — нужно подтверждение."
               : "";
  }
  if (d->Field == "cwd") {
    auto folder = [&](const std::string& s) { return s.empty() ? std::string("«по умолчанию исполнителя»") : shown(s); };
    return "Отличается от постоянного разрешения: папка " + folder(d->Actual) + " вместо " + folder(d->Expected) +
           ". Нужно подтверждение.";
  }
  if (d->Field == "argument") {
    return "Отличается от постоянного разрешения: " + std::string(d->Index == 0 ? "программа" : "аргумент") + " " +
           shown(d->Actual) + " вместо " + shown(d->Expected) + ". Нужно подтверждение.";
  }
  if (d->Field == "arguments") return "Отличается от постоянного разрешения: другие аргументы. Нужно подтверждение.";
  return "Отличается от постоянного разрешения. Нужно подтверждение.";
}

std::string execInputText(const executor::Operation& op) {
  if (op.Kind == executor::kKindKey) return "Нажать клавишу " + Shown(op.Key, false) + " · в активном окне";
  if (op.Kind == executor::kKindType) return "Набрать текст: «" + Shown(op.Text, false) + "» · в активное окно";
  if (op.Kind != executor::kKindClick) return {};
  std::string button;
  if (op.Button.empty() || op.Button == "left") {
    button = "левой кнопкой";
  } else if (op.Button == "right") {
    button = "правой кнопкой";
  } else if (op.Button == "middle") {
    button = "средней кнопкой";
  } else {
    button = "кнопкой «" + Shown(op.Button, false) + "»";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, " мыши · x %lld, y %lld · в активном окне", static_cast<long long>(op.X),
                static_cast<long long>(op.Y));
  return "Щелчок " + button + buf;
}

}  // namespace nolt::core
