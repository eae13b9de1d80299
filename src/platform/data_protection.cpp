// Sealing with AES-256-GCM under a per-user key, and the choice of the key's
// home.
#include "platform/data_protection.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <mutex>
#include <utility>

namespace nolt::dataprotect {
namespace {

// Sealed form: one version byte, the nonce, the ciphertext, the tag.
constexpr unsigned char kSealVersion = 1;
// GCM takes a 12-byte nonce directly as its starting block; both directions still set the length
// explicitly, so sealing and opening must share this constant.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// 1 + 12 + 16 = 29 bytes, so a sealed empty text is 29 bytes long and the ciphertext starts at
// offset 13.
constexpr size_t kSealOverhead = 1 + kNonceSize + kTagSize;

Error cryptoError(std::string_view what) { return Error::New("ошибка шифрования: " + std::string(what)); }

// Allocates the whole result first and lets the cipher write into it in place. A 5-byte plain
// gives 34 bytes: version at 0, nonce at 1-12, ciphertext at 13-17, tag at 18-33.
Result<std::string> seal(const std::string& key, std::string_view plain, std::string_view entropy) {
  std::string out(kSealOverhead + plain.size(), '\0');
  out[0] = static_cast<char>(kSealVersion);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + 1);
  // Every call needs a fresh nonce, because repeating one under the same key breaks GCM's secrecy
  // and its tag. It also makes two seals of the same text differ.
  if (RAND_bytes(nonce, kNonceSize) != 1) return Fail(cryptoError("нет случайных чисел"));
  auto* body = reinterpret_cast<unsigned char*>(out.data() + 1 + kNonceSize);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return Fail(cryptoError("нет памяти"));
  int len = 0;
  // The order matters: cipher, nonce length, then key and nonce, then entropy, then plain, and the
  // tag only after the final step. The update with a null output feeds entropy in as authenticated
  // data, so it affects the tag but is not stored. The first failing call stops the chain.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) ==
                1 &&
            EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(entropy.data()),
                              static_cast<int>(entropy.size())) == 1 &&
            EVP_EncryptUpdate(ctx, body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, body + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return Fail(cryptoError("шифр недоступен"));
  return out;
}

Result<std::string> open(const std::string& key, std::string_view sealed, std::string_view entropy) {
  // The length test comes first: it keeps sealed[0] valid for empty input and stops the
  // subtraction below from wrapping around.
  if (sealed.size() < kSealOverhead || static_cast<unsigned char>(sealed[0]) != kSealVersion) {
    return Fail(Error::New("данные повреждены"));
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + 1);
  const size_t body_size = sealed.size() - kSealOverhead;
  const auto* body = reinterpret_cast<const unsigned char*>(sealed.data() + 1 + kNonceSize);
  // Copied because the control call that sets the tag takes a non-const pointer, while sealed is a
  // read-only view.
  std::string tag(sealed.substr(1 + kNonceSize + body_size));
  std::string plain(body_size, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return Fail(cryptoError("нет памяти"));
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) ==
                1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(entropy.data()),
                              static_cast<int>(entropy.size())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                              static_cast<int>(body_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
  int final_len = 0;
  // The tag is compared here. Until this succeeds the decrypted bytes are unverified, so plain
  // must not leave the function earlier.
  ok = ok && EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &final_len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // A wrong key, different entropy and altered bytes all end here, since a tag mismatch does not
  // tell them apart.
  if (!ok) return Fail(Error::New("данные не открываются этим ключом"));
  return plain;
}

Result<std::string> newKey() {
  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) {
    return Fail(cryptoError("нет случайных чисел"));
  }
  return key;
}

Error noKeyError() { return Error::New("ключ хранилища не найден"); }

// Seals with the key of one store; the key is read once and kept.
class KeyedProtection final : public DataProtection {
 public:
  // With a key given, the store is never asked; an empty key means it is loaded at the first use.
  explicit KeyedProtection(std::shared_ptr<KeyStore> store, std::string key = {})
      : store_(std::move(store)), key_(std::move(key)) {}

  Result<std::string> Protect(std::string_view plain, std::string_view entropy) override {
    auto key = keyFor(true);
    if (!key) return Fail(key.error());
    return seal(*key, plain, entropy);
  }

  Result<std::string> Unprotect(std::string_view sealed, std::string_view entropy) override {
    // Opening never makes a key, as a new one could not open anything sealed before.
    auto key = keyFor(false);
    if (!key) return Fail(key.error());
    return open(*key, sealed, entropy);
  }

 private:
  // Holds the lock across load and create, so threads sharing this object settle on one key, and
  // returns a copy so that encryption runs unlocked. Failures are not remembered: the next call
  // asks the store again.
  Result<std::string> keyFor(bool create) {
    std::lock_guard lock(mu_);
    if (!key_.empty()) return key_;
    auto loaded = store_->Load();
    if (!loaded) return Fail(loaded.error());
    if (loaded->empty()) {
      if (!create) return Fail(noKeyError());
      auto fresh = newKey();
      if (!fresh) return Fail(fresh.error());
      // Create may return a key that another caller stored first. That one is kept instead of
      // fresh, otherwise the data sealed here would not open with the stored key.
      loaded = store_->Create(*fresh);
      if (!loaded) return Fail(loaded.error());
    }
    // The cipher reads 32 bytes from the key whatever the string's length, so a wrong size must be
    // refused before it is cached.
    if (loaded->size() != kKeySize) return Fail(Error::New("повреждён ключ хранилища"));
    key_ = std::move(*loaded);
    return key_;
  }

  std::shared_ptr<KeyStore> store_;
  std::mutex mu_;
  std::string key_;  // guarded by mu_
};

#ifndef _WIN32
// Picks the key's home at the first use: an existing key where it lies (the
// Secret Service first), else a new one in the Secret Service when it
// answers and stores it, else in the key file.
class UserProtectionImpl final : public DataProtection {
 public:
  UserProtectionImpl(std::string data_dir, LogFn log) : data_dir_(std::move(data_dir)), log_(std::move(log)) {}

  Result<std::string> Protect(std::string_view plain, std::string_view entropy) override {
    auto chosen = resolve(true);
    if (!chosen) return Fail(chosen.error());
    return (*chosen)->Protect(plain, entropy);
  }

  Result<std::string> Unprotect(std::string_view sealed, std::string_view entropy) override {
    auto chosen = resolve(false);
    if (!chosen) return Fail(chosen.error());
    return (*chosen)->Unprotect(sealed, entropy);
  }

 private:
  // Runs wholly under the lock, so simultaneous first callers wait and share one choice. On an
  // error chosen_ stays empty and the next call searches again.
  Result<std::shared_ptr<DataProtection>> resolve(bool create) {
    std::lock_guard lock(mu_);
    if (chosen_) return chosen_;
    std::shared_ptr<KeyStore> service;
    if (SessionBusAvailable()) {
      service = NewSecretServiceKeyStore(data_dir_);
      auto key = service->Load();
      if (!key) {
        service.reset();  // no Secret Service answers on this bus
      } else if (!key->empty()) {
        return choose(service, std::move(*key));
      }
    }
    auto file = NewFileKeyStore(data_dir_ + "/" + std::string(kKeyFileName));
    auto key = file->Load();
    // An unreadable file is not the same as no key: going on could create a second key beside an
    // existing one.
    if (!key) return Fail(key.error());
    // A key found here stays in the file even when the service answers, because existing data may
    // be sealed with it.
    if (!key->empty()) return choose(file, std::move(*key));
    if (!create) return Fail(noKeyError());
    auto fresh = newKey();
    if (!fresh) return Fail(fresh.error());
    if (service) {
      // A service may answer look-ups yet have no collection to store into
      // (no default or login keyring); the key file serves then.
      auto stored = service->Create(*fresh);
      if (stored) return choose(service, std::move(*stored));
      if (log_) log_("secrets: the Secret Service cannot store the vault key: " + stored.error().Message());
    }
    auto stored = file->Create(*fresh);
    if (!stored) return Fail(stored.error());
    return choose(file, std::move(*stored));
  }

  // Call with mu_ held. The log function also runs under that lock, so it must not call back into
  // this object.
  Result<std::shared_ptr<DataProtection>> choose(const std::shared_ptr<KeyStore>& store, std::string key) {
    if (key.size() != kKeySize) return Fail(Error::New("повреждён ключ хранилища"));
    if (log_) log_("secrets: vault key in " + store->Describe());
    // The key already read is handed over, which spares a second load from the store.
    chosen_ = std::make_shared<KeyedProtection>(store, std::move(key));
    return chosen_;
  }

  const std::string data_dir_;
  const LogFn log_;
  std::mutex mu_;
  std::shared_ptr<DataProtection> chosen_;  // guarded by mu_
};
#endif

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string KeyToHex(std::string_view key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(key.size() * 2);
  // The unsigned type keeps the shift within 0-15 for bytes from 0x80 up. 0xA7 gives 10 and 7,
  // written "a7".
  for (unsigned char c : key) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

Result<std::string> KeyFromHex(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  // Exactly 64 digits are required, which keeps index 2 * i + 1 in range below. Leading blanks are
  // not stripped and so fail.
  if (text.size() != kKeySize * 2) return Fail(Error::New("повреждён ключ хранилища"));
  std::string key(kKeySize, '\0');
  for (size_t i = 0; i < kKeySize; ++i) {
    const int hi = hexDigit(text[2 * i]);
    const int lo = hexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail(Error::New("повреждён ключ хранилища"));
    // Reverses KeyToHex: "a7" gives 10 * 16 + 7 = 167, which is 0xA7.
    key[i] = static_cast<char>(hi * 16 + lo);
  }
  return key;
}

std::shared_ptr<DataProtection> NewKeyedProtection(std::shared_ptr<KeyStore> store) {
  return std::make_shared<KeyedProtection>(std::move(store));
}

#ifndef _WIN32
std::shared_ptr<DataProtection> UserProtection(std::string data_dir, LogFn log) {
  return std::make_shared<UserProtectionImpl>(std::move(data_dir), std::move(log));
}
#endif

}  // namespace nolt::dataprotect
