// The notifier's texts: what every platform's toasts share, and the Windows
// toast documents and the scripts that raise them.
#include <string>

#include "base/text/utf8.h"
#include "platform/notifications.h"

namespace nolt::notify {

// Decodes one rune at a time and writes exactly one back, so no character is dropped: a refused
// one such as NUL leaves a U+FFFD in its place. That mark takes three bytes, so the result can
// outgrow the reserved size.
std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto [rune, size] = DecodeRune(text);
    text.remove_prefix(size);
    // These are the limits of XML 1.0: below 0x20 only tab, line feed and carriage return may
    // appear, not even as character references, and one other control character would make LoadXml
    // refuse the whole toast.
    const bool allowed = rune == '\t' || rune == '\n' || rune == '\r' ||
                         (rune >= 0x20 && rune != 0xFFFE && rune != 0xFFFF);
    AppendRune(out, allowed ? rune : 0xFFFD);
  }
  return out;
}

// Works on bytes, which is sound in UTF-8 because the bytes of a multi-byte character are never
// ASCII. It escapes in a single pass, so the ampersands it writes are not escaped again: "a & b"
// grows from 5 bytes to 9. It does not clean the text.
std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string EscapeToastText(std::string_view text) {
  const std::string clean = CleanText(text);
  std::string out;
  out.reserve(clean.size());
  for (char c : clean) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // An XML parser turns a literal carriage return into a line feed; written as a reference it
      // survives.
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ToastDocument(ToastKind kind, std::string_view title, std::string_view body) {
  // Urgent and reminder toasts share their scenario, duration and button; only the audio element
  // added below sets them apart.
  const bool reminder = kind == ToastKind::kUrgent || kind == ToastKind::kReminder;
  std::string doc = reminder ? R"(<toast scenario="reminder" duration="long">)" : "<toast>";
  doc += R"(<visual><binding template="ToastGeneric"><text>)";
  doc += EscapeToastText(title);
  doc += "</text><text>";
  doc += EscapeToastText(body);
  doc += "</text></binding></visual>";
  // Plain and reminder toasts get no audio element, which leaves them the system's default sound.
  if (kind == ToastKind::kQuiet) doc += R"(<audio silent="true"/>)";
  if (kind == ToastKind::kUrgent) doc += R"(<audio src="ms-winsoundevent:Notification.Reminder"/>)";
  // Windows ignores the reminder scenario on a toast without a button, so the button depends on
  // the same flag.
  if (reminder) {
    doc += R"(<actions><action activationType="system" arguments="dismiss" content="Закрыть"/></actions>)";
  }
  doc += "</toast>";
  return doc;
}

namespace {

constexpr std::string_view kAppId = R"({1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\WindowsPowerShell\v1.0\powershell.exe)";

// Loading the classes and making the toast of a document; the toast is $t.
std::string toastOf(std::string_view document) {
  std::string quoted;
  for (char c : document) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');  // inside a single-quoted string
  }
  // The first two statements load the Windows Runtime classes that the later ones name, so they
  // must stay in front. Their output goes to $null because ReminderScript's standard output
  // carries its result.
  return "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, "
         "ContentType = WindowsRuntime] > $null; "
         "[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, "
         "ContentType = WindowsRuntime] > $null; "
         "$x = New-Object Windows.Data.Xml.Dom.XmlDocument; "
         "$x.LoadXml('" + quoted + "'); "
         "$t = New-Object Windows.UI.Notifications.ToastNotification $x";
}

// Uses the $t that toastOf's script sets, so it must follow it; being separate, it lets
// ReminderScript subscribe to events in between.
std::string showToast() {
  return "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('" + std::string(kAppId) +
         "').Show($t)";
}

}  // namespace

std::string ToastScript(std::string_view document) { return toastOf(document) + "; " + showToast(); }

// Subscribes before showing the toast, so that a quick click is not missed. Wait-Event names no
// source and returns on whichever of the three events comes first, or with nothing after 86400
// seconds (24 hours). Only a click prints "open"; a dismissal, failure or timeout prints nothing.
std::string ReminderScript(std::string_view document) {
  return toastOf(document) +
         "; Register-ObjectEvent -InputObject $t -EventName Activated -SourceIdentifier noltReminderOpen > $null"
         "; Register-ObjectEvent -InputObject $t -EventName Dismissed -SourceIdentifier noltReminderClose > $null"
         "; Register-ObjectEvent -InputObject $t -EventName Failed -SourceIdentifier noltReminderFailed > $null"
         "; " + showToast() +
         "; $e = Wait-Event -Timeout 86400"
         "; if ($e -and $e.SourceIdentifier -eq 'noltReminderOpen') { Write-Output 'open' }"
         "; Unregister-Event -SourceIdentifier noltReminderOpen"
         "; Unregister-Event -SourceIdentifier noltReminderClose"
         "; Unregister-Event -SourceIdentifier noltReminderFailed";
}

void Notifier::Chime(std::string_view kind) {
  const chime::Kind k = kind == "done" ? chime::kDone : chime::kRequest;
  if (PlayChime) {
    PlayChime(k);
  } else {
    chime::Play(k);
  }
}

}  // namespace nolt::notify
