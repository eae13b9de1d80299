// The server path that a document link names, and the link that names a
// server file exactly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::ui {

// The cleaned absolute server path of a document link: "sandbox:" dropped; a
// relative reference, a "file:" link or one to "localhost"; a line reference
// written after the name (":12", ":12:3") dropped, while one written escaped
// ("%3A12") is part of the name; relative paths joined to cwd.
Result<std::string> RemoteDocumentPath(std::string_view link, std::string_view cwd);

// A lexically cleaned absolute path: repeated slashes collapsed, "." dropped,
// ".." resolved (never above the root), no trailing slash.
std::string CleanAbsolutePath(std::string_view p);

// A path-only link to an absolute server path: every byte outside letters,
// digits and -._~!$&'()*+,;=@/ written as %XX (":" included, so a name that
// ends in ":digits" is not read as a line reference).
std::string serverPathLink(std::string_view path);
// %XX escapes decoded as in a path segment ("+" stays); none when one is malformed.
std::optional<std::string> PercentUnescape(std::string_view s);

}  // namespace nolt::ui
