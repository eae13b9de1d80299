// Values of the interface made once at start-up and shared read-only: the
// compiled text patterns, the plugin logo download slots and the pairing
// card's clipboard tag.
#pragma once

#include <memory>

#include "base/chan.h"
#include "base/text/regex.h"

namespace nolt::ui {

struct TextPatterns {
  Regex version;         // digits, optionally groups of a point and digits
  Regex dateStamp;       // exactly eight digits
  Regex shortNumber;     // one or two digits
  Regex markdownImage;   // group 1: the address
  Regex listMarker;      // the marker at the start of a Markdown line (groups 1 to 8)
  Regex tableDelimiter;  // the delimiter line of a Markdown table
  Regex inlineCode;      // group 1: the code between backticks
  Regex voiceFileName;   // group 1: the duration m:ss
};

// The patterns, compiled in this order on first use (App::New asks first).
const TextPatterns& Patterns();

// At most this many plugin logo downloads run at once.
inline constexpr size_t kPluginLogoSlots = 4;
// The slots: a download starts only when it can put an entry in without
// waiting, and takes it out when it ends.
Chan<int>& PluginLogoSlots();

// The tag of the pairing card's clipboard reads.
const void* PairingClipboardTag();

}  // namespace nolt::ui
