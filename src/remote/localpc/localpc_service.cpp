#include "remote/localpc/localpc_service.h"

#include <chrono>

#include "base/json/json_writer.h"
#include "platform/file_part.h"
#include "platform/files.h"
#include "platform/os_name.h"
#include "platform/user_home.h"

namespace nolt::localpc {
namespace {

constexpr std::string_view kUnsupportedText = "неподдерживаемая операция локального ПК";
constexpr std::string_view kBadArgvText = "укажите argv команды";
constexpr std::string_view kRelativeCwdText = "cwd должен быть абсолютным путём";
constexpr std::string_view kBadRangeText = "укажите абсолютный путь и положительный диапазон";
constexpr std::string_view kReadTooLargeText = "максимальный размер части файла — 512 КиБ";
constexpr std::string_view kNotRegularText = "доступны только обычные файлы";

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> UnBase64(std::string_view in) {
  if (in.size() % 4 != 0) return Fail("неверный Base64");
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = in[i + k];
      uint32_t d = 0;
      if (c == '=' && k >= 2 && i + 4 == in.size() && (k == 3 || in[i + 3] == '=')) {
        ++pad;
      } else {
        const size_t pos = kBase64Alphabet.find(c);
        if (pos == std::string_view::npos || pad > 0) return Fail("неверный Base64");
        d = static_cast<uint32_t>(pos);
      }
      v = (v << 6) | d;
    }
    out += static_cast<char>((v >> 16) & 0xff);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}

template <class T>
RawJson Encode(const T& v) {
  return RawJson::FromValid(EncodeJson(v));
}

}  // namespace

const JsonFields<ExecParams>& ExecParams::JsonFieldsOf() {
  static const JsonFields<ExecParams> f = JsonFields<ExecParams>()
                                              .Add("argv", &ExecParams::Argv)
                                              .Add("cwd", &ExecParams::Cwd)
                                              .Add("timeoutSeconds", &ExecParams::TimeoutSeconds);
  return f;
}

const JsonFields<ReadParams>& ReadParams::JsonFieldsOf() {
  static const JsonFields<ReadParams> f = JsonFields<ReadParams>()
                                              .Add("path", &ReadParams::Path)
                                              .Add("offset", &ReadParams::Offset)
                                              .Add("limit", &ReadParams::Limit);
  return f;
}

const JsonFields<InfoResult>& InfoResult::JsonFieldsOf() {
  static const JsonFields<InfoResult> f = JsonFields<InfoResult>()
                                              .Add("home", &InfoResult::Home)
                                              .Add("hostname", &InfoResult::Hostname)
                                              .Add("os", &InfoResult::Os)
                                              .Add("user", &InfoResult::User);
  return f;
}

const JsonFields<ExecResult>& ExecResult::JsonFieldsOf() {
  static const JsonFields<ExecResult> f = JsonFields<ExecResult>()
                                              .Add("cancelled", &ExecResult::Cancelled)
                                              .Add("exitCode", &ExecResult::ExitCode)
                                              .Add("stderr", &ExecResult::Stderr)
                                              .Add("stdout", &ExecResult::Stdout)
                                              .Add("timedOut", &ExecResult::TimedOut)
                                              .Add("truncated", &ExecResult::Truncated);
  return f;
}

const JsonFields<ReadResult>& ReadResult::JsonFieldsOf() {
  static const JsonFields<ReadResult> f =
      JsonFields<ReadResult>()
          .Add("bytes", &ReadResult::Bytes)
          .Custom(
              "data",
              [](std::string_view raw, ReadResult& out, const DecodeOptions& options) -> Status {
                std::string text;
                if (auto st = JsonCodec<std::string>::Decode(raw, text, options); !st) return st;
                auto bytes = UnBase64(text);
                if (!bytes) return Fail(bytes.error());
                out.Data = std::move(*bytes);
                return Ok();
              },
              [](JsonWriter& w, const ReadResult& v) { w.String(Base64(v.Data)); })
          .Add("eof", &ReadResult::Eof)
          .Add("offset", &ReadResult::Offset)
          .Add("size", &ReadResult::Size);
  return f;
}

InfoResult Info() {
  InfoResult info;
  info.Os = std::string(platform::OSName());
  info.Hostname = platform::HostName();
  info.User = platform::UserName();
  info.Home = platform::HomeFolder();
  return info;
}

Result<ExecResult> Exec(const Context& ctx, const ExecParams& params, Launcher& launcher) {
  if (params.Argv.empty() || params.Argv.size() > kMaxArgv) return Fail(std::string(kBadArgvText));
  if (!params.Cwd.empty() && !platform::IsAbsolutePath(params.Cwd)) return Fail(std::string(kRelativeCwdText));
  int64_t seconds = params.TimeoutSeconds;
  if (seconds < 1) seconds = kDefaultTimeoutSeconds;
  if (seconds > kMaxTimeoutSeconds) seconds = kMaxTimeoutSeconds;

  auto [cmd_ctx, cancel] = Context::WithTimeout(ctx, std::chrono::seconds(seconds));
  BoundedOutput out;
  BoundedOutput err;
  Result<int> status = launcher.Run(cmd_ctx, Command{params.Argv, params.Cwd}, out, err);
  ExecResult r;
  if (status) {
    r.ExitCode = *status;
  } else if (!cmd_ctx.Done()) {
    cancel();
    return Fail(status.error());
  } else {
    r.ExitCode = -1;
  }
  r.Cancelled = ctx.Done();
  r.TimedOut = !r.Cancelled && cmd_ctx.Done();
  cancel();
  r.Stdout = out.String();
  r.Stderr = err.String();
  r.Truncated = out.Truncated() || err.Truncated();
  return r;
}

Result<ReadResult> Read(const Context& ctx, const ReadParams& params) {
  if (!platform::IsAbsolutePath(params.Path) || params.Offset < 0 || params.Limit < 0) {
    return Fail(std::string(kBadRangeText));
  }
  const int64_t limit = params.Limit == 0 ? kDefaultReadLimit : params.Limit;
  if (limit > kMaxReadLimit) return Fail(std::string(kReadTooLargeText));

  Result<platform::FilePart> part = platform::ReadFilePart(params.Path, params.Offset, limit);
  if (!part) return Fail(part.error());
  if (!part->regular) return Fail(std::string(kNotRegularText));
  if (ctx.Done()) return Fail(ctx.Err());

  ReadResult r;
  r.Bytes = static_cast<int64_t>(part->bytes.size());
  r.Data = std::move(part->bytes);
  r.Offset = params.Offset;
  r.Size = part->size;
  r.Eof = params.Offset >= r.Size || r.Bytes >= r.Size - params.Offset;
  return r;
}

Result<RawJson> Handle(const Context& ctx, std::string_view method, const RawJson& params, Launcher& launcher) {
  if (ctx.Done()) return Fail(ctx.Err());
  if (method == kInfoMethod) return Encode(Info());
  if (method == kExecMethod) {
    ExecParams p;
    if (!DecodeJson(params.bytes(), p, kGoDecode)) return Fail(std::string(kBadArgvText));
    auto r = Exec(ctx, p, launcher);
    if (!r) return Fail(r.error());
    return Encode(*r);
  }
  if (method == kReadMethod) {
    ReadParams p;
    if (!DecodeJson(params.bytes(), p, kGoDecode)) return Fail(std::string(kBadRangeText));
    auto r = Read(ctx, p);
    if (!r) return Fail(r.error());
    return Encode(*r);
  }
  return Fail(std::string(kUnsupportedText));
}

}  // namespace nolt::localpc
