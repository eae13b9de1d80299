// The data-protection API of Windows for the current user (no machine-wide
// flag, no user interface, no description, the caller's entropy), and the
// owner-only key file.
#include <windows.h>
#include <dpapi.h>

#include <string>

#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/windows/security_windows.h"
#include "platform/windows/wide_windows.h"

namespace nolt::dataprotect {
namespace {

DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Copies the API's output into our memory and frees the API's buffer.
std::string take(DATA_BLOB& out) {
  std::string bytes;
  if (out.pbData != nullptr) {
    bytes.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    out.pbData = nullptr;
  }
  return bytes;
}

class UserDataProtection final : public DataProtection {
 public:
  Result<std::string> Protect(std::string_view plain, std::string_view entropy) override {
    if (plain.size() > kMaxBytes || entropy.size() > kMaxBytes) return Fail(Error::New("данные слишком велики"));
    DATA_BLOB in = blobOf(plain), salt = blobOf(entropy), out{};
    const BOOL ok = CryptProtectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    std::string sealed = take(out);
    if (!ok) return Fail(platform::LastError("ошибка шифрования"));
    return sealed;
  }

  Result<std::string> Unprotect(std::string_view sealed, std::string_view entropy) override {
    if (sealed.size() > kMaxBytes || entropy.size() > kMaxBytes) return Fail(Error::New("данные повреждены"));
    DATA_BLOB in = blobOf(sealed), salt = blobOf(entropy), out{};
    const BOOL ok = CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    std::string plain = take(out);
    if (!ok) return Fail(Error::Wrap("данные не открываются", platform::LastError("защита данных")));
    return plain;
  }

 private:
  static constexpr size_t kMaxBytes = 0x7fffffff;  // a blob's length is 32-bit
};

Error keyReadError(Error cause) { return Error::Wrap("не удалось прочитать ключ хранилища", std::move(cause)); }
Error keyWriteError(Error cause) { return Error::Wrap("не удалось записать ключ хранилища", std::move(cause)); }

class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(std::string path) : path_(std::move(path)) {}

  Result<std::string> Load() override {
    auto file = platform::ReadWholeFile(path_);
    if (!file) return Fail(keyReadError(file.error()));
    if (file->missing) return std::string();
    return KeyFromHex(file->bytes);
  }

  Result<std::string> Create(std::string_view key) override {
    if (auto st = platform::MakeFolders(platform::FolderOf(path_)); !st) return Fail(keyWriteError(st.error()));
    // Written aside and moved into place without replacing, so a reader never
    // sees half a key and a key that appeared meanwhile is kept.
    const std::string tmp = path_ + ".tmp" + std::to_string(GetCurrentProcessId());
    if (auto st = writeFlushed(tmp, KeyToHex(key) + "\n"); !st) return Fail(keyWriteError(st.error()));
    if (!MoveFileExW(platform::Wide(tmp).c_str(), platform::Wide(path_).c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD err = GetLastError();
      DeleteFileW(platform::Wide(tmp).c_str());
      if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return Load();
      return Fail(keyWriteError(platform::SystemError("rename " + tmp, err)));
    }
    return std::string(key);
  }

  std::string Describe() const override { return "key file " + path_; }

 private:
  // A new owner-only file (a stray one of this process replaced) with bytes
  // on the disk; removed when any step fails.
  static Status writeFlushed(const std::string& path, std::string_view bytes) {
    const std::wstring wide = platform::Wide(path);
    platform::OwnerOnly security(false);
    if (security.Attributes() == nullptr) return Fail(platform::LastError("права файла " + path));
    DeleteFileW(wide.c_str());
    const HANDLE h =
        CreateFileW(wide.c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(platform::LastError("open " + path));
    DWORD n = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size() &&
              FlushFileBuffers(h);
    const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    ok = CloseHandle(h) && ok;
    if (!ok) {
      DeleteFileW(wide.c_str());
      return Fail(platform::SystemError("write " + path, err != ERROR_SUCCESS ? err : GetLastError()));
    }
    return Ok();
  }

  const std::string path_;
};

}  // namespace

std::shared_ptr<KeyStore> NewFileKeyStore(std::string path) { return std::make_shared<FileKeyStore>(std::move(path)); }

std::shared_ptr<DataProtection> UserProtection(std::string /*data_dir*/, LogFn /*log*/) {
  return std::make_shared<UserDataProtection>();
}

}  // namespace nolt::dataprotect
