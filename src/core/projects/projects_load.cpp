// Server load: one "nolt/system/load" call per server at a time, asked for
// by the server card's frames; the sample and the answer's latency land in
// the server's Host.
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "core/core.h"
#include "core/projects/projects.h"
#include "remote/rpc/rpc_client.h"

namespace nolt::core {
namespace {

// The interval counts from the start of a call.
constexpr Duration kLoadInterval = std::chrono::seconds(5);
constexpr Duration kLoadTimeout = std::chrono::seconds(8);

// A number member: false when present with another type.
bool number(const Json& v, std::string_view key, std::optional<double>& out) {
  const Json* m = Member(v, key);
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_number()) return false;
  out = m->get<double>();
  return true;
}

// An integer member; a number with a fraction does not decode.
bool integer(const Json& v, std::string_view key, int64_t& out) {
  const Json* m = Member(v, key);
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_number_integer()) return false;
  out = m->get<int64_t>();
  return true;
}

// An unsigned integer member; a negative one does not decode either.
bool count(const Json& v, std::string_view key, std::optional<uint64_t>& out) {
  const Json* m = Member(v, key);
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_number_integer() || (!m->is_number_unsigned() && m->get<int64_t>() < 0)) return false;
  out = m->is_number_unsigned() ? m->get<uint64_t>() : uint64_t(m->get<int64_t>());
  return true;
}

}  // namespace

std::optional<ServerLoad> DecodeServerLoad(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  ServerLoad s;
  std::optional<uint64_t> total;
  if (!integer(v, "cores", s.Cores) || !count(v, "memoryTotal", total) || !count(v, "memoryUsed", s.MemoryUsed)) {
    return std::nullopt;
  }
  s.MemoryTotal = total.value_or(0);
  if (const Json* m = Member(v, "diskName"); m != nullptr && !m->is_null()) {
    if (!m->is_string()) return std::nullopt;
    s.DiskName = m->get<std::string>();
  }
  if (!number(v, "cpuPercent", s.CPUPercent) || !number(v, "diskPercent", s.DiskPercent) ||
      !number(v, "diskReadBytesPerSecond", s.DiskReadBytesPerSecond) ||
      !number(v, "diskWriteBytesPerSecond", s.DiskWriteBytesPerSecond) ||
      !number(v, "diskAwaitMs", s.DiskAwaitMS) || !number(v, "diskQueueDepth", s.DiskQueueDepth)) {
    return std::nullopt;
  }
  return s;
}

void Core::LoadServerLoad(const std::string& server_id) {
  std::shared_ptr<Host> host;
  std::shared_ptr<rpc::Client> c;
  int64_t generation = 0;
  Context call_ctx;
  {
    std::unique_lock lock(Mu);
    auto it = hosts.find(server_id);
    if (it == hosts.end() || stopped || !WindowVisible) return;
    host = it->second;
    const TimePoint now = clock_->Now();
    if (host->Status != HostOnline || !host->client || host->loadBusy || now < host->NextLoadAt) return;
    c = host->client;
    generation = host->Generation;
    host->loadBusy = true;
    host->NextLoadAt = now + std::chrono::duration_cast<TimePoint::duration>(kLoadInterval);
    call_ctx = ctx;
    changedDialogues({}, false);  // the gauges alone
  }
  auto [timed, cancel_call] = Context::WithTimeout(call_ctx, kLoadTimeout);
  const auto start = std::chrono::steady_clock::now();
  auto reply = c->Call(timed, rpc::kPingMethod, RawJson::Of(Json::object()));
  const auto took = std::chrono::steady_clock::now() - start;
  cancel_call();
  std::optional<Json> sample;
  bool answered = static_cast<bool>(reply);
  if (reply) {
    if (auto parsed = ParseJson(reply->bytes()); parsed && DecodeServerLoad(*parsed)) sample = std::move(*parsed);
  } else {
    answered = IsRPCError(reply.error());
  }
  std::unique_lock lock(Mu);
  auto it = hosts.find(server_id);
  if (it == hosts.end() || it->second != host || host->client != c || host->Generation != generation ||
      host->Status != HostOnline) {
    return;
  }
  host->loadBusy = false;
  host->Load.reset();
  host->Latency = answered ? std::chrono::duration_cast<Duration>(took) : Duration{0};
  if (sample) host->Load = std::make_shared<const Json>(std::move(*sample));
  changedDialogues({}, false);  // the gauges alone: the sidebar's list stands
}

}  // namespace nolt::core
