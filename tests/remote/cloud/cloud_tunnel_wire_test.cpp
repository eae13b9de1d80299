#include "remote/cloud/cloud_tunnel_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "peer/peer_tunnel.h"
#include "remote/cloud/cloud_channel.h"
#include "remote/cloud/cloud_encoding.h"
#include "remote/cloud/cloud_identity.h"
#include "remote/cloud/cloud_tls_bio.h"

namespace nolt::cloud {
namespace {

TEST(CloudFrame, WriteLimitIsSixteenMiB) {
  auto exact = EncodeFrame(std::string(kMaxFramePayload, 'a'));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), kMaxFramePayload + 4);
  EXPECT_EQ(exact->substr(0, 4), std::string("\x01\x00\x00\x00", 4));

  auto over = EncodeFrame(std::string(kMaxFramePayload + 1, 'a'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "сообщение слишком большое");

  auto empty = EncodeFrame("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::string(4, '\0'));  // a bare zero length
}

TEST(CloudFrame, ReaderCutsFramesAcrossArbitraryChunks) {
  std::string stream = *EncodeFrame("first") + *EncodeFrame(std::string(70000, 'x')) + *EncodeFrame("z");
  std::string buf;
  FrameReader reader;
  std::vector<std::string> got;
  // One byte at a time: where bytes arrive in chunks has no meaning.
  for (char c : stream) {
    buf += c;
    while (auto f = reader.Next(buf, kMessageFrameLimit)) {
      ASSERT_TRUE(*f);
      got.push_back(**f);
    }
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "first");
  EXPECT_EQ(got[1].size(), 70000u);
  EXPECT_EQ(got[2], "z");
}

TEST(CloudFrame, ReaderRefusesZeroAndOverLimitAtTheHeader) {
  struct Case {
    uint32_t length;
    size_t limit;
    bool ok;
  };
  for (const Case c : {Case{0, 4096, false}, Case{4096, 4096, true}, Case{4097, 4096, false},
                       Case{8193, 8192, false}, Case{uint32_t(kMaxFramePayload) + 1, kMessageFrameLimit, false}}) {
    SCOPED_TRACE(c.length);
    std::string buf;
    for (int shift : {24, 16, 8, 0}) buf += static_cast<char>((c.length >> shift) & 0xff);
    FrameReader reader;
    auto f = reader.Next(buf, c.limit);
    if (c.ok) {
      EXPECT_FALSE(f.has_value());  // waits for the payload
    } else {
      ASSERT_TRUE(f.has_value());
      ASSERT_FALSE(*f);
      EXPECT_EQ(f->error().Message(), "некорректный размер сообщения");
    }
  }
}

TEST(CloudFrame, PiecesOfAtMost32KiB) {
  const std::string bytes(100000, 'p');
  auto pieces = SplitPieces(bytes, kMaxStreamPiece);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].size(), 32768u);
  EXPECT_EQ(pieces[1].size(), 32768u);
  EXPECT_EQ(pieces[2].size(), 32768u);
  EXPECT_EQ(pieces[3].size(), 1696u);
}

TEST(CloudFrame, TagsHaveTheirLengths) {
  EXPECT_EQ(kCertificateTag.size(), 24u);
  EXPECT_EQ(kDeviceTag.size(), 30u);
  EXPECT_EQ(kBackendTag.size(), 31u);
}

TEST(CloudFrame, AnyBase64Form) {
  const std::string bytes = "\xfb\xff\x01 certificate";
  for (Base64Form f : {Base64Form::kStd, Base64Form::kRawStd, Base64Form::kURL, Base64Form::kRawURL}) {
    auto d = DecodeAnyBase64(Base64Encode(bytes, f));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, bytes);
  }
  auto bad = DecodeAnyBase64("a*b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "base64");
}

TEST(CloudFrame, ProofMembersInWireOrder) {
  ProofFrame p;
  p.PairSecret = "";
  p.PublicKey = "K";
  p.Signature = "S";
  EXPECT_EQ(EncodeProof(p), R"({"pairSecret":"","publicKey":"K","signature":"S"})");
  p.Backend = "claude-sdk-v1";
  p.BackendSignature = "B";
  EXPECT_EQ(EncodeProof(p),
            R"({"backend":"claude-sdk-v1","backendSignature":"B","pairSecret":"","publicKey":"K","signature":"S"})");
}

TEST(CloudFrame, SignedMessages) {
  EXPECT_EQ(DeviceMessage("sid", "chal", "key", ""),
            std::string(kDeviceTag) + "sid\nchal\nkey\n" +
                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // digest of nothing
  EXPECT_EQ(BackendMessage("sid", "chal", "key", "", "claude-sdk-v1"),
            std::string(kBackendTag) + "sid\nchal\nkey\n" +
                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\nclaude-sdk-v1");
  EXPECT_EQ(CertificateMessage("sid", "der"), std::string(kCertificateTag) + "sid\n" + Digest("der"));
}

// [SECTION] Certificate frame

class CertificateFrameTest : public ::testing::Test {
 protected:
  Identity server_key = GenerateIdentity();
  Server server{"https://relay.example", "0f8fad5b-d9cb-469f-a165-70867728950e", server_key.PublicKey()};

  std::string Frame(std::string_view der, int64_t version = 2) {
    return testpeer::CertificateFrameFor(server.ServerID, server_key.Seed(), der, version);
  }
};

TEST_F(CertificateFrameTest, AcceptsASignedLeafUpTo4096Bytes) {
  auto leaf = testpeer::MakeAgentCertificate(server_key.Seed(), kMaxCertificateDer);
  ASSERT_TRUE(leaf) << leaf.error().Message();
  ASSERT_EQ(leaf->der.size(), 4096u);
  // The peer writes the certificate in padded standard Base64 and the
  // signature in unpadded base64url.
  auto der = VerifyCertificate(Frame(leaf->der), server);
  ASSERT_TRUE(der) << der.error().Message();
  EXPECT_EQ(*der, leaf->der);

  // Member names match without regard to letter case.
  std::string upper = Frame(leaf->der);
  upper.replace(upper.find("\"version\""), 9, "\"VERSION\"");
  EXPECT_TRUE(VerifyCertificate(upper, server));
}

TEST_F(CertificateFrameTest, RefusesMalformedFrames) {
  struct Case {
    std::string name;
    std::string frame;
    std::string error;
  };
  const std::string bad_answer = "некорректный ответ облачного сервера";
  const std::string der = "0123456789";
  std::string bad_sig = Frame(der);
  bad_sig.replace(bad_sig.find("\"signature\":\"") + 13, 4, "AAAA");
  const Case cases[] = {
      {"version 1", Frame(der, 1), bad_answer},
      {"empty certificate", Frame(""), bad_answer},
      {"4097 bytes", Frame(std::string(4097, 'c')), bad_answer},
      {"not JSON", "certificate", bad_answer},
      {"version as text", R"({"version":"2","certificate":"AA==","signature":""})", bad_answer},
      {"certificate not base64", R"({"version":2,"certificate":"*","signature":""})", bad_answer},
      {"signature not base64", R"({"version":2,"certificate":"AA==","signature":"*"})", bad_answer},
      {"signature of another message", bad_sig, "подпись сертификата не совпадает с ключом сервера"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = VerifyCertificate(c.frame, server);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
  }

  // Signed by some other key.
  Identity other = GenerateIdentity();
  auto r = VerifyCertificate(testpeer::CertificateFrameFor(server.ServerID, other.Seed(), der), server);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "подпись сертификата не совпадает с ключом сервера");

  Server bad_key = server;
  bad_key.PublicKey = "short";
  r = VerifyCertificate(Frame(der), bad_key);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "некорректный ключ приглашения");
}

// [SECTION] TLS over memory BIOs

// Moves ciphertext between the two ends until neither has any to give.
void Shuttle(TlsBio& a, TlsBio& b) {
  for (bool moved = true; moved;) {
    std::string out;
    moved = false;
    if (a.TakeOutput(out)) {
      b.Feed(out);
      moved = true;
    }
    out.clear();
    if (b.TakeOutput(out)) {
      a.Feed(out);
      moved = true;
    }
    (void)a.Handshake();
    (void)b.Handshake();
  }
}

struct TlsPair {
  std::unique_ptr<TlsBio> client, server;
};

// A client pinned to `leaf` and a server presenting it, handshaken over memory.
void Handshaken(const testpeer::AgentCertificate& leaf, TlsPair& pair) {
  auto client = TlsBio::NewClient({"localhost", "nolt/2", Sha256(leaf.der)});
  auto server = TlsBio::NewServer({leaf.der, leaf.key_seed, "nolt/2"});
  ASSERT_TRUE(client && server);
  pair = {std::move(*client), std::move(*server)};
  EXPECT_EQ(pair.client->Handshake(), TlsBio::Progress::kWantInput);
  Shuttle(*pair.client, *pair.server);
  ASSERT_TRUE(pair.client->handshake_done());
  ASSERT_TRUE(pair.server->handshake_done());
}

TEST(CloudTlsBio, PinnedHandshakeAndData) {
  Identity server_key = GenerateIdentity();
  auto leaf = testpeer::MakeAgentCertificate(server_key.Seed());
  ASSERT_TRUE(leaf);
  TlsPair tls;
  ASSERT_NO_FATAL_FAILURE(Handshaken(*leaf, tls));
  EXPECT_EQ(tls.client->Alpn(), "nolt/2");

  ASSERT_TRUE(tls.client->Write(std::string(100000, 'd')));
  Shuttle(*tls.client, *tls.server);
  std::string got;
  ASSERT_TRUE(tls.server->Read(got, 1 << 20));
  EXPECT_EQ(got, std::string(100000, 'd'));
}

// However the ciphertext is handed over (in pieces of any size, taken over
// whole while input is still unread, appended to output already taken), the
// plaintext comes out as it went in, in order.
TEST(CloudTlsBio, CiphertextHandedOverInAnyPiecesGivesThePlaintextBack) {
  Identity server_key = GenerateIdentity();
  auto leaf = testpeer::MakeAgentCertificate(server_key.Seed());
  ASSERT_TRUE(leaf);
  struct Case {
    const char* what;
    size_t piece;  // 0: the whole output at once
    bool take_over;
  };
  const Case cases[] = {
      {"whole", 0, false}, {"taken over whole", 0, true}, {"single bytes", 1, false},
      {"odd pieces taken over", 4099, true}, {"records and a bit", 16 * 1024 + 37, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsPair tls;
    ASSERT_NO_FATAL_FAILURE(Handshaken(*leaf, tls));
    TlsBio& client = *tls.client;
    TlsBio& server = *tls.server;

    std::string sent;
    for (int i = 0; sent.size() < 300000; ++i) sent += "кадр " + std::to_string(i) + ";";
    // Written in three parts; the output of the first is taken before the
    // others are appended to it.
    std::string wire;
    ASSERT_TRUE(client.Write(std::string_view(sent).substr(0, 1000)));
    ASSERT_TRUE(client.TakeOutput(wire));
    ASSERT_TRUE(client.Write(std::string_view(sent).substr(1000, 100000)));
    ASSERT_TRUE(client.Write(std::string_view(sent).substr(101000)));
    ASSERT_TRUE(client.TakeOutput(wire));
    EXPECT_FALSE(client.TakeOutput(wire));

    std::string got;
    const size_t piece = c.piece == 0 ? wire.size() : c.piece;
    for (size_t at = 0; at < wire.size(); at += piece) {
      std::string part = wire.substr(at, piece);
      if (c.take_over) {
        server.FeedFrom(part);
        EXPECT_TRUE(part.empty());
      } else {
        server.Feed(part);
      }
      // Read only every other piece, so that input is often left unread.
      if ((at / piece) % 2 == 1) {
        ASSERT_TRUE(server.Read(got, 1 << 20));
      }
    }
    ASSERT_TRUE(server.Read(got, 1 << 20));
    EXPECT_EQ(server.InputPending(), 0u);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
  }
}

// Spaced writes: a room of `gap` bytes before every `every` bytes of the
// ciphertext and none at its end; with the rooms cut out it reads back as
// the parts in order, after the output that waited before it.
TEST(CloudTlsBio, SpacedWritesLeaveARoomBeforeEveryPiece) {
  Identity server_key = GenerateIdentity();
  auto leaf = testpeer::MakeAgentCertificate(server_key.Seed());
  ASSERT_TRUE(leaf);
  struct Case {
    const char* what;
    size_t every;
    size_t gap;
  };
  const Case cases[] = {
      {"single bytes", 1, 6},          {"short pieces", 125, 8},           {"a record and a bit", 16 * 1024 + 23, 8},
      {"pieces", 32 * 1024, 8},        {"longer than it all", 1 << 20, 14},
  };
  const std::string before = "до";
  const std::string head("\x00\x01\x86\xa0", 4);
  std::string body;
  for (int i = 0; body.size() < 100000; ++i) body += "кадр " + std::to_string(i) + ";";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TlsPair tls;
    ASSERT_NO_FATAL_FAILURE(Handshaken(*leaf, tls));
    TlsBio& client = *tls.client;
    TlsBio& server = *tls.server;

    std::string wire;
    ASSERT_TRUE(client.Write(before));
    ASSERT_TRUE(client.TakeOutput(wire));
    std::string spaced;
    ASSERT_TRUE(client.WriteSpaced({"", head, body}, c.every, c.gap, spaced));
    std::string none;
    EXPECT_FALSE(client.TakeOutput(none)) << "spaced records went to the output";
    size_t rooms = 0;
    for (size_t at = 0; at < spaced.size();) {
      ASSERT_GT(spaced.size() - at, c.gap) << "a room at the end";
      at += c.gap;
      ++rooms;
      const size_t take = std::min(c.every, spaced.size() - at);
      wire.append(spaced, at, take);
      at += take;
    }
    const size_t cipher = spaced.size() - rooms * c.gap;
    EXPECT_EQ(rooms, (cipher + c.every - 1) / c.every);
    server.Feed(wire);
    std::string got;
    ASSERT_TRUE(server.Read(got, 1 << 20));
    EXPECT_TRUE(got == before + head + body);
  }
}

TEST(CloudTlsBio, LeafThatIsNotThePinFailsTheHandshake) {
  Identity server_key = GenerateIdentity();
  auto pinned = testpeer::MakeAgentCertificate(server_key.Seed());
  auto presented = testpeer::MakeAgentCertificate(server_key.Seed());
  ASSERT_TRUE(pinned && presented);
  auto client = TlsBio::NewClient({"localhost", "nolt/2", Sha256(pinned->der)});
  auto server = TlsBio::NewServer({presented->der, presented->key_seed, "nolt/2"});
  ASSERT_TRUE(client && server);
  (void)(*client)->Handshake();
  Shuttle(**client, **server);
  EXPECT_FALSE((*client)->handshake_done());
  EXPECT_EQ((*client)->Handshake(), TlsBio::Progress::kFailed);
  EXPECT_EQ((*client)->error().Message(), "сертификат сервера не совпадает с приглашением");
}

}  // namespace
}  // namespace nolt::cloud
