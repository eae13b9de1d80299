/*
 * Keeps three function-local statics and hands every caller the same instance.
 */
#include "ui/ui_patterns.h"

namespace nolt::ui {

const TextPatterns& Patterns() {
  // Filled by position: the order must match the fields of TextPatterns, as a swap of two Regex
  // entries still compiles.
  static const TextPatterns patterns{
      Regex(R"(^\d+(\.\d+)*$)"),
      Regex(R"(^\d{8}$)"),
      Regex(R"(^\d{1,2}$)"),
      Regex(R"re(!\[[^\]]*\]\(<?([^)\s>]+)>?(?:\s+"[^"]*")?\))re"),
      Regex(R"(^([ \t]*)(?:((?:>[ \t]?)+)|([-*+])([ \t]+)(\[[ xX]\](?:[ \t]+|$))?|(\d{1,9})([.)])([ \t]+)))"),
      Regex(R"(^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$)"),
      Regex(R"(`([^`]+)`)"),
      Regex(R"(^Голосовое (\d+:\d\d)\.(?:wav|m4a)$)"),
  };
  return patterns;
}

Chan<int>& PluginLogoSlots() {
  static Chan<int> slots(kPluginLogoSlots);
  return slots;
}

const void* PairingClipboardTag() {
  // Static, so that its address, which is the tag, stays the same on every call.
  static const char tag = 0;
  return &tag;
}

}  // namespace nolt::ui
