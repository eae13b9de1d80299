// The data directory's owner-only files (platform/files.h), under the core's
// names, and the modes its Linux-only writers use.
#pragma once

#include "platform/files.h"

namespace nolt::core {

inline constexpr unsigned kFolderMode = 0700;
inline constexpr unsigned kFileMode = 0600;

using platform::FolderOf;
using platform::JoinPath;
using platform::MakeFolders;
using platform::MakePrivateFolder;
using platform::ReadResult;
using platform::ReadWholeFile;
using platform::WriteFileAtomic;
using platform::WriteNewFile;
using platform::WriteNewFileFrom;

}  // namespace nolt::core
