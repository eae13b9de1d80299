#include "remote/executor/executor_checks.h"

#include <array>
#include <cassert>

#include <openssl/evp.h>

#include "base/json/json_strict.h"
#include "base/text/strings.h"
#include "base/text/utf8.h"
#include "remote/executor/executor_tags.h"

namespace nolt::executor {
namespace {

Status Code(std::string_view code) { return Fail(Error::New(std::string(code))); }

std::string TaggedHash(std::string_view tag, std::string_view canonical) {
  std::string input;
  input.reserve(tag.size() + canonical.size());
  input.append(tag).append(canonical);
  return Sha256Hex(input);
}

bool InRange(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// The eleven keys a privileged "key" action may press.
constexpr std::array<std::string_view, 11> kPrivilegedKeys = {
    "up", "down", "left", "right", "home", "end", "pageup", "pagedown", "tab", "enter", "escape",
};

bool IsPrivilegedKey(std::string_view key) {
  for (std::string_view k : kPrivilegedKeys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace

bool IsToken(std::string_view s) {
  if (s.empty() || s.size() > kMaxTokenBytes) return false;
  return s.find_first_of(std::string_view("\0\r\n\t ", 5)) == std::string_view::npos;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  [[maybe_unused]] int ok = EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  assert(ok == 1 && size == 32 && "SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::string ActionHash(const Operation& op) { return Sha256Hex(CanonicalJson(op)); }

std::string PrivilegedActionHash(const PrivilegedAction& action) {
  return TaggedHash(kPrivilegedActionTag, CanonicalJson(action));
}

std::string PrivilegedApprovalHash(const PrivilegedCapability& capability, const PrivilegedAction& action) {
  PrivilegedCapability unsigned_capability = capability;
  unsigned_capability.Signature.clear();
  JsonWriter w(WriteOptions{.escape_invalid_utf8 = false});
  w.BeginObject();
  w.Key("capability");
  JsonCodec<PrivilegedCapability>::Write(w, unsigned_capability);
  w.Key("action");
  JsonCodec<PrivilegedAction>::Write(w, action);
  w.EndObject();
  return TaggedHash(kPrivilegedApprovalTag, w.str());
}

std::string SystemPowerShellHash(const SystemPowerShellRequest& request) {
  return TaggedHash(kSystemPowerShellTag, CanonicalJson(request));
}

Status PrivilegedTarget::Validate() const {
  if ((Domain != "elevated-ui" && Domain != "secure-desktop") || !IsToken(SessionID) || !IsToken(DesktopID)) {
    return Code(kInvalidPrivilegedTarget);
  }
  return Ok();
}

Status PrivilegedAction::Validate() const {
  if (!IsToken(FrameID) || !IsToken(GeometryID) || !IsToken(WindowID)) return Code(kInvalidPrivilegedActionBinding);
  if (Kind == "key") {
    if (X != 0 || Y != 0 || !Button.empty()) return Code(kUnexpectedPrivilegedParameters);
    if (!IsPrivilegedKey(Key)) return Code(kPrivilegedKeyNotAllowed);
    return Ok();
  }
  if (Kind == "click") {
    if (!InRange(X, 0, kMaxPrivilegedCoordinate) || !InRange(Y, 0, kMaxPrivilegedCoordinate) ||
        (Button != "left" && Button != "right") || !Key.empty()) {
      return Code(kInvalidPrivilegedClick);
    }
    return Ok();
  }
  if (Kind == "resume" || Kind == "screen" || Kind == "windows") {
    if (X != 0 || Y != 0 || !Button.empty() || !Key.empty()) return Code(kUnexpectedPrivilegedParameters);
    return Ok();
  }
  return Code(kPrivilegedActionNotAllowed);
}

Status SystemPowerShellRequest::Validate() const {
  if (Script.empty() || Script.size() > kMaxSystemPowerShellScriptBytes || !ValidUtf8(Script) ||
      Script.find('\0') != std::string::npos || !InRange(TimeoutSeconds, 1, kMaxSystemPowerShellTimeoutSeconds)) {
    return Code(kInvalidSystemPowerShellRequest);
  }
  return Ok();
}

Result<SystemPowerShellRequest> SystemPowerShellOperation(const Operation& op) {
  Operation canonical;
  canonical.Kind = std::string(kKindSystemPowerShell);
  canonical.Text = op.Text;
  canonical.TimeoutSeconds = op.TimeoutSeconds;
  SystemPowerShellRequest request{.Script = op.Text, .TimeoutSeconds = op.TimeoutSeconds};
  if (op.Kind != kKindSystemPowerShell || ActionHash(op) != ActionHash(canonical) || !request.Validate()) {
    return Fail(Error::New(std::string(kInvalidSystemPowerShellOperation)));
  }
  return request;
}

Status ValidateName(std::string_view name) {
  if (TrimSpace(name) != name) return Code(kInvalidExecutorName);
  size_t runes = RuneCount(name);
  if (runes < 1 || runes > kMaxExecutorNameRunes) return Code(kInvalidExecutorName);
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return Code(kInvalidExecutorName);
  }
  return Ok();
}

Result<Operation> ApplyRunParameters(const Operation& op, const RunParameters& params) {
  Operation out = op;
  for (const auto& [name, raw] : params) {
    if (name == kParamTimeoutSeconds) {
      int64_t seconds = 0;
      if (!DecodeJson(raw.bytes(), seconds, kGoDecode) || !InRange(seconds, 1, kMaxScenarioTimeoutSeconds)) {
        return Fail(Error::New(std::string(kInvalidScenarioTimeout)));
      }
      out.TimeoutSeconds = seconds;
    } else if (name == kParamResource) {
      std::string resource;
      if (op.Kind != kKindNetwork || !DecodeJson(raw.bytes(), resource, kGoDecode) || resource.empty() ||
          resource.size() > kMaxScenarioResourceBytes ||
          resource.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return Fail(Error::New(std::string(kInvalidScenarioResource)));
      }
      out.Resource = std::move(resource);
    } else {
      return Fail(Error::New(std::string(kUnknownScenarioParameter)));
    }
  }
  return out;
}

}  // namespace nolt::executor
