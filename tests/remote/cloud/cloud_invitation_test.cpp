/*
 * Tests how an invitation link becomes a relay address, server ID, keys and profile ID, and which
 * error text a bad link gets. Members, Without and Link build a valid link from constants, and the
 * cases alter pieces of it before passing it to ParseInvitation. Some links in the error table
 * fail in two ways and so pin which error wins: length before link form, version before server ID,
 * server ID before key. The last tests call the key, digest and fingerprint helpers directly.
 */
#include "remote/cloud/cloud_invitation.h"

#include <gtest/gtest.h>

#include <string>

namespace nolt::cloud {
namespace {

constexpr std::string_view kServerID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kPub = "A6EHv_POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg";
constexpr std::string_view kToken = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// 32 bytes of 0xff: the last character carries four bits and two zero bits.
const std::string kSecret = std::string(42, '_') + "8";

// Tests compare these texts exactly, so a change of wording in the parser has to be made here too.
constexpr std::string_view kTooLong = "ссылка слишком длинная";
constexpr std::string_view kNotLink = "нужна HTTPS-ссылка приглашения Nolt с сервера";
constexpr std::string_view kVersion = "версия приглашения не поддерживается";
constexpr std::string_view kServer = "некорректный номер сервера";
constexpr std::string_view kKey = "некорректный ключ приглашения";

// The six members in their usual order, leaving out skip.
std::string Members(std::string_view skip = "") {
  const std::pair<std::string_view, std::string> members[] = {
      {"v", "1"}, {"transport", "tls13"}, {"serverId", std::string(kServerID)}, {"publicKey", std::string(kPub)},
      {"token", std::string(kToken)}, {"pairSecret", kSecret}};
  std::string out;
  for (const auto& [name, value] : members) {
    // An empty skip matches no name, so all six members are kept.
    if (name == skip) continue;
    // Tied to the output rather than to the position, so leaving out "v", the first member, does
    // not leave a leading '&'.
    if (!out.empty()) out += '&';
    out += std::string(name) + "=" + value;
  }
  return out;
}
// Lets a case put a changed value in place of the usual one, as in "v=2&" + Without("v"). Adding
// it to the full list would repeat the name, which is an error of its own and would hide the one
// under test.
std::string Without(std::string_view name) { return Members(name); }
std::string Link(const std::string& fragment = Members(), const std::string& base = "https://relay.example:8443/pair") {
  return base + "#" + fragment;
}
// A link inside the wrapper's url value contains '#', '&' and '=', which would otherwise end or
// split that value. ':' is 0x3A and becomes "%3A".
std::string PercentEncode(std::string_view s) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned keeps the argument within the range isalnum accepts, and keeps c >> 4 between 0 and
  // 15 for bytes above 0x7F.
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
TEST(CloudInvitation, PlainLink) {
  // The blanks, tab and line ends around the link must be gone from the stored URL, which has to
  // equal Link() exactly.
  auto inv = ParseInvitation(" \t" + Link() + "\r\n ");
  ASSERT_TRUE(inv) << inv.error().Message();
  EXPECT_EQ(inv->URL, Link());
  EXPECT_EQ(inv->Relay, "https://relay.example:8443");
  EXPECT_EQ(inv->ServerID, kServerID);
  EXPECT_EQ(inv->PublicKey, kPub);
  EXPECT_EQ(inv->Token, kToken);
  EXPECT_EQ(inv->Secret, kSecret);
  // sha256("https://relay.example:8443/" + id), and without the port.
  EXPECT_EQ(inv->ProfileID(), "cloud:7f77eadfe68029028aaaabd07020eb4fae320c97b60c827cd572af8f2db466c8");
  // The port is part of Relay and Relay is part of the hashed text, so the same server ID without
  // the port gets a different profile ID.
  auto no_port = ParseInvitation(Link(Members(), "https://relay.example/pair"));
  ASSERT_TRUE(no_port);
  EXPECT_EQ(no_port->Relay, "https://relay.example");
  EXPECT_EQ(no_port->ProfileID(), "cloud:539d069025ff37a9d0127d028016d441c70e099b11dcaf2a50590a3f3d76bb62");
}

TEST(CloudInvitation, WrittenBackByTheUrlReader) {
  // Members in any order, escapes decoded in values, an upper-case scheme.
  std::string fragment = "pairSecret=" + kSecret + "&token=" + std::string(kToken) + "&publicKey=" +
                         std::string(kPub) + "&serverId=0f8f%61d5b-d9cb-469f-a165-70867728950e&transport=tls13&v=1";
  // %61 is 'a', so ServerID equals the plain constant while URL keeps the escape. The scheme comes
  // back in lower case.
  auto inv = ParseInvitation(Link(fragment, "HTTPS://relay.example/pair"));
  ASSERT_TRUE(inv) << inv.error().Message();
  EXPECT_EQ(inv->ServerID, kServerID);
  EXPECT_EQ(inv->URL, "https://relay.example/pair#" + fragment);  // valid escapes stay as written
  // A blank is written back escaped; a path escape stays as written.
  auto spaced = ParseInvitation(Link(Members() + "&note=a b", "https://relay.example/p%61ir"));
  ASSERT_TRUE(spaced) << spaced.error().Message();
  EXPECT_EQ(spaced->URL, "https://relay.example/p%61ir#" + Members() + "&note=a%20b");
}

TEST(CloudInvitation, WrapperLink) {
  auto inv = ParseInvitation("nolt://pair?url=" + PercentEncode(Link()) + "&x=1");
  ASSERT_TRUE(inv) << inv.error().Message();
  EXPECT_EQ(inv->URL, Link());
  EXPECT_EQ(inv->Relay, "https://relay.example:8443");
  EXPECT_EQ(inv->Secret, kSecret);
  // The first "url" counts; the wrapper's scheme is compared lower-cased.
  auto first = ParseInvitation("NOLT://pair?url=" + PercentEncode(Link()) + "&url=x");
  ASSERT_TRUE(first) << first.error().Message();
}

TEST(CloudInvitation, ErrorsInCheckOrder) {
  struct Case {
    std::string name;
    std::string link;
    std::string_view error;
  };
  std::string padding = "&x=";
  // Fills the ignored member x until the link has 4096 bytes, the longest length accepted. One
  // more 'a' makes the first case fail.
  const std::string exact = Link() + padding + std::string(4096 - Link().size() - padding.size(), 'a');
  // Two pairs of cases are easy to confuse. A bare "%zz" is refused as a URL, while "%25zz" passes
  // that step, decodes to "%zz" and then fails as a member, which gives the version error. An
  // unknown member is ignored when it appears once, but the same unknown name twice gives the
  // version error as well.
  const Case cases[] = {
      {"4097 bytes", exact + "a", kTooLong},
      {"4097 bytes that fail later too", "http://" + std::string(4100, 'a'), kTooLong},
      {"http", Link(Members(), "http://relay.example/pair"), kNotLink},
      {"path with a trailing slash", Link(Members(), "https://relay.example/pair/"), kNotLink},
      {"other path", Link(Members(), "https://relay.example/"), kNotLink},
      {"query", Link(Members(), "https://relay.example/pair?a=1"), kNotLink},
      {"empty query", Link(Members(), "https://relay.example/pair?"), kNotLink},
      {"user information", Link(Members(), "https://user@relay.example/pair"), kNotLink},
      {"empty user information", Link(Members(), "https://@relay.example/pair"), kNotLink},
      {"no host", Link(Members(), "https:///pair"), kNotLink},
      {"bad port", Link(Members(), "https://relay.example:84a/pair"), kNotLink},
      {"bad path escape", Link(Members(), "https://relay.example/pa%zzir"), kNotLink},
      {"bad fragment escape", Link(Members() + "&x=%zz"), kNotLink},
      {"not a URL", "relay.example/pair#" + Members(), kNotLink},
      {"opaque", "https:relay.example/pair#" + Members(), kNotLink},
      {"wrapper with another host", "nolt://PAIR?url=" + PercentEncode(Link()), kNotLink},
      {"wrapper without url", "nolt://pair?link=" + PercentEncode(Link()), kNotLink},
      {"wrapper around http", "nolt://pair?url=" + PercentEncode(Link(Members(), "http://relay.example/pair")),
       kNotLink},
      {"v 2", Link("v=2&" + Without("v")), kVersion},
      {"v twice", Link("v=1&" + Members()), kVersion},
      {"no v", Link(Without("v")), kVersion},
      {"no transport", Link(Without("transport")), kVersion},
      {"transport tls12", Link(Without("transport") + "&transport=tls12"), kVersion},
      {"semicolon", Link(Members() + "&a=1;b=2"), kVersion},
      {"escape that decodes to a bad escape", Link(Members() + "&x=%25zz"), kVersion},
      {"extra member twice", Link(Members() + "&x=1&x=1"), kVersion},
      {"version before server", Link("v=2&" + Without("v") + "&serverId=X"), kVersion},
      {"no serverId", Link(Without("serverId")), kServer},
      {"upper-case serverId", Link(Without("serverId") + "&serverId=0F8FAD5B-D9CB-469F-A165-70867728950E"), kServer},
      {"serverId with a tail", Link(Without("serverId") + "&serverId=" + std::string(kServerID) + "0"), kServer},
      {"server before key", Link("v=1&transport=tls13&serverId=x&publicKey=bad"), kServer},
      {"no token", Link(Without("token")), kKey},
      {"no pairSecret", Link(Without("pairSecret")), kKey},
      {"key of 42 characters", Link(Without("publicKey") + "&publicKey=" + std::string(kPub.substr(0, 42))), kKey},
      {"key of 44 characters", Link(Without("publicKey") + "&publicKey=" + std::string(kPub) + "A"), kKey},
      {"padded key", Link(Without("token") + "&token=" + PercentEncode(std::string(kToken) + "=")), kKey},
      {"spare bits set", Link(Without("pairSecret") + "&pairSecret=" + std::string(43, '_')), kKey},
      {"standard alphabet", Link(Without("token") + "&token=" + PercentEncode("+" + std::string(kToken.substr(1)))),
       kKey},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto inv = ParseInvitation(tc.link);
    // Ends the test if the link is accepted, because the next line reads an error that exists only
    // in a failed result.
    ASSERT_FALSE(inv);
    EXPECT_EQ(inv.error().Message(), tc.error);
  }
  // Confirms the padding arithmetic, without which the 4097-byte case would not test the limit.
  ASSERT_EQ(exact.size(), 4096u);
  EXPECT_TRUE(ParseInvitation(exact));
  // Trimming comes before the length check: these 4099 bytes shrink to 4096 and pass.
  EXPECT_TRUE(ParseInvitation("  " + exact + "\n"));
  EXPECT_TRUE(ParseInvitation(Link(Members() + "&note=ignored&other=")));
}

TEST(CloudInvitation, KeyForm) {
  EXPECT_TRUE(KeyBytes(kPub));
  EXPECT_TRUE(KeyBytes(kSecret));
  auto token = KeyBytes(kToken);
  ASSERT_TRUE(token);
  // The token text encodes the bytes 0 to 31, so byte i must equal i, which also proves the byte
  // order.
  for (int i = 0; i < 32; ++i) EXPECT_EQ((*token)[i], i);
  // The first four have the wrong length. The last three have 43 characters and fail for their
  // content: spare bits set, a padding sign, and '+', which the URL-safe alphabet lacks.
  for (std::string bad : {std::string(), std::string(kPub.substr(0, 42)), std::string(kPub) + "A",
                          std::string(kToken) + "=", std::string(43, '_'), std::string(kPub.substr(0, 42)) + "=",
                          std::string(kPub.substr(0, 42)) + "+"}) {
    SCOPED_TRACE(bad);
    auto k = KeyBytes(bad);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().Message(), kKey);
  }
}

// Fingerprint reports a key text of the wrong form as an empty string, not as an error, so callers
// have to check for that. The digest of empty text is the standard SHA-256 of no input, and a
// token for a request without a body carries it too.
TEST(CloudInvitation, DigestAndFingerprint) {
  EXPECT_EQ(Digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // As ssh-keygen -l prints it for the same key.
  EXPECT_EQ(Fingerprint(kPub), "SHA256:lbmsoA0yIEcEiVDRnMWuzm+nV+3ZEEpVIURqFoeSspg");
  EXPECT_EQ(Fingerprint(""), "");
  EXPECT_EQ(Fingerprint(std::string(kPub) + "A"), "");
  EXPECT_EQ(Fingerprint(std::string(43, '_')), "");
}

}  // namespace
}  // namespace nolt::cloud
