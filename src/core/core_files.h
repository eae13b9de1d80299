// The data directory's owner-only files (platform/files.h), under the core's
// names.
#pragma once

#include "platform/files.h"

namespace nolt::core {

using platform::FolderOf;
using platform::Inspect;
using platform::JoinPath;
using platform::MakeFolders;
using platform::MakePrivateFolder;
using platform::PathKind;
using platform::ReadFileAtMost;
using platform::ReadResult;
using platform::ReadWholeFile;
using platform::RemoveEmptyFolder;
using platform::RemoveFile;
using platform::RemoveTree;
using platform::TempFolder;
using platform::WriteFileAtomic;
using platform::WriteNewFile;
using platform::WriteNewFileFrom;

}  // namespace nolt::core
