/*
 * Builds the errors that field tables and codecs return for refused values, and compares member
 * names for the folded lookup.
 */
#include "base/json/json_strict.h"

#include "base/text/strings.h"

namespace nolt::json_detail {
namespace {

// The name is not escaped: a quote inside it appears in the message as it is.
std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

Error TypeError(std::string_view expected) { return Error::New("ожидается " + std::string(expected)); }

// Each enclosing record or map wraps the cause again, so a bad "b" inside "a" names both; lists
// add no index.
Error FieldError(std::string_view name, const Error& cause) { return Error::Wrap("поле " + Quoted(name), cause); }

Error UnknownField(std::string_view name) { return Error::New("неизвестное поле " + Quoted(name)); }

Error DuplicateField(std::string_view name) { return Error::New("поле " + Quoted(name) + " указано дважды"); }

Error MissingField(std::string_view name) { return Error::New("нет поля " + Quoted(name)); }

Error NullField(std::string_view name) { return Error::New("поле " + Quoted(name) + " не может быть null"); }

bool NameFold(std::string_view a, std::string_view b) { return EqualFold(a, b); }

}  // namespace nolt::json_detail
