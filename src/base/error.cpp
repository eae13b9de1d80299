#include "base/error.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace nolt {

namespace {
constexpr std::string_view kCanceledText = "операция отменена";
constexpr std::string_view kDeadlineText = "время ожидания истекло";
constexpr int64_t kMethodNotFound = -32601;

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}
}  // namespace

Error Error::New(std::string text) {
  Error e;
  e.text_ = std::move(text);
  return e;
}

Error Error::Canceled() {
  Error e = New(std::string(kCanceledText));
  e.kind_ = ErrorKind::kCanceled;
  return e;
}

Error Error::Deadline() {
  Error e = New(std::string(kDeadlineText));
  e.kind_ = ErrorKind::kDeadline;
  return e;
}

Error Error::Transport(std::string text) {
  Error e = New(std::move(text));
  e.kind_ = ErrorKind::kTransport;
  return e;
}

Error Error::Rpc(int64_t code, std::string message, std::string data) {
  Error e = New(message);
  e.kind_ = ErrorKind::kRpc;
  e.rpc_ = std::make_shared<RpcErrorInfo>(RpcErrorInfo{code, std::move(message), std::move(data)});
  return e;
}

Error Error::Wrap(std::string text, const Error& cause) {
  Error e = New(std::move(text));
  e.kind_ = cause.kind_;
  e.cause_ = std::make_shared<Error>(cause);
  return e;
}

Error Error::Instead(std::string text, const Error& cause) {
  Error e = New(std::move(text));
  e.kind_ = cause.kind_;
  if (const RpcErrorInfo* r = cause.rpc()) e.rpc_ = std::make_shared<RpcErrorInfo>(*r);
  return e;
}

std::string Error::Message() const {
  std::string out = text_;
  for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
    if (out.empty()) {
      out = c->text_;
    } else if (!c->text_.empty()) {
      out += ": ";
      out += c->text_;
    }
  }
  return out;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

const RpcErrorInfo* Error::rpc() const {
  const RpcErrorInfo* found = nullptr;
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->rpc_) found = e->rpc_.get();
  }
  return found;
}

bool IsRPCError(const Error& e) { return e.rpc() != nullptr; }

Error LeadReply(std::string lead, const Error& e) {
  const RpcErrorInfo* r = e.rpc();
  if (r == nullptr || e.cause() != nullptr || e.text() != r->message) return e;
  return Error::Wrap(std::move(lead), e);
}

bool IsUnsupported(const Error& e) {
  static constexpr std::array<std::string_view, 6> kNeedles = {
      "unknown variant", "method not found", "unsupported", "not supported", "not implemented", "-32601"};
  const RpcErrorInfo* r = e.rpc();
  if (r == nullptr) return false;
  if (r->code == kMethodNotFound) return true;
  const std::string lowered = AsciiLower(r->message);
  return std::any_of(kNeedles.begin(), kNeedles.end(),
                     [&](std::string_view n) { return lowered.find(n) != std::string::npos; });
}

bool IsUnknownMethod(const Error& e) {
  const RpcErrorInfo* r = e.rpc();
  if (r == nullptr) return false;
  return r->code == kMethodNotFound ||
         (r->code == -32600 && AsciiLower(r->message).find("unknown variant") != std::string::npos);
}

}  // namespace nolt
