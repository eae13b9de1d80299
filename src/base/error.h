// Error values: every operation returns std::expected<T, Error>.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace nolt {

enum class ErrorKind {
  kOther,      // any failure without a more specific kind
  kCanceled,   // the Context was cancelled
  kDeadline,   // the Context's deadline or a call's time-out passed
  kRpc,        // the peer answered with an error member (code, message, data)
  kTransport,  // the connection failed or closed
};

// The error member of a peer's reply.
struct RpcErrorInfo {
  int64_t code = 0;
  std::string message;
  std::string data;  // raw JSON text of "data", empty when absent
};

// A user-facing error: a Russian text, an optional wrapped cause shown after
// ": ", and a kind. Wrapping keeps the cause reachable for kind questions.
class Error {
 public:
  Error() = default;

  static Error New(std::string text);
  static Error Canceled();
  static Error Deadline();
  static Error Transport(std::string text);
  static Error Rpc(int64_t code, std::string message, std::string data = {});
  // text + ": " + cause.Message(); the kind is the cause's.
  static Error Wrap(std::string text, const Error& cause);
  // Only text, with the cause's kind and peer error (for kind questions).
  static Error Instead(std::string text, const Error& cause);

  ErrorKind kind() const { return kind_; }
  // The full text: own text, then each cause after ": ".
  std::string Message() const;
  // Only this level's text.
  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any wrapped cause has the kind.
  bool Is(ErrorKind kind) const;
  // The innermost peer error in the chain, or nullptr.
  const RpcErrorInfo* rpc() const;

 private:
  ErrorKind kind_ = ErrorKind::kOther;
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const RpcErrorInfo> rpc_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error::New(std::move(text))); }
inline Status Ok() { return {}; }

// Whether the error is a peer's error reply.
bool IsRPCError(const Error& e);
// Whether the error is a peer's error reply saying the server lacks the
// method or variant: code -32601, or the reply's message containing "unknown
// variant", "method not found", "unsupported", "not supported", "not
// implemented" or "-32601" (letter case ignored). Local failures never are.
bool IsUnsupported(const Error& e);
// Whether the error is a peer's answer that the method does not exist: code
// -32601, or Codex's -32600 "unknown variant" (a refusal's own wording does
// not count).
bool IsUnknownMethod(const Error& e);
// A peer's bare error reply behind a Russian lead saying what failed (lead,
// ": ", the reply's text); any other error, already worded, as it is.
Error LeadReply(std::string lead, const Error& e);

}  // namespace nolt
