/*
 * Reads incoming text into Message values and builds the outgoing texts. Decoding walks the object
 * once and fills members through the table in Message::JsonFieldsOf. The encoders use no such
 * table: they append members to a string in a fixed order, and the id bytes go in unchecked, so
 * they must already be valid JSON.
 */
#include "remote/rpc/rpc_message.h"

#include "base/json/json_writer.h"

namespace nolt::rpc {

namespace {

constexpr std::string_view kEmptyObject = "{}";

std::string RawOrEmptyObject(const RawJson& v) {
  // Handled here because JsonWriter::Raw writes an empty value as null, while params must be an
  // object.
  if (v.empty()) return std::string(kEmptyObject);
  JsonWriter w;
  w.Raw(v);
  return w.Take();
}

std::string RawOrNull(const RawJson& v) {
  JsonWriter w;
  w.Raw(v);  // empty is written as null
  return w.Take();
}

std::string QuotedText(std::string_view s) {
  std::string out;
  // Adds the surrounding quotes as well as the escapes, so the encoders add none.
  AppendJsonString(out, s);
  return out;
}

}  // namespace

const JsonFields<Error>& Error::JsonFieldsOf() {
  // Built on first use and shared from then on; the language runs this initialization once even
  // when threads race for it.
  static const JsonFields<Error> f = JsonFields<Error>()
                                         .Add("code", &Error::Code)
                                         .Add("message", &Error::Message)
                                         .Add("data", &Error::Data, kFieldOmitEmpty);
  return f;
}

const JsonFields<Message>& Message::JsonFieldsOf() {
  static const JsonFields<Message> f = JsonFields<Message>()
                                           .Add("id", &Message::ID, kFieldOmitEmpty)
                                           .Add("method", &Message::Method, kFieldOmitEmpty)
                                           .Add("params", &Message::Params, kFieldOmitEmpty)
                                           .Add("result", &Message::Result, kFieldOmitEmpty)
                                           .Add("error", &Message::Error, kFieldOmitEmpty);
  return f;
}

Result<Message> DecodeMessage(std::string_view text) {
  Message m;
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '{') {
    // null (an empty message) and what is refused as no object.
    if (auto st = DecodeJson(text, m, kGoDecode); !st) return Fail(st.error());
    return m;
  }
  // One pass: each member is checked as the walk reaches it and decoded at
  // once. A fault of the text anywhere outranks a member of the wrong type,
  // as when the whole is checked first: after such a member the walk only
  // checks.
  const JsonFields<Message>& fields = Message::JsonFieldsOf();
  std::optional<nolt::Error> wrong;
  const Status walked = ForEachMember(text, [&](std::string& name, std::string_view value) -> Status {
    if (wrong) return Ok();
    const auto* field = fields.Find(name, kGoDecode.fold_names);
    if (field == nullptr) return Ok();
    if (auto st = field->decode(value, m, kGoDecode); !st) wrong = json_detail::FieldError(field->name, st.error());
    return Ok();
  });
  // Tested first: in {"method":5,"id":} the broken id is reported, though the wrong type of method
  // was met earlier.
  if (!walked) return Fail(walked.error());
  if (wrong) return Fail(*wrong);
  return m;
}

Result<int64_t> DecodeID(const RawJson& id) {
  int64_t v = 0;
  if (auto st = DecodeJson(id.bytes(), v, kGoDecode); !st) return Fail(st.error());
  return v;
}

std::string EncodeRequest(int64_t id, std::string_view method, const RawJson& params) {
  // For id 7, method "a" and empty params the text is {"id":7,"method":"a","params":{}}.
  std::string out = "{\"id\":";
  out += std::to_string(id);
  out += ",\"method\":";
  out += QuotedText(method);
  out += ",\"params\":";
  out += RawOrEmptyObject(params);
  out += '}';
  return out;
}

std::string EncodeNotification(std::string_view method, const RawJson& params) {
  std::string out = "{\"method\":";
  out += QuotedText(method);
  if (!params.empty()) {
    out += ",\"params\":";
    out += RawOrEmptyObject(params);
  }
  out += '}';
  return out;
}

Result<std::string> EncodeReply(const RawJson& id, const RawJson& result) {
  // Without an id the text would begin {"id":, and be no JSON.
  if (id.empty()) return Fail(nolt::Error::New("json: пустой id ответа"));
  std::string out = "{\"id\":";
  out += id.bytes();  // byte for byte, as the peer sent it
  out += ",\"result\":";
  out += RawOrNull(result);
  out += '}';
  return out;
}

Result<std::string> EncodeReject(const RawJson& id, std::string_view message) {
  if (id.empty()) return Fail(nolt::Error::New("json: пустой id ответа"));
  std::string out = "{\"error\":{\"code\":";
  out += std::to_string(kRejectCode);
  out += ",\"message\":";
  out += QuotedText(message);
  out += "},\"id\":";
  // Appended unparsed, so that a string id such as "07" or a long number returns exactly as it
  // came.
  out += id.bytes();
  out += '}';
  return out;
}

}  // namespace nolt::rpc
