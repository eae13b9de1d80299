// The current user's identity and objects only that user may open.
#pragma once

#include <windows.h>

#include <vector>

namespace nolt::platform {

// The user SID of a process's token, copied; empty when it cannot be read.
std::vector<unsigned char> UserSid(HANDLE process);

// Security attributes for a new file or folder that only the current user
// may open: one entry allowing that user everything (inherited by what a
// folder holds), the parent's entries not inherited. Not copied or moved: the
// attributes point into the object.
class OwnerOnly {
 public:
  explicit OwnerOnly(bool folder);
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;

  // Null when the user's SID could not be read or the entry not built
  // (GetLastError tells why); creating without it would leave the object
  // open to others.
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> sid_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ok_ = false;
};

}  // namespace nolt::platform
