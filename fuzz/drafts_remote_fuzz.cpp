// Fuzz target for the strict decoder of the agent's draft list.
//
// Input: the result text of "nolt/drafts/list". A list that is accepted must
// hold only drafts that pass every check, within the count and size limits;
// one that is refused (by the decoder's text or "invalid draft response") must
// leave the record as it was. The local copies of accepted drafts are made too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/drafts/drafts_remote.h"

namespace nolt::core {
namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "drafts fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void Run(std::string_view input) {
  draftListResult list;
  list.Revision = -7;
  Status st = list.UnmarshalJSON(input);
  if (!st) {
    if (st.error().Message().empty()) Die("a refusal without a text");
    if (list.Revision != -7 || !list.Drafts.empty()) Die("a refused list changed the record");
    return;
  }
  if (list.Drafts.size() > kMaxRemoteDrafts) Die("too many drafts");
  for (const remoteDraft& d : list.Drafts) {
    if (!validRemoteDraft(d.ThreadID, d.ID, d.Text, d.Files, d.Revision, d.Updated)) Die("invalid draft", d.ID);
    if (d.Text.size() > kMaxDraftTextBytes) Die("draft text too long", d.ID);
    if (!validThreadID(d.ThreadID) || !validDraftID(d.ID)) Die("identifiers", d.ID);
    for (const remoteDraftFile& f : d.Files) {
      if (!validDraftID(f.ID) || !validMediaType(f.Mime)) Die("file", f.ID);
    }
    Draft first = d.localCopy(nullptr);
    (void)d.localCopy(&first);
  }
  // The media type check on its own, over any text.
  (void)validMediaType(input.substr(0, 4096));
}

}  // namespace
}  // namespace nolt::core

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nolt::core::Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
