// A URL reader with the rules of Go's net/url, for invitation links: the same
// links are accepted and refused, and written back the same way.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nolt::cloud {

struct Url {
  std::string Scheme;  // lower-cased
  std::string Opaque;  // what follows "scheme:" when it does not begin with "/"
  bool HasUser = false;  // an "@" in the authority
  std::string Host;      // host and optional port, percent-decoded
  std::string Path;      // percent-decoded
  std::string RawPath;   // the path as written, when that differs from its default encoding
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string RawQuery;
  std::string Fragment;     // percent-decoded
  std::string RawFragment;  // as written, when that differs from its default encoding

  // The URL written out again (Go's URL.String).
  std::string String() const;
};

// Parses an absolute or relative URL; errors for control characters, bad
// percent escapes, a bad host or port, a missing scheme before ":".
Result<Url> ParseUrl(std::string_view raw);

using QueryValues = std::map<std::string, std::vector<std::string>>;
// Go's url.ParseQuery: members split at "&", names and values decoded ("+" is
// a blank). A member with a ";" or a bad escape is skipped and makes the
// result an error, but the other members are still returned in values.
Status ParseQuery(std::string_view query, QueryValues& values);

}  // namespace nolt::cloud
