/*
 * Hands over from a running instance in two requests, state first and quit second. The state
 * answer is checked before the quit is sent, so an instance that gives an unusable answer is not
 * told to quit.
 */
#include "app/app_update.h"

#include "base/json/json.h"
#include "base/json/json_writer.h"
#include "platform/single_instance.h"

namespace nolt::app {

std::optional<UpdateState> DecodeUpdateState(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  UpdateState out;
  // Absent and null members leave the value as it is.
  for (auto [name, flag] : {std::pair{"running", &out.running}, std::pair{"visible", &out.visible}}) {
    const Json* v = MemberFold(*parsed, name);
    if (v == nullptr || v->is_null()) continue;
    if (!v->is_boolean()) return std::nullopt;
    *flag = v->get<bool>();
  }
  if (const Json* v = MemberFold(*parsed, "pid"); v != nullptr && !v->is_null()) {
    // A fraction or a string refuses the whole record, not just this member.
    if (!v->is_number_integer()) return std::nullopt;
    out.pid = v->get<int64_t>();
  }
  return out;
}

std::string EncodeUpdateState(const UpdateState& state) {
  Json j = Json::object();
  j["running"] = state.running;
  j["visible"] = state.visible;
  j["pid"] = state.pid;
  return WriteJson(j);
}

Result<std::string> PrepareUpdate(const std::string& data_dir) {
  const single::Answer state = single::Request(data_dir, "update-state");
  if (!state.status) return Fail(Error::Wrap("состояние обновления", state.status.error()));
  const auto decoded = DecodeUpdateState(state.text);
  // An answer of "{}" decodes with the defaults, running false and pid 0, and is turned away here.
  if (!decoded || !decoded->running || decoded->pid < 1) {
    return Fail(Error::New("версия не поддерживает протокол обновления"));
  }
  const single::Answer quit = single::Request(data_dir, "quit-for-update");
  if (!quit.status || quit.text != "ok") return Fail(Error::New("не удалось закрыть текущую версию"));
  // The line describes the instance as it was before the quit request, so running is true in it.
  return EncodeUpdateState(*decoded);
}

}  // namespace nolt::app
