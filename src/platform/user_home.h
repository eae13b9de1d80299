// This PC and its user as the system reports them.
#pragma once

#include <string>

namespace nolt::platform {

// This PC's host name; empty when the system cannot tell.
std::string HostName();
// The current account's user name; empty when the system cannot tell.
std::string UserName();
// The user's home folder: $HOME when set, else the account's (Linux); the
// user profile folder (Windows). Empty when the system cannot tell.
std::string HomeFolder();
// Whether this process runs with the superuser's identity (Linux: effective
// user id 0; never on Windows).
bool IsSuperuser();

}  // namespace nolt::platform
