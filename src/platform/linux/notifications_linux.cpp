// Toasts as freedesktop notifications (org.freedesktop.Notifications) over
// sd-bus. Each toast opens its own bus connection: calls share nothing.
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/linux/bus_linux.h"
#include "platform/notifications.h"

namespace nolt::notify {
namespace {

using platform::BusError;
using platform::BusMessagePtr;
using platform::BusPtr;
using platform::BusSlotPtr;

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// How long a reminder waits for the user before giving up.
constexpr auto kReminderWait = std::chrono::seconds(86400);

constexpr uint8_t kUrgencyNormal = 1;
constexpr uint8_t kUrgencyCritical = 2;
// -1 leaves the time on screen to the server; 0 asks that the toast stay until it is closed.
constexpr int32_t kExpireDefault = -1;
constexpr int32_t kExpireNever = 0;

constexpr const char* kDefaultAction = "default";  // the toast itself was clicked
constexpr const char* kDismissAction = "dismiss";
constexpr const char* kDismissLabel = "Закрыть";
constexpr const char* kOpenLabel = "Открыть";
constexpr const char* kReminderSound = "alarm-clock-elapsed";

// What the toast asks of the server.
struct Hint {
  const char* key;
  // Also picks which of the three value fields below is sent; the other two are ignored.
  char type;  // 'y', 'b' or 's'
  uint8_t byte = 0;
  // An int and not a bool, because sd-bus reads a 'b' argument as an int.
  int boolean = 0;
  const char* text = nullptr;
};

struct Toast {
  std::vector<const char*> actions;  // key, label, key, label...
  std::vector<Hint> hints;
  int32_t expire = kExpireDefault;
};

// Maps a kind to its hints, buttons and expiry. Hints are filled by position, so
// {"suppress-sound", 'b', 0, 1} skips byte with 0 and sets boolean to 1.
Toast toastOf(ToastKind kind) {
  Toast t;
  switch (kind) {
    case ToastKind::kPlain:
      t.hints.push_back({"urgency", 'y', kUrgencyNormal});
      break;
    case ToastKind::kQuiet:
      t.hints.push_back({"urgency", 'y', kUrgencyNormal});
      t.hints.push_back({"suppress-sound", 'b', 0, 1});
      break;
    case ToastKind::kUrgent:
      t.hints.push_back({"urgency", 'y', kUrgencyCritical});
      t.hints.push_back({"sound-name", 's', 0, 0, kReminderSound});
      t.actions = {kDismissAction, kDismissLabel};
      t.expire = kExpireNever;
      break;
    case ToastKind::kReminder:
      t.hints.push_back({"urgency", 'y', kUrgencyCritical});
      // The default action makes a click on the toast itself come back as ActionInvoked, which is
      // what onSignal counts as a click.
      t.actions = {kDefaultAction, kOpenLabel, kDismissAction, kDismissLabel};
      t.expire = kExpireNever;
      break;
  }
  return t;
}

// Writes the a{sv} array: each hint is a dictionary entry holding its key and a variant. For
// urgency that is the string "urgency", then a variant of signature "y" with the byte. After the
// first failure nothing more is appended, and the negative code is returned.
int appendHints(sd_bus_message* m, const std::vector<Hint>& hints) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const Hint& h : hints) {
    if (r < 0) return r;
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", h.key);
    const char contents[2] = {h.type, 0};
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', contents);
    if (r >= 0) {
      if (h.type == 'y') r = sd_bus_message_append(m, "y", h.byte);
      if (h.type == 'b') r = sd_bus_message_append(m, "b", h.boolean);
      if (h.type == 's') r = sd_bus_message_append(m, "s", h.text);
    }
    // Containers close from the inside out: first the variant, then the entry.
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// The reminder's wait: the first signal about our notification from the
// server that showed it.
struct ReminderWait {
  std::string owner;  // unique bus name of the server
  uint32_t id = 0;    // 0 until the server answered Notify (ids start at 1)
  bool done = false;
  bool clicked = false;
};

int onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* w = static_cast<ReminderWait*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  // Skips signals that come after the outcome is settled, before the id is known, or from a sender
  // other than the server that answered.
  if (w->done || w->id == 0 || !sender || w->owner != sender) return 0;
  if (sd_bus_message_is_signal(m, kInterface, "ActionInvoked")) {
    uint32_t id = 0;
    const char* key = nullptr;
    // The server also signals about other toasts, so a different id is passed over.
    if (sd_bus_message_read(m, "us", &id, &key) < 0 || id != w->id) return 0;
    w->done = true;
    // Any other action, such as the dismiss button, ends the wait without a click.
    w->clicked = key && std::strcmp(key, kDefaultAction) == 0;
  } else if (sd_bus_message_is_signal(m, kInterface, "NotificationClosed")) {
    uint32_t id = 0;
    uint32_t reason = 0;
    if (sd_bus_message_read(m, "uu", &id, &reason) < 0 || id != w->id) return 0;
    // Closing ends the wait with clicked still false. If a click came first, done is already set
    // and this signal is dropped above.
    w->done = true;
  }
  return 0;
}

// Shows one toast; for a reminder, waits for the user and reports a click.
// Returns whether the toast was clicked; every failure gives false.
bool show(const std::string& address, const std::string& app_name, ToastKind kind,
          std::string_view title, std::string_view body) {
  BusPtr bus = platform::OpenBus(address);
  if (!bus) return false;

  // The capabilities say whether bodies are read as markup; the reply names
  // the server, whose signals alone are trusted.
  BusError err;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus.get(), kService, kPath, kInterface, "GetCapabilities", &err.e, &raw,
                         "") < 0) {
    return false;
  }
  BusMessagePtr caps(raw);
  bool markup = false;
  if (sd_bus_message_enter_container(caps.get(), 'a', "s") >= 0) {
    const char* cap = nullptr;
    while (sd_bus_message_read(caps.get(), "s", &cap) > 0) {
      if (std::strcmp(cap, "body-markup") == 0) markup = true;
    }
  }
  // The sender of a reply is the server's unique bus name. Notify is later sent to that name, so
  // the server that shows the toast is the one whose capabilities were read.
  const char* owner = sd_bus_message_get_sender(caps.get());
  if (!owner) return false;

  ReminderWait wait;
  wait.owner = owner;
  // Declared after wait, so it is destroyed first, while the object its callback points to still
  // exists.
  BusSlotPtr match;
  // The match is set up before Notify is sent; added later, it could miss a quick click.
  if (kind == ToastKind::kReminder) {
    const std::string rule = "type='signal',sender='" + wait.owner + "',path='" + kPath +
                             "',interface='" + kInterface + "'";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match(bus.get(), &slot, rule.c_str(), onSignal, &wait) < 0) return false;
    match.reset(slot);
  }

  const std::string summary = CleanText(title);
  std::string text = CleanText(body);
  // Escaping is only for servers that read markup; others would show the escapes as plain
  // characters.
  if (markup) text = EscapeMarkup(text);
  const Toast toast = toastOf(kind);

  sd_bus_message* call_raw = nullptr;
  if (sd_bus_message_new_method_call(bus.get(), &call_raw, wait.owner.c_str(), kPath, kInterface,
                                     "Notify") < 0) {
    return false;
  }
  BusMessagePtr call(call_raw);
  // The arguments must follow the Notify signature susssasa{sv}i. The 0 is the id of a toast to
  // replace, so a new one is shown.
  int r = sd_bus_message_append(call.get(), "susss", app_name.c_str(), 0u, "", summary.c_str(),
                                text.c_str());
  if (r >= 0) r = sd_bus_message_open_container(call.get(), 'a', "s");
  // With no actions the loop adds nothing, but the empty array is still sent because the signature
  // needs it.
  for (const char* a : toast.actions) {
    if (r >= 0) r = sd_bus_message_append(call.get(), "s", a);
  }
  if (r >= 0) r = sd_bus_message_close_container(call.get());
  if (r >= 0) r = appendHints(call.get(), toast.hints);
  if (r >= 0) r = sd_bus_message_append(call.get(), "i", toast.expire);
  if (r < 0) return false;

  sd_bus_message* reply_raw = nullptr;
  if (sd_bus_call(bus.get(), call.get(), 0, &err.e, &reply_raw) < 0) return false;
  BusMessagePtr reply(reply_raw);
  uint32_t id = 0;
  if (sd_bus_message_read(reply.get(), "u", &id) < 0 || id == 0) return false;
  // The other kinds do not wait for the user, so they report no click even when shown.
  if (kind != ToastKind::kReminder) return false;

  // Signals that arrived during the call are queued by sd-bus and dispatched only by
  // sd_bus_process below, so onSignal sees them with the id already set.
  wait.id = id;
  const auto deadline = std::chrono::steady_clock::now() + kReminderWait;
  while (!wait.done) {
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) return false;
    // A positive result means something was handled and more may be queued, so the queue is
    // emptied before sleeping.
    if (r > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    // Sleeps at most for the time left, at first nearly 86,400,000,000 microseconds. A timeout is
    // not an error here: the loop goes round and the deadline check ends it.
    if (sd_bus_wait(bus.get(), static_cast<uint64_t>(usec)) < 0) return false;
  }
  return wait.clicked;
}

}  // namespace

// The result is dropped, so a toast that could not be shown goes unreported.
void Notifier::Notify(std::string_view title, std::string_view body) {
  show(BusAddress, AppName, ToastKind::kPlain, title, body);
}

void Notifier::NotifyQuiet(std::string_view title, std::string_view body) {
  show(BusAddress, AppName, ToastKind::kQuiet, title, body);
}

void Notifier::NotifyUrgent(std::string_view title, std::string_view body) {
  show(BusAddress, AppName, ToastKind::kUrgent, title, body);
}

// Blocks the calling thread until the user acts, the toast closes, the wait runs out or something
// fails, which can take a day. on_click then runs on that same thread, after show has returned; an
// empty on_click is skipped.
void Notifier::NotifyReminder(std::string_view title, std::string_view body,
                              std::function<void()> on_click) {
  if (show(BusAddress, AppName, ToastKind::kReminder, title, body) && on_click) on_click();
}

}  // namespace nolt::notify
