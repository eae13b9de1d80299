/*
 * Stores the vault as sealed JSON beside the state file and reads it back. writeVault encodes,
 * seals and replaces the file; readVault checks the file's kind and size, then opens and decodes
 * it. Both take the protection object from a cache keyed by the state file's folder and guarded by
 * one mutex, so reads and writes in one folder share an object until the factory is replaced.
 */
#include "core/core_vault.h"

#include <mutex>
#include <utility>

#include "core/core_files.h"
#include "core/core_log.h"

namespace nolt::secrets {

Result<std::string> seal(dataprotect::DataProtection& protection, std::string_view plain) {
  // Empty content never reaches the protection; open has the matching case.
  if (plain.empty()) return std::string(kHeader);
  auto sealed = protection.Protect(plain, kEntropy);
  if (!sealed) return Fail(sealed.error());
  return std::string(kHeader) + *sealed;
}

Result<std::string> open(dataprotect::DataProtection& protection, std::string_view file) {
  // Unsealed content is accepted when read, but seal puts the header on whatever it returns, so
  // the next writeVault leaves the file sealed.
  if (!file.starts_with(kHeader)) return std::string(file);
  if (file.size() == kHeader.size()) return std::string();
  return protection.Unprotect(file.substr(kHeader.size()), kEntropy);
}

}  // namespace nolt::secrets

namespace nolt::core {
namespace {

std::mutex g_protection_mu;
ProtectionFactory g_factory;                                                   // guarded by g_protection_mu
std::map<std::string, std::shared_ptr<dataprotect::DataProtection>> g_cache;  // guarded by g_protection_mu

}  // namespace

const JsonFields<Vault>& Vault::JsonFieldsOf() {
  // Seeds are written even when empty, the other two only when they hold something.
  static const JsonFields<Vault> f = JsonFields<Vault>()
                                         .Add("seeds", &Vault::Seeds)
                                         .Add("yandex", &Vault::Yandex, kFieldOmitEmpty)
                                         .Add("invitations", &Vault::Invitations, kFieldOmitEmpty);
  return f;
}

void SetVaultProtection(ProtectionFactory factory) {
  std::lock_guard lock(g_protection_mu);
  g_factory = std::move(factory);
  // The cached objects came from the old factory. A caller that still holds one keeps it alive
  // through its shared_ptr.
  g_cache.clear();
}

std::shared_ptr<dataprotect::DataProtection> vaultProtection(const std::string& dir) {
  // Held while the object is made, so concurrent callers for one folder get the same one. A
  // factory must not call back into this function or SetVaultProtection: the mutex is not
  // recursive.
  std::lock_guard lock(g_protection_mu);
  auto& slot = g_cache[dir];
  if (!slot) {
    slot = g_factory ? g_factory(dir) : dataprotect::UserProtection(dir, [](const std::string& line) { LogLine(line); });
  }
  return slot;
}

std::string vaultPath(const std::string& state_path) { return JoinPath(FolderOf(state_path), kVaultFileName); }

Result<Vault> readVault(const std::string& state_path) {
  Vault vault;
  const std::string path = vaultPath(state_path);
  auto info = Inspect(path);
  if (!info) return Fail(info.error());
  // Only a file that is truly missing counts as empty; a failed look at it is returned as an
  // error.
  if (info->kind == PathKind::kMissing) return vault;
  // Every write leaves at least the header, and the content is a few KiB: an
  // empty file, a longer one or something other than a file is damaged.
  if (info->kind != PathKind::kFile) return Fail(Error::New(std::string(kVaultDamaged) + "это не обычный файл"));
  if (info->size == 0) return Fail(Error::New(std::string(kVaultDamaged) + "файл пуст"));
  if (static_cast<uint64_t>(info->size) > kMaxVaultBytes) {
    return Fail(Error::New(std::string(kVaultDamaged) + "файл больше 1 МиБ"));
  }
  // The limit is given again because the file may have grown since Inspect.
  auto file = ReadFileAtMost(path, kMaxVaultBytes);
  if (!file) return Fail(file.error());
  auto plain = secrets::open(*vaultProtection(FolderOf(state_path)), *file);
  // Here the content could not be opened; the message further down is for content that opened but
  // is not valid JSON for a vault.
  if (!plain) return Fail(Error::Wrap("хранилище секретов недоступно", plain.error()));
  if (plain->empty()) return vault;
  if (auto st = DecodeJson(*plain, vault, kGoDecode); !st) {
    // The decoder's texts name positions, types and member names, never values.
    return Fail(Error::Wrap("хранилище секретов повреждено", st.error()));
  }
  return vault;
}

Status writeVault(const std::string& state_path, const Vault& vault) {
  const std::string plain = EncodeJson(vault);
  auto sealed = secrets::seal(*vaultProtection(FolderOf(state_path)), plain);
  if (!sealed) return Fail(Error::Wrap("не удалось защитить секреты", sealed.error()));
  // Reached only with sealed bytes in hand, so a failed seal leaves the old vault in place.
  return WriteFileAtomic(vaultPath(state_path), *sealed);
}

}  // namespace nolt::core
