// Homes of the sealing key on Linux: the Secret Service (libsecret) and an
// owner-only key file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <libsecret/secret.h>

#include "base/library.h"
#include "platform/data_protection.h"

namespace nolt::dataprotect {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// Takes the error number as an argument, so callers can save errno before cleanup calls such as
// close overwrite it.
Error osError(std::string text, int err) {
  return Error::Wrap(std::move(text), Error::New(std::generic_category().message(err)));
}

// Creates each missing level in turn: for "/a/b" it tries "/a", then "/a/b". Starting at 1 skips
// the leading slash, which would give an empty name. A level that exists is accepted and keeps its
// own mode, since kFolderMode applies only to folders made here.
Status makeFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      return Fail(osError("не удалось создать каталог " + part, errno));
    }
  }
  return Ok();
}

// "/a/key" gives "/a", "/key" gives "/", and a bare "key" gives ".", so the result can always be
// passed to mkdir or open.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// [SECTION] Key file

class FileKeyStore final : public KeyStore {
 public:
  explicit FileKeyStore(std::string path) : path_(std::move(path)) {}

  // An absent file is not an error: it yields an empty string, meaning no key yet. Other failures
  // stay errors, so a caller can tell an unreadable key from a missing one.
  Result<std::string> Load() override {
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return std::string();
      return Fail(osError("не удалось прочитать ключ хранилища", errno));
    }
    std::string text;
    char buf[256];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved first because close may change errno.
        const int err = errno;
        ::close(fd);
        return Fail(osError("не удалось прочитать ключ хранилища", err));
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      // At most 256 bytes are held before the last read adds up to 256 more, so text never exceeds
      // 512 bytes however large the file is.
      if (text.size() > sizeof buf) break;  // far longer than any key
    }
    ::close(fd);
    return KeyFromHex(text);
  }

  // Returns the key the store ends up holding, which differs from the argument when another
  // process created one first. Callers must go on with the returned key.
  Result<std::string> Create(std::string_view key) override {
    if (auto st = makeFolders(folderOf(path_)); !st) return Fail(st.error());
    // Written aside and linked into place, so a reader never sees half a key
    // and a key that appeared meanwhile is kept.
    const std::string tmp = path_ + ".tmp" + std::to_string(getpid());
    // The process id keeps two processes from writing the same temporary file, and O_TRUNC clears
    // a leftover under the same name.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) return Fail(osError("не удалось записать ключ хранилища", errno));
    const std::string text = KeyToHex(key) + "\n";
    // The mode given to open is narrowed by the umask and ignored for an existing file, so it is
    // set explicitly before any key text is written.
    bool ok = fchmod(fd, kFileMode) == 0;
    size_t done = 0;
    // write may take only part of the text; done counts what is already written and the loop
    // resumes from there.
    while (ok && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      if (n > 0) done += static_cast<size_t>(n);
    }
    // The contents must reach the disk before the final name exists, or a crash could leave that
    // name on an incomplete key.
    ok = ok && fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok) {
      ::unlink(tmp.c_str());
      return Fail(osError("не удалось записать ключ хранилища", err));
    }
    // link fails with EEXIST when the name is taken, whereas rename would replace the existing
    // key.
    const int linked = ::link(tmp.c_str(), path_.c_str());
    const int link_err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
      // Another creator won, so its key is read back and returned in place of ours.
      if (link_err == EEXIST) return Load();
      return Fail(osError("не удалось записать ключ хранилища", link_err));
    }
    // Syncing the folder makes the new name itself survive a crash. Failure is ignored because the
    // key file is already complete and in place.
    if (const int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      fsync(dir);
      ::close(dir);
    }
    return std::string(key);
  }

  std::string Describe() const override { return "key file " + path_; }

 private:
  const std::string path_;
};

// [SECTION] Secret Service

const SecretSchema* keySchema() {
  // Static, so the returned pointer stays valid for the whole run. The zeroed attributes after the
  // first one mark the end of the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.nolt.Desktop.VaultKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "folder";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// The Secret Service library, loaded at the first use of the store rather
// than with the program: it and its libraries would make every start slower.
struct secretLibrary {
  // decltype takes the signatures from the headers, while the addresses are filled in at run time.
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_free) free = nullptr;
  decltype(&g_error_free) freeError = nullptr;
  std::string error;  // why it could not be loaded; empty once loaded
};

// Runs the load once and keeps the outcome, including a failure: later calls see the same error
// without another attempt. Check error before calling through the pointers.
const secretLibrary& secretLib() {
  static const secretLibrary lib = [] {
    secretLibrary l;
    SharedLibrary so("libsecret-1.so.0");
    if (!so.Error().empty()) {
      l.error = so.Error();
      return l;
    }
    so.Bind(l.lookup, "secret_password_lookup_sync");
    so.Bind(l.store, "secret_password_store_sync");
    so.Bind(l.free, "secret_password_free");
    so.Bind(l.freeError, "g_error_free");
    if (!so.Found()) l.error = "libsecret: нет нужных функций";
    return l;
  }();
  return lib;
}

// Takes ownership of err and frees it once the message is copied. A null err is accepted and gives
// a generic text. With a non-null err the library must already be loaded, since freeError comes
// from it.
Error serviceError(GError* err) {
  std::string text = err != nullptr && err->message != nullptr ? err->message : "неизвестная ошибка";
  if (err != nullptr) secretLib().freeError(err);
  return Error::Wrap("Secret Service недоступна", Error::New(std::move(text)));
}

Error unavailable() { return Error::Wrap("Secret Service недоступна", Error::New(secretLib().error)); }

// Keeps the key as hex text in an item whose "folder" attribute is the scope, so different scopes
// have separate keys.
class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::string scope) : scope_(std::move(scope)) {}

  Result<std::string> Load() override {
    const secretLibrary& lib = secretLib();
    if (!lib.error.empty()) return Fail(unavailable());
    GError* err = nullptr;
    // The attribute name and value pairs are variadic and end with the final nullptr. A null
    // result without err means no such item, which is reported as an empty key, as in the file
    // store.
    gchar* secret = lib.lookup(keySchema(), nullptr, &err, "folder", scope_.c_str(), nullptr);
    if (err != nullptr) {
      if (secret != nullptr) lib.free(secret);
      return Fail(serviceError(err));
    }
    if (secret == nullptr) return std::string();
    // Decoded before the free, since secret belongs to the library's allocator and is gone
    // afterwards.
    auto key = KeyFromHex(secret);
    lib.free(secret);
    return key;
  }

  // Storing under the same attributes replaces the item, so an existing key is looked up first and
  // returned unchanged. A failed lookup stops here too; otherwise a key that merely could not be
  // read might be overwritten. Load succeeding also means the library is loaded for the store call
  // below.
  Result<std::string> Create(std::string_view key) override {
    auto existing = Load();
    if (!existing) return Fail(existing.error());
    if (!existing->empty()) return existing;
    const std::string hex = KeyToHex(key);
    const std::string label = "Nolt Desktop vault key (" + scope_ + ")";
    GError* err = nullptr;
    const gboolean stored = secretLib().store(keySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), hex.c_str(),
                                              nullptr, &err, "folder", scope_.c_str(), nullptr);
    // stored can be false with err unset, a case serviceError handles.
    if (err != nullptr || !stored) return Fail(serviceError(err));
    return std::string(key);
  }

  std::string Describe() const override { return "Secret Service"; }

 private:
  const std::string scope_;
};

}  // namespace

std::shared_ptr<KeyStore> NewFileKeyStore(std::string path) { return std::make_shared<FileKeyStore>(std::move(path)); }

std::shared_ptr<KeyStore> NewSecretServiceKeyStore(std::string scope) {
  return std::make_shared<SecretServiceKeyStore>(std::move(scope));
}

// Looks only for signs of a bus, without connecting: a non-empty address variable, or else a
// socket named "bus" in the runtime folder. True therefore does not promise that a Secret Service
// answers.
bool SessionBusAvailable() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  const std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace nolt::dataprotect
