// The channel's name, the same on every platform.
#include <openssl/evp.h>

#include <cstdlib>

#include "platform/single_instance.h"

namespace nolt::single {

std::string pipeName(const std::string& data_dir, std::string_view username) {
  std::string input = data_dir;
  input.push_back('|');
  input.append(username);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "nolt-desktop-";
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

std::string pipeName(const std::string& data_dir) {
  const char* user = std::getenv("USERNAME");
  return pipeName(data_dir, user ? user : "");
}

}  // namespace nolt::single
