#include "platform/windows/security_windows.h"

namespace nolt::platform {

std::vector<unsigned char> UserSid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size != 0) {
    std::vector<unsigned char> info(size);
    if (GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
      const PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
      sid.assign(static_cast<unsigned char*>(user), static_cast<unsigned char*>(user) + GetLengthSid(user));
    }
  }
  const DWORD err = GetLastError();
  CloseHandle(token);
  SetLastError(err);
  return sid;
}

OwnerOnly::OwnerOnly(bool folder) : sid_(UserSid(GetCurrentProcess())) {
  if (sid_.empty()) return;
  const PSID sid = sid_.data();
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
  auto* acl = reinterpret_cast<PACL>(acl_.data());
  const DWORD inherit = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  ok_ = true;
}

}  // namespace nolt::platform
