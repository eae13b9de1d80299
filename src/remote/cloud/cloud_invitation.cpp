/*
 * Turns a pasted link into a checked Invitation and supplies the key-text, digest and fingerprint
 * helpers. ParseInvitation unwraps a nolt link at most once, checks the shape of the https URL,
 * then reads the members from its fragment and returns them only when all of them pass. KeyBytes
 * alone decides what a valid key text is; IsKeyForm and Fingerprint go through it.
 */
#include "remote/cloud/cloud_invitation.h"

#include "base/text/regex.h"
#include "base/text/strings.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_url.h"

namespace nolt::cloud {

namespace {

constexpr std::string_view kTooLong = "ссылка слишком длинная";
constexpr std::string_view kNotInvitation = "нужна HTTPS-ссылка приглашения Nolt с сервера";
constexpr std::string_view kBadVersion = "версия приглашения не поддерживается";
constexpr std::string_view kBadServerID = "некорректный номер сервера";
constexpr std::string_view kBadKey = "некорректный ключ приглашения";

constexpr std::string_view kWrapperScheme = "nolt";
constexpr std::string_view kWrapperHost = "pair";
constexpr std::string_view kPairPath = "/pair";

const Regex& KeyPattern() {
  static const Regex re("^[A-Za-z0-9_-]{43}$");
  return re;
}

const Regex& ServerIDPattern() {
  static const Regex re("^[a-f0-9]{8}(-[a-f0-9]{4}){3}-[a-f0-9]{12}$");
  return re;
}

// The first value of name, or "".
std::string First(const QueryValues& values, const std::string& name) {
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace

// The relay is hashed too, so one server id at two relays gives two profiles.
std::string Invitation::ProfileID() const { return "cloud:" + Digest(Relay + "/" + ServerID); }

Result<Invitation> ParseInvitation(std::string_view link) {
  link = TrimSpace(link);
  if (link.size() > kMaxInvitationBytes) return Fail(std::string(kTooLong));

  auto u = ParseUrl(link);
  if (u && u->Scheme == kWrapperScheme && u->Host == kWrapperHost) {
    QueryValues wrapper;
    (void)ParseQuery(u->RawQuery, wrapper);  // bad members are skipped, as a query read does
    // A wrapper inside a wrapper is not opened again: its scheme is not https, so the check below
    // refuses it.
    u = ParseUrl(First(wrapper, "url"));
  }
  if (!u || u->Scheme != "https" || u->Host.empty() || u->HasUser || u->Path != kPairPath || u->ForceQuery ||
      !u->RawQuery.empty()) {
    return Fail(std::string(kNotInvitation));
  }

  QueryValues members;
  // HTTP clients do not send the fragment to the server, so the token and secret stay out of a
  // request for this link. Unlike in the wrapper, a malformed member fails the whole link.
  if (!ParseQuery(u->Fragment, members)) return Fail(std::string(kBadVersion));
  for (const auto& [name, values] : members) {
    // First would silently pick one of several values, so "v=1&v=2" is refused here.
    if (values.size() > 1) return Fail(std::string(kBadVersion));
  }
  // A missing member reads as "" and fails like a wrong one; members with other names are ignored.
  if (First(members, "v") != "1" || First(members, "transport") != "tls13") return Fail(std::string(kBadVersion));

  Invitation inv;
  inv.ServerID = First(members, "serverId");
  if (!ServerIDPattern().Match(inv.ServerID)) return Fail(std::string(kBadServerID));
  inv.PublicKey = First(members, "publicKey");
  inv.Token = First(members, "token");
  inv.Secret = First(members, "pairSecret");
  for (const std::string* key : {&inv.PublicKey, &inv.Token, &inv.Secret}) {
    if (!IsKeyForm(*key)) return Fail(std::string(kBadKey));
  }
  inv.URL = u->String();
  inv.Relay = u->Scheme + "://" + u->Host;
  return inv;
}

Result<KeyBytes32> KeyBytes(std::string_view text) {
  if (!KeyPattern().Match(text)) return Fail(std::string(kBadKey));
  auto raw = Base64Decode(text, Base64Form::kRawURL);
  // 43 characters carry 258 bits and 32 bytes need 256, so the last character has two spare bits.
  // Encoding again refuses texts with those bits set, which leaves one text per key; Digest of a
  // key text depends on that.
  if (!raw || raw->size() != 32 || Base64Encode(*raw, Base64Form::kRawURL) != text) {
    return Fail(std::string(kBadKey));
  }
  KeyBytes32 out;
  std::copy(raw->begin(), raw->end(), out.begin());
  return out;
}

bool IsKeyForm(std::string_view text) { return KeyBytes(text).has_value(); }

std::string Digest(std::string_view bytes) { return HexLower(Sha256(bytes)); }

std::string Fingerprint(std::string_view public_key_text) {
  auto key = KeyBytes(public_key_text);
  if (!key) return "";
  static constexpr std::string_view kKeyType = "ssh-ed25519";
  std::string blob;
  // Lengths are four bytes, high byte first: 11 for the key type becomes 00 00 00 0b. The whole
  // blob is 4 + 11 + 4 + 32 = 51 bytes.
  auto put_len = [&](uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) blob += static_cast<char>((n >> shift) & 0xff);
  };
  put_len(static_cast<uint32_t>(kKeyType.size()));
  blob += kKeyType;
  put_len(static_cast<uint32_t>(key->size()));
  blob.append(reinterpret_cast<const char*>(key->data()), key->size());
  return "SHA256:" + Base64Encode(Sha256(blob), Base64Form::kRawStd);
}

}  // namespace nolt::cloud
