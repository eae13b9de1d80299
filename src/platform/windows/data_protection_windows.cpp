// The data-protection API of Windows for the current user: no machine-wide
// flag, no user interface, no description, the caller's entropy.
#include <windows.h>
#include <dpapi.h>

#include "platform/data_protection.h"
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

}  // namespace

std::shared_ptr<DataProtection> UserProtection(std::string /*data_dir*/, LogFn /*log*/) {
  return std::make_shared<UserDataProtection>();
}

}  // namespace nolt::dataprotect
