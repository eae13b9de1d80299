// The vault "secrets.bin" beside the state file: device seeds, pending
// invitations (they carry the pairing token and secret) and the speech
// service key, sealed for the current user.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json_strict.h"
#include "platform/data_protection.h"

namespace nolt::core {

inline constexpr std::string_view kVaultFileName = "secrets.bin";
// A longer vault is refused unread.
inline constexpr uint64_t kMaxVaultBytes = 1024 * 1024;
inline constexpr std::string_view kVaultDamaged = "хранилище секретов повреждено: ";

// The vault's content.
struct Vault {
  std::map<std::string, std::string> Seeds;        // server identifier to seed
  std::string Yandex;                              // speech service key; empty when none
  std::map<std::string, std::string> Invitations;  // server identifier to pending invitation link

  static const JsonFields<Vault>& JsonFieldsOf();
  friend bool operator==(const Vault&, const Vault&) = default;
};

// The vault beside a state file.
std::string vaultPath(const std::string& state_path);
// The vault's content; a missing vault, or one of the header alone, is an
// empty one. An empty file (a vault is never written so) is damaged.
Result<Vault> readVault(const std::string& state_path);
// Replaces the whole vault (".tmp", then rename; 0600 in a 0700 folder).
Status writeVault(const std::string& state_path, const Vault& vault);

// The protection used for the vault of a data directory. The default is the
// user's protection (Secret Service, else key file) logging its choice to the
// program's log; tests install their own. Any thread.
using ProtectionFactory = std::function<std::shared_ptr<dataprotect::DataProtection>(const std::string& dir)>;
void SetVaultProtection(ProtectionFactory factory);
std::shared_ptr<dataprotect::DataProtection> vaultProtection(const std::string& dir);

}  // namespace nolt::core

namespace nolt::secrets {

// The vault file's first line.
inline constexpr std::string_view kHeader = "Nolt-DPAPI-1\n";
// Bound into every sealed vault; never to change, or older vaults stop opening.
inline constexpr std::string_view kEntropy = "Nolt Desktop vault v1.0";
static_assert(kHeader.size() == 13 && kEntropy.size() == 23);

// The file bytes for plain content: the header alone for empty content, else
// the header and the protected content.
Result<std::string> seal(dataprotect::DataProtection& protection, std::string_view plain);
// The plain content of file bytes; bytes without the header are taken as
// plain content as they are.
Result<std::string> open(dataprotect::DataProtection& protection, std::string_view file);

}  // namespace nolt::secrets
