// Fuzz target for the JSON scanner, the raw splitters and the message splitter.
//
// Input: the text itself. The parser and the checker agree on what is JSON
// (but for numbers beyond the double range, which only the parser refuses); a
// parsed value writes to text that parses to the same written text, its copy
// is equal to it and DumpJson writes the library's own text; an object's
// members are its distinct names in the order they first appear, as the raw
// splitter sees them, and the counted walk gives each array member the
// elements the splitter finds; a message that decodes carries checked values,
// and the one-pass message read takes or refuses what the whole text checked
// first and then decoded does, with the same error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/json/json.h"
#include "base/json/json_checked.h"
#include "base/json/json_strict.h"
#include "base/json/json_writer.h"
#include "base/json/raw_json.h"
#include "fuzz_common.h"
#include "remote/rpc/rpc_message.h"

namespace nolt {
namespace {

[[noreturn]] void Die(const char* what, std::string_view detail = {}) { fuzz::Die("json", what, detail); }

bool OutOfRange(const Error& e) { return e.Message().find("число вне допустимого диапазона") != std::string::npos; }

// A raw member is one value by the grammar; it parses unless a number in it is
// beyond the double range.
void CheckRaw(const RawJson& raw, const char* what) {
  if (raw.empty()) return;
  if (!ValidateJson(raw.bytes())) Die(what, raw.bytes());
  if (auto v = raw.Parse(); !v && !OutOfRange(v.error())) Die(what, raw.bytes());
}

}  // namespace
}  // namespace nolt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolt;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto v = ParseJson(text);
  // The checker reads the grammar only, as Go's json.Valid: a number beyond the
  // double range passes it and only the parser refuses it.
  const bool valid = ValidateJson(text).has_value();
  if (v && !valid) Die("checker refuses what the parser accepts", text);
  if (!v && valid && !OutOfRange(v.error())) {
    Die("parser refuses valid text", v.error().Message());
  }
  if (v) {
    const std::string written = WriteJson(*v);
    auto again = ParseJson(written);
    if (!again) Die("written value does not parse", written);
    if (WriteJson(*again) != written) Die("written value changes when read back", written);
    // A copy is equal and writes the same; DumpJson writes the library's own text.
    const Json copy = *v;
    if (!(copy == *v) || WriteJson(copy) != written) Die("copy differs", written);
    if (DumpJson(*v) != v->dump(-1, ' ', false, Json::error_handler_t::replace)) Die("dump differs", written);

    if (v->is_object()) {
      auto members = SplitObject(text);
      if (!members) Die("object not split", text);
      std::unordered_set<std::string> seen;
      auto it = v->begin();
      for (const auto& [name, value] : *members) {
        if (!seen.insert(name).second) continue;
        if (it == v->end() || it.key() != name) Die("member order differs from the raw split", name);
        ++it;
      }
      if (it != v->end()) Die("parsed object has members the split lacks", text);
      size_t at = 0;
      const Status counted = json_detail::ForEachCheckedMemberCounted(
          text, [&](std::string&, std::string_view value, size_t elements) {
            auto items = SplitArray(value);
            if (elements != (items ? items->size() : 0)) Die("counted elements differ from the split", value);
            ++at;
            return Ok();
          });
      if (!counted || at != members->size()) Die("counted walk differs from the split", text);
      // A repeated name takes its last value.
      for (auto m = members->rbegin(); m != members->rend(); ++m) {
        if (!seen.erase(m->first)) continue;
        auto last = m->second.Parse();
        if (!last || WriteJson(*last) != WriteJson(*Member(*v, m->first))) Die("repeated name keeps another value", m->first);
      }
    } else if (v->is_array()) {
      auto items = SplitArray(text);
      if (!items || items->size() != v->size()) Die("array split differs", text);
    }
  }

  rpc::Message whole;
  const Status checked_first = DecodeJson(text, whole, kGoDecode);
  auto decoded = rpc::DecodeMessage(text);
  if (decoded.has_value() != checked_first.has_value()) Die("one-pass message read differs", text);
  if (!decoded && decoded.error().Message() != checked_first.error().Message()) {
    Die("one-pass message read fails otherwise", decoded.error().Message());
  }
  if (decoded && EncodeJson(*decoded) != EncodeJson(whole)) Die("one-pass message read decodes otherwise", text);
  if (decoded) {
    const auto& m = decoded;
    CheckRaw(m->ID, "message id");
    CheckRaw(m->Params, "message params");
    CheckRaw(m->Result, "message result");
    if (m->Error) CheckRaw(m->Error->Data, "message error data");
    if (!m->ID.empty()) (void)rpc::DecodeID(m->ID);
  }
  return 0;
}
