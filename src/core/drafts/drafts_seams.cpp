#include "core/drafts/drafts_seams.h"

namespace nolt::core {
namespace {

constexpr std::string_view kNotBuilt = "не реализовано";

// Stands in for the core's turn send until it is wired in (Core::SetTurnSender).
class NeutralTurns : public TurnSender {
 public:
  Status sendInputIdentityWithIntent(const std::string&, std::vector<Json>, const std::string&, Duration,
                                     const std::string&, const std::string&, const std::function<Status()>&) override {
    // Returns without running the intent, so sendDraftSnapshot finishes the draft as not sent, not
    // as uncertain.
    return Fail(std::string(kNotBuilt));
  }
  Status sendWithImagesAsText(const std::string&, const std::string&, const std::vector<std::string>&,
                              const std::string&, const std::string&) override {
    return Fail(std::string(kNotBuilt));
  }
  // With this answer an uncertain draft stays uncertain.
  bool delivered(const std::string&, const std::string&) override { return false; }
};

}  // namespace

std::shared_ptr<TurnSender> NeutralTurnSender() { return std::make_shared<NeutralTurns>(); }

}  // namespace nolt::core
