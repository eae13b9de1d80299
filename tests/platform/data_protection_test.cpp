/*
 * Checks that secrets sealed for a user can be opened again by the same user, with the key held
 * either in a key file or in a Secret Service, and that a missing or damaged key is reported. The
 * key file tests run in this process with the session bus made unreachable. The Secret Service
 * tests start a private bus, then run this same executable again with a gtest filter and an
 * environment that points at that bus. An environment variable gives the child its directory, and
 * the parent judges the child by its exit code.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform_private_bus.h"
#include "support/scoped_env.h"

// The environment of this process. dbus-daemon inherits it whole, while the keyring daemon and the
// child tests get lists built by hand.
extern char** environ;

namespace nolt::dataprotect {
namespace {

// The text is 23 characters long, the same length as the other entropy used in the refusal test.
constexpr std::string_view kEntropy = "entropy of twenty-three";

// Removes what an earlier run may have left but does not create the directory, so tests can check
// that the code under test makes it.
std::string freshDir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "nolt-protect-" + name + "-" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  return dir;
}

// Returns the nine permission bits, or 0 when stat fails, so a missing file fails a comparison
// with 0600.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Collects the log lines of a protection.
struct LogSink {
  std::mutex mu;
  std::vector<std::string> lines;
  // The returned function holds a pointer to this sink, so the sink must outlive the protection
  // that logs to it; the tests declare it first.
  LogFn fn() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    };
  }
};

using nolt::testing::ScopedEnv;

// [SECTION] Key file

TEST(DataProtectionKeyFile, SealsAndOpensWithOneKeyFileOwnerOnly) {
  const std::string dir = freshDir("file");
  // Neither the directory nor its sub directory exists yet, so the first Protect has to create
  // them, and the mode of the new one is checked below.
  const std::string path = dir + "/sub/secrets.key";
  auto protection = NewKeyedProtection(NewFileKeyStore(path));
  auto sealed = protection->Protect("seed text", kEntropy);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_EQ(sealed->find("seed text"), std::string::npos);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir + "/sub"), 0700u);
  const std::string key_text = readFile(path);

  // Another process of the same user: a new protection over the same file.
  auto again = NewKeyedProtection(NewFileKeyStore(path));
  auto plain = again->Unprotect(*sealed, kEntropy);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "seed text");
  ASSERT_TRUE(again->Protect("more", kEntropy));
  EXPECT_EQ(readFile(path), key_text) << "the key is made once";
  std::filesystem::remove_all(dir);
}

TEST(DataProtectionKeyFile, RefusesChangedBytesOtherEntropyOtherKeyAndMissingKey) {
  const std::string dir = freshDir("refuse");
  auto protection = NewKeyedProtection(NewFileKeyStore(dir + "/a.key"));
  auto sealed = protection->Protect("secret", kEntropy);
  ASSERT_TRUE(sealed);

  std::string flipped = *sealed;
  // Flips a single bit in the middle of the sealed bytes.
  flipped[flipped.size() / 2] ^= 1;
  EXPECT_FALSE(protection->Unprotect(flipped, kEntropy));
  EXPECT_FALSE(protection->Unprotect(sealed->substr(0, sealed->size() - 1), kEntropy));
  EXPECT_FALSE(protection->Unprotect("", kEntropy));
  // This entropy has the same length as kEntropy, so the refusal must come from its content and
  // not from its size.
  EXPECT_FALSE(protection->Unprotect(*sealed, "another entropy text 23"));

  auto other = NewKeyedProtection(NewFileKeyStore(dir + "/b.key"));
  // Without this call b.key would not exist, and the next check would pass for a missing key
  // instead of a wrong one.
  ASSERT_TRUE(other->Protect("x", kEntropy));  // makes key b
  EXPECT_FALSE(other->Unprotect(*sealed, kEntropy));

  // Opening never makes a key.
  auto none = NewKeyedProtection(NewFileKeyStore(dir + "/none.key"));
  auto err = none->Unprotect(*sealed, kEntropy);
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().Message().find("ключ хранилища не найден"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.key"));
  std::filesystem::remove_all(dir);
}

TEST(DataProtectionKeyFile, DamagedKeyFileIsAnError) {
  const std::string dir = freshDir("damaged");
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/k.key") << "not a key\n";
  auto protection = NewKeyedProtection(NewFileKeyStore(dir + "/k.key"));
  auto sealed = protection->Protect("x", kEntropy);
  ASSERT_FALSE(sealed);
  EXPECT_NE(sealed.error().Message().find("повреждён ключ хранилища"), std::string::npos);
  EXPECT_EQ(readFile(dir + "/k.key"), "not a key\n") << "a damaged key is never replaced";
  std::filesystem::remove_all(dir);
}

TEST(DataProtectionUser, WithoutSecretServiceUsesKeyFileAndLogsItOnce) {
  const std::string dir = freshDir("nobus");
  // The address names a socket that does not exist. XDG_RUNTIME_DIR is cleared as well, because
  // sd-bus otherwise looks for a bus socket in that directory.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nolt-no-bus");
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  LogSink log;
  auto protection = UserProtection(dir, log.fn());
  auto sealed = protection->Protect("p", kEntropy);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  ASSERT_TRUE(protection->Unprotect(*sealed, kEntropy));
  ASSERT_TRUE(protection->Protect("q", kEntropy));
  // Three operations gave one line: the place of the key is logged when it is chosen, not at each
  // use.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "secrets: vault key in key file " + dir + "/secrets.key");
  EXPECT_EQ(modeOf(dir + "/secrets.key"), 0600u);

  // No bus at all: the same file, found again.
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  // With the address unset and no runtime directory there is nowhere left to look for a bus,
  // unlike above, where an address was given but led nowhere.
  EXPECT_FALSE(SessionBusAvailable());
  LogSink log2;
  auto reopened = UserProtection(dir, log2.fn());
  auto plain = reopened->Unprotect(*sealed, kEntropy);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "p");
  ASSERT_EQ(log2.lines.size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(DataProtectionUser, OpeningWithoutAnyKeyFailsAndMakesNone) {
  const std::string dir = freshDir("nokey");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  auto protection = UserProtection(dir, nullptr);
  // The 40 bytes were never sealed by anything, so opening has to fail; the point is the next
  // check, that the attempt leaves no key file behind.
  EXPECT_FALSE(protection->Unprotect(std::string(40, 'x'), kEntropy));
  EXPECT_FALSE(std::filesystem::exists(dir + "/secrets.key"));
}

// [SECTION] Secret Service

// A private session bus with a gnome-keyring-daemon serving the Secret
// Service on it, unlocked with a known password, in a home of its own.
class PrivateKeyring {
 public:
  // Each step needs the one before: the bus gives the address, the address goes into env_, and the
  // keyring daemon starts with env_. An early return leaves ready_ false, and the destructor still
  // cleans up because the constructor has completed.
  PrivateKeyring() {
    dir_ = freshDir("keyring");
    std::filesystem::create_directories(dir_ + "/home");
    std::filesystem::create_directories(dir_ + "/run");
    // The XDG rules require a runtime directory to be accessible to its owner only.
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    const std::string config = dir_ + "/session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
                          << dir_
                          << "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    if (!startBus(config)) return;
    // This is the complete environment of the keyring daemon and the base of the child's, not a
    // set of additions, so PATH has to be passed on explicitly.
    env_ = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + dir_ + "/home",
            "XDG_DATA_HOME=" + dir_ + "/home/share", "XDG_RUNTIME_DIR=" + dir_ + "/run",
            "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
    if (!startKeyring()) return;
    // Spawning returns before the daemon is ready, so readiness is judged by its name appearing on
    // the bus.
    ready_ = waitForName("org.freedesktop.secrets");
  }

  ~PrivateKeyring() {
    // The keyring goes first, while the bus it is connected to still runs.
    for (pid_t pid : {keyring_, bus_}) nolt::testing::StopChild(pid);
    std::filesystem::remove_all(dir_);
  }

  bool ready() const { return ready_; }
  const std::vector<std::string>& env() const { return env_; }
  const std::string& dir() const { return dir_; }

 private:
  // Starts dbus-daemon and learns its address through a pipe: the daemon prints it to descriptor
  // 3, and this side reads up to the newline. If the daemon exits without printing, the address
  // stays empty and the result is false.
  bool startBus(const std::string& config) {
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the daemon; the copy that dup2 puts on
    // descriptor 3 does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string config_arg = "--config-file=" + config;
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=3", nullptr};
    const int rc = posix_spawnp(&bus_, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or a daemon that dies early would
    // never produce an end of file and the read would hang.
    close(out[1]);
    if (rc != 0) {
      // A failed posix_spawn leaves the pid unspecified, so it is set back to the value for no
      // process.
      bus_ = -1;
      close(out[0]);
      return false;
    }
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    close(out[0]);
    return !address_.empty();
  }

  // Starts the daemon with a pipe as its standard input, because --unlock reads the password from
  // there. True means only that the process was spawned.
  bool startKeyring() {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> envp;
    // The array points into the strings of env_, which must not change until the spawn call has
    // returned.
    for (const std::string& e : env_) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    const int rc =
        posix_spawnp(&keyring_, "gnome-keyring-daemon", &actions, nullptr, const_cast<char* const*>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (rc != 0) {
      keyring_ = -1;
      close(in[1]);
      return false;
    }
    // The length written leaves out the terminating zero, which would otherwise become part of the
    // password. Closing the pipe afterwards gives the daemon the end of input.
    const char password[] = "keyring password";
    (void)!write(in[1], password, sizeof password - 1);
    close(in[1]);
    return true;
  }

  // Asks the bus over a connection of its own whether the name has an owner, up to 500 times with
  // 20 ms between, so it gives up after about 10 seconds plus the time of the calls.
  bool waitForName(const char* name) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    sd_bus_set_address(bus, address_.c_str());
    // Marks the other end as a message bus, so that starting the connection sends the Hello call a
    // bus expects first.
    sd_bus_set_bus_client(bus, 1);
    bool owned = false;
    if (sd_bus_start(bus) >= 0) {
      // Bounded: the daemon takes its name within a moment of starting.
      for (int i = 0; i < 500 && !owned; ++i) {
        sd_bus_message* reply = nullptr;
        // sd-bus stores a D-Bus boolean in an int, so a bool here would be too small.
        int has = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name) >= 0 &&
            sd_bus_message_read(reply, "b", &has) >= 0 && has) {
          owned = true;
        }
        sd_bus_message_unref(reply);
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    sd_bus_flush_close_unref(bus);
    return owned;
  }

  std::string dir_;
  std::string address_;
  std::vector<std::string> env_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  bool ready_ = false;
};

// Runs one test of this executable in a new process with the given
// environment (libsecret binds a process to the first session bus it meets).
int runChildTest(const std::string& filter, const std::vector<std::string>& env) {
  // The child gets nothing but this list, so the sanitizer options of the parent are added by
  // hand.
  std::vector<std::string> all = env;
  if (const char* asan = std::getenv("ASAN_OPTIONS")) all.push_back(std::string("ASAN_OPTIONS=") + asan);
  std::vector<char*> envp;
  for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string filter_arg = "--gtest_filter=" + filter;
  // The link leads to the running test executable, whatever its path or the current directory.
  const char* argv[] = {"/proc/self/exe", filter_arg.c_str(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(argv), envp.data()) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 0 means gtest reported no failure, and a skipped test counts as that too; the child's
  // directory variable must therefore be in env. A child ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Marks a process as a child and names the directory it shares with its parent. In an ordinary run
// it is unset and the child tests skip themselves.
constexpr const char* kChildDirEnv = "NOLT_PROTECT_CHILD_DIR";

// The child side: seals with the user's protection, checks the choice, and
// leaves the sealed bytes for the next child.
TEST(DataProtectionSecretServiceChild, SealThenOpen) {
  const char* dir = std::getenv(kChildDirEnv);
  if (dir == nullptr) GTEST_SKIP() << "runs inside DataProtectionSecretService only";
  const std::string data = std::string(dir) + "/data";
  const std::string sealed_path = std::string(dir) + "/sealed.bin";
  LogSink log;
  auto protection = UserProtection(data, log.fn());
  // The sealed file decides the role: the first process finds none and seals, the second finds it
  // and opens.
  if (!std::filesystem::exists(sealed_path)) {
    auto sealed = protection->Protect("seed in the keyring", kEntropy);
    ASSERT_TRUE(sealed) << sealed.error().Message();
    std::ofstream(sealed_path, std::ios::binary) << *sealed;
  } else {
    auto plain = protection->Unprotect(readFile(sealed_path), kEntropy);
    ASSERT_TRUE(plain) << plain.error().Message();
    EXPECT_EQ(*plain, "seed in the keyring");
  }
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "secrets: vault key in Secret Service");
  EXPECT_FALSE(std::filesystem::exists(data + "/secrets.key")) << "no key file beside a Secret Service";
  // The key is an item of the keyring under the data directory.
  auto stored = NewSecretServiceKeyStore(data)->Load();
  ASSERT_TRUE(stored) << stored.error().Message();
  EXPECT_EQ(stored->size(), kKeySize);
  // Looking up a directory that has no key succeeds with an empty value; absence is not an error
  // of the store.
  auto other = NewSecretServiceKeyStore(data + "-other")->Load();
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

TEST(DataProtectionSecretService, KeyLivesInTheKeyringAcrossProcesses) {
  if (std::system("command -v gnome-keyring-daemon >/dev/null 2>&1 && command -v dbus-daemon >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
  }
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << "the private Secret Service did not start";
  std::vector<std::string> env = keyring.env();
  env.push_back(std::string(kChildDirEnv) + "=" + keyring.dir());
  const std::string filter = "DataProtectionSecretServiceChild.SealThenOpen";
  ASSERT_EQ(runChildTest(filter, env), 0) << "sealing in the first process";
  // Shows that the first child did its work, since a child that skipped itself would also have
  // exited with 0.
  ASSERT_TRUE(std::filesystem::exists(keyring.dir() + "/sealed.bin"));
  ASSERT_EQ(runChildTest(filter, env), 0) << "opening in the second process";
}


// [SECTION] A Secret Service that cannot store

// A Secret Service that answers look-ups (nothing stored) but has no
// collection to store into: no default alias, no collection can be made.
constexpr sd_bus_vtable kNoStoreVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenSession", "sv", "vo",
                  [](sd_bus_message* m, void*, sd_bus_error* err) -> int {
                    const char* algorithm = nullptr;
                    if (sd_bus_message_read(m, "s", &algorithm) < 0) return -EINVAL;
                    // libsecret asks for an encrypted session first and turns to the plain one
                    // when told that is not supported, so refusing everything else spares the stub
                    // any cryptography.
                    if (std::string_view(algorithm) != "plain") {
                      return sd_bus_error_set(err, SD_BUS_ERROR_NOT_SUPPORTED, "only plain");
                    }
                    // The variant takes its content type from the arguments: "s" and the empty
                    // string fill the v, and the path fills the o.
                    return sd_bus_reply_method_return(m, "vo", "s", "", "/org/freedesktop/secrets/session/1");
                  },
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SearchItems", "a{ss}", "aoao",
                  [](sd_bus_message* m, void*, sd_bus_error*) -> int {
                    // The two zeros are the element counts of two empty arrays, unlocked and
                    // locked items.
                    return sd_bus_reply_method_return(m, "aoao", 0, 0);
                  },
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ReadAlias", "s", "o",
                  [](sd_bus_message* m, void*, sd_bus_error*) -> int {
                    // The path "/" is how the Secret Service says that an alias points to no
                    // collection.
                    return sd_bus_reply_method_return(m, "o", "/");
                  },
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CreateCollection", "a{sv}s", "oo",
                  [](sd_bus_message*, void*, sd_bus_error* err) -> int {
                    // sd_bus_error_set returns a negative errno, which makes sd-bus send the error
                    // as the reply.
                    return sd_bus_error_set(err, "org.freedesktop.Secret.Error.NoSuchObject",
                                            "no keyring to store into");
                  },
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("Collections", "ao",
                    [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                       sd_bus_error*) -> int { return sd_bus_message_append(reply, "ao", 0); },
                    0, 0),
    SD_BUS_VTABLE_END,
};

// Serves kNoStoreVtable as org.freedesktop.secrets on a private bus.
class NoStoreSecretService {
 public:
  // The object is registered before the name is requested, so a client that sees the name finds
  // the object behind it. The loop starts last, when the connection is fully set up; a failure
  // before that leaves ready_ false.
  NoStoreSecretService() {
    bus_ = test::ConnectBus(daemon_.address());
    if (!bus_) return;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus_.get(), &slot, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                 kNoStoreVtable, nullptr) < 0 ||
        sd_bus_request_name(bus_.get(), "org.freedesktop.secrets", 0) < 0) {
      return;
    }
    slot_.reset(slot);
    loop_.Start(bus_.get());
    ready_ = true;
  }
  ~NoStoreSecretService() { loop_.Stop(); }

  bool ready() const { return ready_; }
  const std::string& address() const { return daemon_.address(); }

 private:
  // Members are destroyed in reverse order, so the slot goes before its connection, and the
  // connection before the daemon it talks to.
  test::PrivateBus daemon_;
  test::TestBus bus_;
  platform::BusSlotPtr slot_;
  test::BusLoop loop_;
  bool ready_ = false;
};

// The child side: the key falls back to the key file, the log says why, and
// a later protection finds that key again.
TEST(DataProtectionNoStoreChild, KeyFileWhenTheServiceCannotStore) {
  const char* dir = std::getenv(kChildDirEnv);
  if (dir == nullptr) GTEST_SKIP() << "runs inside DataProtectionSecretService only";
  const std::string data = std::string(dir) + "/data";
  // Without a reachable bus the key file would be chosen for another reason, and the refusal to
  // store would not be tested.
  ASSERT_TRUE(SessionBusAvailable());
  LogSink log;
  auto protection = UserProtection(data, log.fn());
  auto sealed = protection->Protect("seed", kEntropy);
  ASSERT_TRUE(sealed) << "storing fell through to the keyring's error: " << sealed.error().Message();
  // Two lines, in this order: why the service was given up, then where the key went.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_TRUE(log.lines[0].starts_with("secrets: the Secret Service cannot store the vault key: ")) << log.lines[0];
  EXPECT_EQ(log.lines[1], "secrets: vault key in key file " + data + "/secrets.key");
  EXPECT_EQ(modeOf(data + "/secrets.key"), 0600u);

  LogSink log2;
  auto reopened = UserProtection(data, log2.fn());
  auto plain = reopened->Unprotect(*sealed, kEntropy);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "seed");
  // The second protection logs one line only: it finds the key in the file and reports no failed
  // attempt to store.
  EXPECT_EQ(log2.lines, std::vector<std::string>{"secrets: vault key in key file " + data + "/secrets.key"});
}

TEST(DataProtectionSecretService, ServiceThatCannotStoreFallsBackToTheKeyFile) {
  if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  NoStoreSecretService service;
  ASSERT_TRUE(service.ready()) << "the stub Secret Service did not start";
  const std::string dir = freshDir("nostore");
  std::filesystem::create_directories(dir);
  const std::vector<std::string> env = {
      "DBUS_SESSION_BUS_ADDRESS=" + service.address(), std::string(kChildDirEnv) + "=" + dir,
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
  // EXPECT and not ASSERT, so that the directory is removed even when the child fails.
  EXPECT_EQ(runChildTest("DataProtectionNoStoreChild.KeyFileWhenTheServiceCannotStore", env), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nolt::dataprotect
