// Protection of small secrets for the current user: the vault's content is
// sealed with a 256-bit key that only this user can reach. On Linux the key
// lives in the Secret Service where one runs, else in an owner-only key file
// in the data directory; Windows seals with its data-protection API.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace nolt::dataprotect {

inline constexpr size_t kKeySize = 32;
// Name of the key file in the data directory when no Secret Service runs.
inline constexpr std::string_view kKeyFileName = "secrets.key";

using LogFn = std::function<void(const std::string&)>;

// Where the sealing key is kept. Implementations are safe from any thread.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The stored key; an empty text when none is stored. Errors mean the store
  // could not be asked.
  virtual Result<std::string> Load() = 0;
  // Stores a new key (kKeySize bytes), replacing none: a key already stored
  // is returned instead, so two racing callers end up with one key.
  virtual Result<std::string> Create(std::string_view key) = 0;
  // A short description for the log ("Secret Service", "key file PATH").
  virtual std::string Describe() const = 0;
};

// The key file at path: owner-only (mode 0600, or a DACL for this user
// alone on Windows), created with its owner-only folder when missing.
std::shared_ptr<KeyStore> NewFileKeyStore(std::string path);

// A key as the stores keep it: lower-case hex.
std::string KeyToHex(std::string_view key);
// The key of a stored hex text (white space after it allowed); a text of
// another length or with other characters is a damaged key.
Result<std::string> KeyFromHex(std::string_view text);

#ifndef _WIN32
// The key in the user's Secret Service (over the session bus), one item per
// scope (the data directory), never prompting beyond what the service does to
// unlock its default collection.
std::shared_ptr<KeyStore> NewSecretServiceKeyStore(std::string scope);
#endif

// Seals and opens bytes. Entropy is bound into the sealed form: bytes sealed
// with other entropy do not open. Safe from any thread.
class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // The sealed form of plain (never empty). Makes the key when none exists.
  virtual Result<std::string> Protect(std::string_view plain, std::string_view entropy) = 0;
  // The plain bytes of a sealed form; fails on any change of the bytes, with
  // the wrong entropy or key, and when no key exists (without making one).
  virtual Result<std::string> Unprotect(std::string_view sealed, std::string_view entropy) = 0;
};

// Protection with the key of one store.
std::shared_ptr<DataProtection> NewKeyedProtection(std::shared_ptr<KeyStore> store);

// The current user's protection for the data directory. Windows: the
// data-protection API for the current user (no key of ours). Linux: the Secret Service
// when it answers and can store the key, else the key file kKeyFileName in
// data_dir. A key that already exists in either place is used where it is
// (the Secret Service first). The choice is made at the first use and logged
// once through log, after the Secret Service's refusal when it refused.
std::shared_ptr<DataProtection> UserProtection(std::string data_dir, LogFn log);

#ifndef _WIN32
// Whether a session bus address can be found without starting a bus
// ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
bool SessionBusAvailable();
#endif

}  // namespace nolt::dataprotect
