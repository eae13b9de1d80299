#include "remote/executor/executor_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "remote/executor/executor_tags.h"

namespace nolt::executor {
namespace {

// The error text of a failed check, or "" when it passed.
std::string CodeOf(const Status& st) { return st ? "" : st.error().Message(); }
template <class T>
std::string CodeOf(const Result<T>& r) {
  return r ? "" : r.error().Message();
}

// [SECTION] Golden digests: canonical bytes written by hand, SHA-256 taken
// outside the code (sha256sum over tag line + bytes).

TEST(ExecutorDigests, TagLinesHaveTheirLengths) {
  EXPECT_EQ(kPrivilegedActionTag.size(), 26u);
  EXPECT_EQ(kPrivilegedApprovalTag.size(), 34u);
  EXPECT_EQ(kSystemPowerShellTag.size(), 45u);
  for (std::string_view tag : {kPrivilegedActionTag, kPrivilegedApprovalTag, kSystemPowerShellTag}) {
    EXPECT_EQ(tag.back(), '\n');
    EXPECT_EQ(tag.find('\n'), tag.size() - 1);
  }
}

TEST(ExecutorDigests, ActionHashGoldens) {
  struct Case {
    Operation op;
    std::string canonical;
    std::string_view digest;
  };
  const Case cases[] = {
      {Operation{.Kind = "exec"}, R"({"kind":"exec"})",
       "6afecbfe0a3c23ed4428c261411806fbc66cac5a8621bdf95bacd10ae2617438"},
      // An empty list is left out: same bytes, same digest.
      {Operation{.Kind = "exec", .Argv = {}}, R"({"kind":"exec"})",
       "6afecbfe0a3c23ed4428c261411806fbc66cac5a8621bdf95bacd10ae2617438"},
      {Operation{.Kind = "exec", .Cwd = "/tmp"}, R"({"kind":"exec","cwd":"/tmp"})",
       "eb0a48eb820cb14b29a6cbed4a0e7e977d58fcd468e53a89a3684e10dc4fb601"},
      {Operation{.GUISessionID = "g", .Kind = "click", .Argv = {"p", "-x"}, .Cwd = "C:\\w", .Path = "f.txt",
                 .Offset = 5, .Limit = -6, .Data = "d", .Resource = "r", .TimeoutSeconds = 30, .SessionID = "s",
                 .FrameID = "fr", .X = 10, .Y = 20, .Button = "right", .Text = "t", .Key = "k"},
       R"({"guiSessionId":"g","kind":"click","argv":["p","-x"],"cwd":"C:\\w","path":"f.txt","offset":5,"limit":-6,"data":"d","resource":"r","timeoutSeconds":30,"sessionId":"s","frameId":"fr","x":10,"y":20,"button":"right","text":"t","key":"k"})",
       "0b455ffe8c76152dcbc5d01cbacfeb6531009dcdb22c960b76ac8375ad93da8e"},
      {Operation{.Kind = "type",
                 .Text = std::string("q\"b\\s\b\f\n\r\t\x01\x1f<>&") + "\xe2\x80\xa8\xe2\x80\xa9\x7f\xc3\xa9\xff"},
       std::string(R"({"kind":"type","text":"q\"b\\s\b\f\n\r\t\u0001\u001f\u003c\u003e\u0026\u2028\u2029)") +
           "\x7f\xc3\xa9\xef\xbf\xbd\"}",
       "ab2dbf1af8a31ee44bc578bd24bd585a6316c851f7932aae0f03ae47a58b9675"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalJson(c.op), c.canonical);
    EXPECT_EQ(ActionHash(c.op), c.digest) << c.canonical;
  }
  EXPECT_EQ(CanonicalJson(Operation{.Kind = "exec"}).size(), 15u);
}

TEST(ExecutorDigests, PrivilegedGoldens) {
  PrivilegedAction screen{.Kind = "screen", .FrameID = "p", .GeometryID = "q", .WindowID = "r"};
  const std::string screen_json =
      R"({"kind":"screen","frameId":"p","geometryId":"q","windowId":"r","x":0,"y":0,"button":"","key":""})";
  EXPECT_EQ(CanonicalJson(screen), screen_json);
  EXPECT_EQ(PrivilegedActionHash(screen), "bc6e3460ed9ecd2e0ea6b917d820cf0a23680bc7e79eb5095606655c68b3f0e6");

  PrivilegedAction click{.Kind = "click", .FrameID = "f1", .GeometryID = "g1", .WindowID = "w1", .X = 100000,
                         .Button = "left"};
  EXPECT_EQ(PrivilegedActionHash(click), "304af14ec0e76cef80eae108a9223f0be0585b0aa3d2a002f54bf22aad3c1328");

  PrivilegedCapability cap{.Version = 2, .BrokerID = "b1", .ExecutorID = "e1", .OwnerGeneration = "og",
                           .Target = {.Domain = "secure-desktop", .SessionID = "1", .DesktopID = "Winlogon"},
                           .BootID = "boot", .ChallengeNonce = "n0", .StopEpoch = UINT64_MAX, .JobID = "pj",
                           .ActionHash = "ah", .IssuedAt = 1700000000, .ExpiresAt = 1700000060,
                           .Signature = "c2lnbmF0dXJl"};
  // Envelope bytes: {"capability":{...,"signature":""},"action":{screen}}.
  const std::string envelope_digest = "0e7c89ae0234c3bb8344ab40b0e7198fff9dfbe0ed284ca846d043e4aa822ce0";
  EXPECT_EQ(PrivilegedApprovalHash(cap, screen), envelope_digest);
  PrivilegedCapability other = cap;
  other.Signature = "another";
  EXPECT_EQ(PrivilegedApprovalHash(other, screen), envelope_digest);
  EXPECT_EQ(cap.Signature, "c2lnbmF0dXJl");  // the caller's capability keeps it
  other.ChallengeNonce = "n1";
  EXPECT_NE(PrivilegedApprovalHash(other, screen), envelope_digest);
}

TEST(ExecutorDigests, SystemPowerShellGolden) {
  SystemPowerShellRequest req{.Script = "Get-Date > a & b", .TimeoutSeconds = 30};
  EXPECT_EQ(CanonicalJson(req), R"({"script":"Get-Date \u003e a \u0026 b","timeoutSeconds":30})");
  EXPECT_EQ(SystemPowerShellHash(req), "fbeffe806eac549a1b125c8b473d3c6dc7efb1ed5c7bbd622d95778730c994b8");
  // The digest over the unescaped text, which must not come out.
  EXPECT_NE(SystemPowerShellHash(req), "7d42e0a165b3808e7e6715f452785e32e9b7806f4123f7829e8bf4f2e74b2e29");
}

// [SECTION] Checks: every code reached.

TEST(ExecutorChecks, PrivilegedTarget) {
  const std::string long_id(257, 's');
  struct Case {
    PrivilegedTarget t;
    std::string_view code;
  };
  const Case cases[] = {
      {{"secure-desktop", "1", "Winlogon"}, ""},
      {{"elevated-ui", std::string(256, 's'), "d"}, ""},
      {{"Secure-Desktop", "1", "d"}, kInvalidPrivilegedTarget},
      {{"desktop", "1", "d"}, kInvalidPrivilegedTarget},
      {{"elevated-ui", long_id, "d"}, kInvalidPrivilegedTarget},
      {{"elevated-ui", "a b", "d"}, kInvalidPrivilegedTarget},
      {{"elevated-ui", "1", ""}, kInvalidPrivilegedTarget},
      {{"elevated-ui", "1", "d\t"}, kInvalidPrivilegedTarget},
      {{"elevated-ui", std::string("a\0b", 3), "d"}, kInvalidPrivilegedTarget},
      {{"elevated-ui", "1", "d\r"}, kInvalidPrivilegedTarget},
      {{"elevated-ui", "1\n", "d"}, kInvalidPrivilegedTarget},
  };
  for (const Case& c : cases) EXPECT_EQ(CodeOf(c.t.Validate()), c.code) << c.t.SessionID << "/" << c.t.DesktopID;
}

TEST(ExecutorChecks, PrivilegedAction) {
  auto action = [](std::string kind, int64_t x, int64_t y, std::string button, std::string key) {
    return PrivilegedAction{.Kind = std::move(kind), .FrameID = "f", .GeometryID = "g", .WindowID = "w",
                            .X = x, .Y = y, .Button = std::move(button), .Key = std::move(key)};
  };
  struct Case {
    PrivilegedAction a;
    std::string_view code;
  };
  PrivilegedAction unbound = action("screen", 0, 0, "", "");
  unbound.WindowID = "";
  PrivilegedAction unbound_bad_kind = action("reboot", 0, 0, "", "");
  unbound_bad_kind.FrameID = "a b";
  const Case cases[] = {
      {action("key", 0, 0, "", "enter"), ""},
      {action("key", 0, 0, "", "pagedown"), ""},
      {action("key", 5, 0, "", "enter"), kUnexpectedPrivilegedParameters},
      {action("key", 0, 0, "left", "tab"), kUnexpectedPrivilegedParameters},
      {action("key", 0, 0, "", "f4"), kPrivilegedKeyNotAllowed},
      {action("key", 0, 0, "", "Enter"), kPrivilegedKeyNotAllowed},
      {action("key", 0, 0, "", ""), kPrivilegedKeyNotAllowed},
      {action("click", 0, 0, "left", ""), ""},
      {action("click", 100000, 100000, "right", ""), ""},
      {action("click", 100001, 0, "left", ""), kInvalidPrivilegedClick},
      {action("click", 0, -1, "left", ""), kInvalidPrivilegedClick},
      {action("click", 1, 1, "middle", ""), kInvalidPrivilegedClick},
      {action("click", 1, 1, "", ""), kInvalidPrivilegedClick},
      {action("click", 1, 1, "left", "enter"), kInvalidPrivilegedClick},
      {action("screen", 0, 0, "", ""), ""},
      {action("resume", 0, 0, "", ""), ""},
      {action("windows", 0, 0, "", ""), ""},
      {action("screen", 1, 0, "", ""), kUnexpectedPrivilegedParameters},
      {action("resume", 0, 0, "", "up"), kUnexpectedPrivilegedParameters},
      {action("windows", 0, 0, "right", ""), kUnexpectedPrivilegedParameters},
      {action("Screen", 0, 0, "", ""), kPrivilegedActionNotAllowed},
      {action("type", 0, 0, "", ""), kPrivilegedActionNotAllowed},
      {unbound, kInvalidPrivilegedActionBinding},
      {unbound_bad_kind, kInvalidPrivilegedActionBinding},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(c.a.Validate()), c.code) << CanonicalJson(c.a);
  }
}

TEST(ExecutorChecks, SystemPowerShellRequestAndOperation) {
  struct Case {
    std::string script;
    int64_t timeout;
    bool ok;
  };
  const Case cases[] = {
      {"Get-Date", 1, true},
      {std::string(8192, 'a'), 120, true},
      {std::string(8193, 'a'), 120, false},
      {"", 10, false},
      {"x", 0, false},
      {"x", 121, false},
      {"x", -1, false},
      {std::string("a\0b", 3), 10, false},
      {"a\xff", 10, false},
      {"\xed\xa0\x80", 10, false},  // surrogate
      {"Привет", 10, true},
  };
  for (const Case& c : cases) {
    SystemPowerShellRequest req{.Script = c.script, .TimeoutSeconds = c.timeout};
    EXPECT_EQ(CodeOf(req.Validate()), c.ok ? "" : kInvalidSystemPowerShellRequest) << c.script.size();
    Operation op{.Kind = "system-powershell", .TimeoutSeconds = c.timeout, .Text = c.script};
    auto got = SystemPowerShellOperation(op);
    EXPECT_EQ(CodeOf(got), c.ok ? "" : kInvalidSystemPowerShellOperation);
    if (got) {
      EXPECT_EQ(*got, req);
    }
  }

  const Operation base{.Kind = "system-powershell", .TimeoutSeconds = 30, .Text = "Get-Date"};
  auto with = [&](auto change) {
    Operation op = base;
    change(op);
    return CodeOf(SystemPowerShellOperation(op));
  };
  EXPECT_EQ(with([](Operation&) {}), "");
  EXPECT_EQ(with([](Operation& o) { o.Cwd = "C:\\"; }), kInvalidSystemPowerShellOperation);
  EXPECT_EQ(with([](Operation& o) { o.GUISessionID = "g"; }), kInvalidSystemPowerShellOperation);
  EXPECT_EQ(with([](Operation& o) { o.Argv = {"powershell"}; }), kInvalidSystemPowerShellOperation);
  EXPECT_EQ(with([](Operation& o) { o.X = 1; }), kInvalidSystemPowerShellOperation);
  EXPECT_EQ(with([](Operation& o) { o.Kind = "System-PowerShell"; }), kInvalidSystemPowerShellOperation);
  EXPECT_EQ(with([](Operation& o) { o.Kind = "exec"; }), kInvalidSystemPowerShellOperation);
  // Empty members are absent from the digest, so they do not count as set.
  EXPECT_EQ(with([](Operation& o) { o.Argv = {}; o.Cwd = ""; }), "");
}

TEST(ExecutorChecks, ValidateName) {
  std::string cyrillic80;
  for (int i = 0; i < 80; ++i) cyrillic80 += "ж";
  ASSERT_EQ(cyrillic80.size(), 160u);
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"Office PC", true},
      {cyrillic80, true},
      {cyrillic80 + "ж", false},
      {std::string(80, 'a'), true},
      {std::string(81, 'a'), false},
      {"", false},
      {" PC", false},
      {"PC\t", false},
      {"PC\n", false},
      {"\xc2\xa0PC", false},          // U+00A0 at the start
      {"PC\xe3\x80\x80", false},      // U+3000 at the end
      {"PC\xe2\x80\xa8", false},      // line separator at the end
      {"P\rC", false},
      {"P\x01" "C", false},
      {"P\x7f" "C", false},
      {"P\xc2\x85" "C", true},        // U+0085 inside: a control from U+0080 on is allowed
      {"P\xff" "C", true},            // an invalid byte counts as one character
      {std::string(79, 'a') + "\xff", true},
      {std::string(80, 'a') + "\xff", false},
      {"\xff", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf(ValidateName(c.name)), c.ok ? "" : kInvalidExecutorName) << c.name;
  }
}

TEST(ExecutorChecks, ApplyRunParameters) {
  const Operation network{.Kind = "network", .Resource = "old", .TimeoutSeconds = 5};
  const Operation exec{.Kind = "exec", .Argv = {"ping"}};
  auto raw = [](std::string_view bytes) { return RawJson::FromValid(std::string(bytes)); };

  struct Case {
    const Operation* op;
    RunParameters params;
    std::string_view code;
  };
  const std::string long_resource = "\"" + std::string(513, 'r') + "\"";
  const std::string max_resource = "\"" + std::string(512, 'r') + "\"";
  const Case cases[] = {
      {&network, {}, ""},
      {&network, {{"timeoutSeconds", raw("1")}}, ""},
      {&network, {{"timeoutSeconds", raw("120")}, {"resource", raw(R"("host:80")")}}, ""},
      {&network, {{"resource", raw(max_resource)}}, ""},
      {&exec, {{"timeoutSeconds", raw("60")}}, ""},
      {&network, {{"timeoutSeconds", raw("0")}}, kInvalidScenarioTimeout},
      {&network, {{"timeoutSeconds", raw("121")}}, kInvalidScenarioTimeout},
      {&network, {{"timeoutSeconds", raw("-1")}}, kInvalidScenarioTimeout},
      {&network, {{"timeoutSeconds", raw(R"("30")")}}, kInvalidScenarioTimeout},
      {&network, {{"timeoutSeconds", raw("2.5")}}, kInvalidScenarioTimeout},
      {&network, {{"timeoutSeconds", raw("3e1")}}, kInvalidScenarioTimeout},
      {&network, {{"timeoutSeconds", raw("null")}}, kInvalidScenarioTimeout},
      {&network, {{"timeoutSeconds", raw("true")}}, kInvalidScenarioTimeout},
      {&network, {{"timeoutSeconds", RawJson()}}, kInvalidScenarioTimeout},
      {&network, {{"timeoutSeconds", raw("99999999999999999999")}}, kInvalidScenarioTimeout},
      {&exec, {{"resource", raw(R"("host:80")")}}, kInvalidScenarioResource},
      {&network, {{"resource", raw("null")}}, kInvalidScenarioResource},
      {&network, {{"resource", raw(R"("")")}}, kInvalidScenarioResource},
      {&network, {{"resource", raw(long_resource)}}, kInvalidScenarioResource},
      {&network, {{"resource", raw(R"("a\nb")")}}, kInvalidScenarioResource},
      {&network, {{"resource", raw(R"("a\rb")")}}, kInvalidScenarioResource},
      {&network, {{"resource", raw(R"("a\u0000b")")}}, kInvalidScenarioResource},
      {&network, {{"resource", raw("80")}}, kInvalidScenarioResource},
      {&network, {{"Resource", raw(R"("host")")}}, kUnknownScenarioParameter},
      {&network, {{"TimeoutSeconds", raw("5")}}, kUnknownScenarioParameter},
      {&network, {{"cwd", raw(R"("/")")}}, kUnknownScenarioParameter},
      {&network, {{"timeoutSeconds", raw("30")}, {"zzz", raw("1")}}, kUnknownScenarioParameter},
  };
  for (const Case& c : cases) {
    auto got = ApplyRunParameters(*c.op, c.params);
    EXPECT_EQ(CodeOf(got), c.code) << (c.params.empty() ? "" : c.params.begin()->first);
  }

  auto changed = ApplyRunParameters(network, {{"timeoutSeconds", raw("120")}, {"resource", raw(R"("h\u003c:1")")}});
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, (Operation{.Kind = "network", .Resource = "h<:1", .TimeoutSeconds = 120}));
  EXPECT_EQ(network.TimeoutSeconds, 5);  // the given operation stays as it was
  EXPECT_EQ(*ApplyRunParameters(exec, {}), exec);
}

}  // namespace
}  // namespace nolt::executor
