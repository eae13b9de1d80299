/*
 * The pairing card's decisions as functions without state or locks: the caller passes the step,
 * the busy flag and the texts, and gets back a mark, a text or a verdict.
 */
#include "ui/screens/ui_pairing_model.h"

#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "remote/cloud/cloud_invitation.h"

namespace nolt::ui {

std::optional<size_t> PairStepIndex(std::string_view step) {
  if (step.empty()) return std::nullopt;
  for (size_t i = 0; i < kPairSteps.size(); ++i) {
    if (kPairSteps[i].id == step) return i;
  }
  return std::nullopt;
}

StepMark PairStepMark(size_t row, std::string_view step, bool busy, bool has_error) {
  const std::optional<size_t> current = PairStepIndex(step);
  // An empty or unlisted step makes every row wait. With "server" (row 2) rows 0 and 1 are done
  // and rows 3 to 5 wait.
  if (!current || row > *current) return StepMark::kWaiting;
  if (row < *current) return StepMark::kDone;
  if (busy) return StepMark::kActive;
  return has_error ? StepMark::kFailed : StepMark::kDone;
}

std::optional<std::string> PairClipboardText(const ClipboardData& data) {
  if (data.type != kTypeText || !data.ok) return std::nullopt;
  std::string_view raw(data.data);
  // Cut before trimming, so leading blanks count towards the limit.
  if (raw.size() > kPairClipboardMax) raw = raw.substr(0, kPairClipboardMax);
  const std::string_view trimmed = TrimSpace(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

PairStart PairCheck(std::string_view link, std::string_view name, bool busy) {
  PairStart out;
  if (busy) return out;
  out.link = std::string(TrimSpace(link));
  out.name = std::string(TrimSpace(name));
  // Parsed only to validate; the task receives the trimmed text itself.
  auto parsed = cloud::ParseInvitation(out.link);
  if (!parsed) {
    out.err = parsed.error().Message();
    return out;
  }
  out.start = true;
  return out;
}

}  // namespace nolt::ui
