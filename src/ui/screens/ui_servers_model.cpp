/*
 * Turns core records into the texts and choices of a server card; it draws nothing and keeps no
 * state between calls. ServerStatusLine and ConnectActionFor both read the host's Status, so a
 * card's status text and its button follow the same value, and both accept a null host as
 * disconnected. The remaining functions format single values: a relay address, two kinds of time,
 * and counts.
 */
#include "ui/screens/ui_servers_model.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/local_time.h"

namespace nolt::ui {

std::string_view StepWord(std::string_view step) {
  if (step == "relay") return "Relay";
  if (step == "invite") return "приглашение";
  if (step == "server") return "сервер";
  if (step == "secure") return "TLS 1.3";
  if (step == "confirm") return "подтверждение";
  if (step == "codex") return "Codex";
  return "";
}

StatusLine ServerStatusLine(const core::Host* host, TimePoint now) {
  if (host == nullptr) return {StatusRole::kMuted, "Отключено"};
  switch (host->Status) {
    case core::HostConnecting:
      return {StatusRole::kLink, "Подключение… " + std::string(StepWord(host->Step))};
    case core::HostOnline: {
      std::string text = "В сети";
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(host->Latency).count();
      // Zero latency leaves the bare "В сети". The cast above truncates, so 12.9 ms prints as 12.
      if (host->Latency > Duration::zero()) {
        char buf[48];
        std::snprintf(buf, sizeof buf, " · %d мс", int(ms));
        text += buf;
      }
      return {StatusRole::kGreen, text};
    }
    case core::HostReconnecting: {
      // A retry time already reached shows 0, not a negative count. Otherwise the wait is rounded
      // to the nearest second: 2.6 s prints 3 and 0.4 s prints 0.
      int secs = 0;
      if (host->NextRetry > now) {
        secs = int(std::lround(std::chrono::duration<double>(host->NextRetry - now).count()));
      }
      char buf[128];
      std::snprintf(buf, sizeof buf, "Переподключение через %d с · попытка %d", secs, host->Attempt);
      return {StatusRole::kAmber, buf};
    }
    default:
      return {StatusRole::kMuted, "Отключено"};
  }
}

ConnectAction ConnectActionFor(const core::Server& server, const core::Host* host) {
  // A disabled server falls through to kConnect even when its host entry is still online or
  // retrying.
  if (!server.Disabled && host != nullptr && host->Status != core::HostDisconnected) {
    if (host->Status == core::HostReconnecting) return ConnectAction::kConnectNow;
    if (host->Status == core::HostConnecting || host->Status == core::HostOnline) return ConnectAction::kDisconnect;
  }
  return ConnectAction::kConnect;
}

std::string_view ConnectActionLabel(ConnectAction a) {
  switch (a) {
    case ConnectAction::kConnectNow:
      return "Подключить сейчас";
    case ConnectAction::kDisconnect:
      return "Отключить";
    default:
      return "Подключить";
  }
}

std::string RelayText(std::string_view relay) {
  // The prefix is 8 characters long; text with another scheme is returned unchanged.
  if (relay.starts_with("https://")) relay.remove_prefix(8);
  return std::string(relay);
}

std::string PairedAtText(const core::WallTime& t) {
  // The offset is added first and the sum is then read as UTC, which yields the clock of the zone
  // where the time was recorded. With unix_seconds 0 and offset_seconds 10800 the text is
  // 01.01.1970 03:00, whatever the zone of this PC.
  const std::time_t shifted = std::time_t(t.unix_seconds + t.offset_seconds);
  const std::tm tm = platform::UtcTime(shifted);
  char buf[64];
  // std::tm counts months from 0 and years from 1900, hence the two additions.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min);
  return buf;
}

std::string SyncedAtText(TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  const std::tm tm = platform::LocalTime(secs);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string ProjectsChatsText(size_t projects, size_t chats) {
  return std::to_string(projects) + " · " + std::to_string(chats);
}

std::string ServersSubtitle(size_t online, size_t total) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%zu из %zu в сети · TLS 1.3 через Relay · соединения независимы", online, total);
  return buf;
}

}  // namespace nolt::ui
