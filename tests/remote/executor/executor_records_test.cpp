#include "remote/executor/executor_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace nolt::executor {
namespace {

// Hand-written wire forms of zero records, reused inside bigger ones.
constexpr std::string_view kZeroOperation = R"({"kind":""})";
constexpr std::string_view kZeroInfo =
    R"({"name":"","hostname":"","os":"","architecture":"","user":"","home":"","version":"","screenState":""})";
constexpr std::string_view kZeroPermissions =
    R"({"diagnostics":false,"files":false,"exec":false,"screen":false,"gui":false})";
constexpr std::string_view kZeroTarget = R"({"domain":"","sessionId":"","desktopId":""})";
constexpr std::string_view kZeroAction =
    R"({"kind":"","frameId":"","geometryId":"","windowId":"","x":0,"y":0,"button":"","key":""})";

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

const std::string kZeroExecutor =
    Cat({R"({"id":"","publicKey":"","name":"","aliases":null,"info":)", kZeroInfo, R"(,"permissions":)",
         kZeroPermissions,
         R"(,"revision":0,"generation":"","bindingState":"","connectionState":"","accessEnabled":false,"lastSeenAt":0})"});
const std::string kZeroCapability =
    Cat({R"({"version":0,"brokerId":"","executorId":"","ownerGeneration":"","target":)", kZeroTarget,
         R"(,"bootId":"","challengeNonce":"","stopEpoch":0,"jobId":"","actionHash":"","issuedAt":0,"expiresAt":0,"signature":""})"});

// Encodes v, expects text, and decodes text back into v.
template <class T>
void ExpectWire(const T& v, std::string_view text) {
  EXPECT_EQ(EncodeRecord(v), text);
  auto back = DecodeRecord<T>(text);
  ASSERT_TRUE(back.has_value()) << back.error().Message() << "\n" << text;
  EXPECT_TRUE(*back == v) << "decoded differently: " << text;
}

// [SECTION] Zero records: always-written members in order, omitted ones absent.

TEST(ExecutorRecords, ZeroRecordsWriteOnlyUnmarkedMembers) {
  ExpectWire(Operation{}, kZeroOperation);
  ExpectWire(Grant{}, R"({"jobId":"","executorId":"","generation":"","requestHash":"","expiresAt":0,"signature":""})");
  ExpectWire(Job{}, Cat({R"({"id":"","operationId":"","executorId":"","executorName":"","generation":"","operation":)",
                         kZeroOperation, R"(,"requestHash":"","state":"","revision":0,"createdAt":0})"}));
  ExpectWire(Approval{}, R"({"id":"","jobId":"","executorId":"","requestHash":"","revision":0,"expiresAt":0,"state":""})");
  ExpectWire(Scenario{}, Cat({R"({"id":"","name":"","description":"","version":0,"operation":)", kZeroOperation, "}"}));
  ExpectWire(Permissions{}, kZeroPermissions);
  ExpectWire(Info{}, kZeroInfo);
  ExpectWire(Executor{}, kZeroExecutor);
  ExpectWire(PairRequest{}, Cat({R"({"id":"","executorId":"","publicKey":"","info":)", kZeroInfo,
                                 R"(,"state":"","revision":0,"createdAt":0,"expiresAt":0})"}));
  ExpectWire(ExecRule{},
             R"({"id":"","revision":0,"state":"","executorId":"","generation":"","argv":null,"createdFromApprovalId":"","createdFromRequestHash":"","createdAt":0,"updatedAt":0,"uses":0})");
  ExpectWire(ExecRuleDifference{}, R"({"ruleId":"","state":"","field":""})");
  ExpectWire(SystemPowerShellRequest{}, R"({"script":"","timeoutSeconds":0})");
  ExpectWire(SystemPowerShellRule{},
             R"({"id":"","revision":0,"state":"","mode":"","executorId":"","generation":"","brokerId":"","brokerPublicKey":"","enrollmentEpoch":0,"request":{"script":"","timeoutSeconds":0},"payloadHash":"","createdFromApprovalId":"","createdFromRequestHash":"","createdAt":0,"updatedAt":0,"uses":0})");
  ExpectWire(GUISession{},
             R"({"id":"","executorId":"","executorName":"","generation":"","threadId":"","revision":0,"state":"","createdAt":0})");
  ExpectWire(PrivilegedTarget{}, kZeroTarget);
  ExpectWire(PrivilegedAction{}, kZeroAction);
  ExpectWire(PrivilegedCapability{}, kZeroCapability);
  ExpectWire(PrivilegedApproval{}, Cat({R"({"id":"","revision":0,"state":"","executorName":"","capability":)",
                                        kZeroCapability, R"(,"action":)", kZeroAction,
                                        R"(,"envelopeHash":"","createdAt":0})"}));
  ExpectWire(PrivilegedStatus{},
             R"({"executorId":"","brokerId":"","state":"","reason":"","nativeReady":false,"ownerGeneration":"","bootId":"","revision":0,"checkedAt":0,"validUntil":0})");
  ExpectWire(PrivilegedJob{},
             R"({"id":"","approvalId":"","executorId":"","brokerId":"","state":"","revision":0,"createdAt":0})");
  ExpectWire(PrivilegedRule{},
             R"({"id":"","revision":0,"state":"","executorId":"","brokerId":"","ownerGeneration":"","enrollmentEpoch":0,"bootId":"","stopEpoch":0,"actionKind":"","targetDomain":"","createdFromApprovalId":"","createdFromEnvelopeHash":"","createdAt":0,"updatedAt":0})");
  ExpectWire(Snapshot{},
             R"({"revision":0,"executors":null,"requests":null,"jobs":null,"scenarios":null,"approvals":null,"snapshotAt":0})");
  ExpectWire(Policy{}, R"({"status":""})");
}

// [SECTION] Filled records: every member, each with its own value.

TEST(ExecutorRecords, FilledOperationJobApprovalScenario) {
  Operation op{.GUISessionID = "g", .Kind = "click", .Argv = {"p", "-x"}, .Cwd = "C:\\w", .Path = "f.txt",
               .Offset = 5, .Limit = -6, .Data = "d", .Resource = "r", .TimeoutSeconds = 30, .SessionID = "s",
               .FrameID = "fr", .X = 10, .Y = 20, .Button = "right", .Text = "t", .Key = "k"};
  ExpectWire(op,
             R"({"guiSessionId":"g","kind":"click","argv":["p","-x"],"cwd":"C:\\w","path":"f.txt","offset":5,"limit":-6,"data":"d","resource":"r","timeoutSeconds":30,"sessionId":"s","frameId":"fr","x":10,"y":20,"button":"right","text":"t","key":"k"})");

  Job job{.SystemPowerShellRuleID = "sr", .SystemPowerShellRuleRevision = 2, .ID = "j", .OperationID = "o",
          .ExecutorID = "e", .ExecutorName = "PC", .Generation = "g1", .ThreadID = "t",
          .Operation = {.Kind = "exec", .Argv = {"ls"}}, .RequestHash = "h", .State = "succeeded", .Revision = 7,
          .ExecRuleID = "er", .ScenarioID = "sc", .ScenarioVersion = 3, .CreatedAt = 100, .StartedAt = 101,
          .FinishedAt = 102, .Result = RawJson::FromValid(R"({"code":0})"), .Error = "boom",
          .Grant = Grant{.JobID = "j", .ExecutorID = "e", .Generation = "g1", .RequestHash = "h",
                         .ExpiresAt = 200, .Signature = "sig"}};
  ExpectWire(job,
             R"({"systemPowerShellRuleId":"sr","systemPowerShellRuleRevision":2,"id":"j","operationId":"o","executorId":"e","executorName":"PC","generation":"g1","threadId":"t","operation":{"kind":"exec","argv":["ls"]},"requestHash":"h","state":"succeeded","revision":7,"execRuleId":"er","scenarioId":"sc","scenarioVersion":3,"createdAt":100,"startedAt":101,"finishedAt":102,"result":{"code":0},"error":"boom","grant":{"jobId":"j","executorId":"e","generation":"g1","requestHash":"h","expiresAt":200,"signature":"sig"}})");

  Approval approval{.SystemPowerShellRuleID = "sr", .SystemPowerShellRuleRevision = 1, .ID = "a", .JobID = "j",
                    .ExecutorID = "e", .RequestHash = "h", .Revision = 2, .ExpiresAt = 300, .State = "rejected",
                    .ExecRuleID = "er", .CloseReason = "cancelled"};
  ExpectWire(approval,
             R"({"systemPowerShellRuleId":"sr","systemPowerShellRuleRevision":1,"id":"a","jobId":"j","executorId":"e","requestHash":"h","revision":2,"expiresAt":300,"state":"rejected","execRuleId":"er","closeReason":"cancelled"})");

  Scenario scenario{.ID = "s", .Name = "Проверка", .Description = "d", .Version = 4,
                    .Operation = {.Kind = "network", .Resource = "example.org:443"}};
  ExpectWire(scenario,
             R"({"id":"s","name":"Проверка","description":"d","version":4,"operation":{"kind":"network","resource":"example.org:443"}})");
}

TEST(ExecutorRecords, FilledExecutorAndPairing) {
  ExpectWire(Permissions{.Diagnostics = true, .Files = false, .Exec = true, .Screen = false, .GUI = true},
             R"({"diagnostics":true,"files":false,"exec":true,"screen":false,"gui":true})");
  Info info{.GUISessionsVersion = 1, .Name = "n", .Hostname = "h", .OS = "windows", .Architecture = "amd64",
            .User = "u", .Home = "C:\\Users\\u", .Version = "1.2.3", .ScreenState = "unlocked"};
  const std::string info_text =
      R"({"guiSessionsVersion":1,"name":"n","hostname":"h","os":"windows","architecture":"amd64","user":"u","home":"C:\\Users\\u","version":"1.2.3","screenState":"unlocked"})";
  ExpectWire(info, info_text);

  Executor ex{.ID = "e", .PublicKey = "pk", .Name = "Рабочий", .Aliases = {"w", "work"}, .Info = info,
              .Permissions = {.Exec = true}, .Revision = 9, .Generation = "g2", .BindingState = "approved",
              .ConnectionState = "online", .AccessEnabled = true, .LastSeenAt = 500};
  const std::string ex_text = Cat(
      {R"({"id":"e","publicKey":"pk","name":"Рабочий","aliases":["w","work"],"info":)", info_text,
       R"(,"permissions":{"diagnostics":false,"files":false,"exec":true,"screen":false,"gui":false},"revision":9,"generation":"g2","bindingState":"approved","connectionState":"online","accessEnabled":true,"lastSeenAt":500})"});
  ExpectWire(ex, ex_text);

  PairRequest pr{.ID = "p", .ExecutorID = "e", .PublicKey = "pk", .Info = info, .State = "pending", .Revision = 1,
                 .CreatedAt = 10, .ExpiresAt = 20};
  ExpectWire(pr, Cat({R"({"id":"p","executorId":"e","publicKey":"pk","info":)", info_text,
                      R"(,"state":"pending","revision":1,"createdAt":10,"expiresAt":20})"}));

  Policy policy{.GUISessionsVersion = 1, .ActiveGUISessions = {"gs1"}, .Status = "approved", .RequestID = "pr",
                .Executor = Executor{}};
  ExpectWire(policy, Cat({R"({"guiSessionsVersion":1,"activeGuiSessions":["gs1"],"status":"approved","requestId":"pr","executor":)",
                          kZeroExecutor, "}"}));
}

TEST(ExecutorRecords, FilledRulesAndSessions) {
  ExpectWire(ExecRule{.ID = "r", .Revision = 1, .State = "active", .ExecutorID = "e", .Generation = "g",
                      .Argv = {"git", "status"}, .Cwd = "/src", .CreatedFromApprovalID = "a",
                      .CreatedFromRequestHash = "h", .CreatedAt = 10, .UpdatedAt = 11, .Uses = 5, .LastUsedAt = 12},
             R"({"id":"r","revision":1,"state":"active","executorId":"e","generation":"g","argv":["git","status"],"cwd":"/src","createdFromApprovalId":"a","createdFromRequestHash":"h","createdAt":10,"updatedAt":11,"uses":5,"lastUsedAt":12})");
  ExpectWire(ExecRuleDifference{.RuleID = "r", .State = "active", .Field = "argument", .Index = 1,
                                .Expected = "status", .Actual = "push"},
             R"({"ruleId":"r","state":"active","field":"argument","index":1,"expected":"status","actual":"push"})");
  ExpectWire(SystemPowerShellRule{.ID = "r", .Revision = 3, .State = "paused", .Mode = "system-background",
                                  .ExecutorID = "e", .Generation = "g", .BrokerID = "b", .BrokerPublicKey = "bk",
                                  .EnrollmentEpoch = 18446744073709551615u,
                                  .Request = {.Script = "Get-Date", .TimeoutSeconds = 30}, .PayloadHash = "ph",
                                  .CreatedFromApprovalID = "a", .CreatedFromRequestHash = "h", .CreatedAt = 1,
                                  .UpdatedAt = 2, .Uses = 3, .LastUsedAt = 4},
             R"({"id":"r","revision":3,"state":"paused","mode":"system-background","executorId":"e","generation":"g","brokerId":"b","brokerPublicKey":"bk","enrollmentEpoch":18446744073709551615,"request":{"script":"Get-Date","timeoutSeconds":30},"payloadHash":"ph","createdFromApprovalId":"a","createdFromRequestHash":"h","createdAt":1,"updatedAt":2,"uses":3,"lastUsedAt":4})");
  ExpectWire(GUISession{.ID = "s", .ExecutorID = "e", .ExecutorName = "PC", .Generation = "g", .ThreadID = "t",
                        .Revision = 2, .State = "closed", .CreatedAt = 5, .ExpiresAt = 60,
                        .ClosedReason = "gui_session_expired"},
             R"({"id":"s","executorId":"e","executorName":"PC","generation":"g","threadId":"t","revision":2,"state":"closed","createdAt":5,"expiresAt":60,"closedReason":"gui_session_expired"})");
}

TEST(ExecutorRecords, FilledPrivilegedRecords) {
  PrivilegedAction action{.Kind = "click", .FrameID = "f", .GeometryID = "gm", .WindowID = "w", .X = -3, .Y = 4,
                          .Button = "left", .Key = "k"};
  const std::string action_text =
      R"({"kind":"click","frameId":"f","geometryId":"gm","windowId":"w","x":-3,"y":4,"button":"left","key":"k"})";
  ExpectWire(action, action_text);
  PrivilegedCapability cap{.Version = 2, .BrokerID = "b", .ExecutorID = "e", .OwnerGeneration = "og",
                           .Target = {.Domain = "elevated-ui", .SessionID = "1", .DesktopID = "Default"},
                           .BootID = "boot", .ChallengeNonce = "n", .StopEpoch = 7, .JobID = "pj",
                           .ActionHash = "ah", .IssuedAt = 100, .ExpiresAt = 160, .Signature = "sig"};
  const std::string cap_text =
      R"({"version":2,"brokerId":"b","executorId":"e","ownerGeneration":"og","target":{"domain":"elevated-ui","sessionId":"1","desktopId":"Default"},"bootId":"boot","challengeNonce":"n","stopEpoch":7,"jobId":"pj","actionHash":"ah","issuedAt":100,"expiresAt":160,"signature":"sig"})";
  ExpectWire(cap, cap_text);
  ExpectWire(PrivilegedApproval{.RuleID = "pr", .RuleRevision = 2, .ID = "a", .Revision = 3, .State = "pending",
                                .ExecutorName = "PC", .Capability = cap, .Action = action, .EnvelopeHash = "eh",
                                .CreatedAt = 99},
             Cat({R"({"ruleId":"pr","ruleRevision":2,"id":"a","revision":3,"state":"pending","executorName":"PC","capability":)",
                  cap_text, R"(,"action":)", action_text, R"(,"envelopeHash":"eh","createdAt":99})"}));
  ExpectWire(PrivilegedStatus{.ExecutorID = "e", .BrokerID = "b", .State = "ready", .Reason = "r",
                              .NativeReady = true, .OwnerGeneration = "og", .BootID = "boot", .Revision = 1,
                              .CheckedAt = 2, .ValidUntil = 3},
             R"({"executorId":"e","brokerId":"b","state":"ready","reason":"r","nativeReady":true,"ownerGeneration":"og","bootId":"boot","revision":1,"checkedAt":2,"validUntil":3})");
  ExpectWire(PrivilegedJob{.RuleID = "pr", .RuleRevision = 1, .ID = "j", .ApprovalID = "a", .ExecutorID = "e",
                           .BrokerID = "b", .State = "failed", .Error = "broker_unavailable", .Revision = 2,
                           .CreatedAt = 3, .FinishedAt = 4},
             R"({"ruleId":"pr","ruleRevision":1,"id":"j","approvalId":"a","executorId":"e","brokerId":"b","state":"failed","error":"broker_unavailable","revision":2,"createdAt":3,"finishedAt":4})");
  ExpectWire(PrivilegedRule{.ID = "r", .Revision = 1, .State = "revoked", .Reason = "owner", .ExecutorID = "e",
                            .BrokerID = "b", .OwnerGeneration = "og", .EnrollmentEpoch = 5, .BootID = "boot",
                            .StopEpoch = 6, .ActionKind = "key", .TargetDomain = "secure-desktop",
                            .CreatedFromApprovalID = "a", .CreatedFromEnvelopeHash = "eh", .CreatedAt = 7,
                            .UpdatedAt = 8},
             R"({"id":"r","revision":1,"state":"revoked","reason":"owner","executorId":"e","brokerId":"b","ownerGeneration":"og","enrollmentEpoch":5,"bootId":"boot","stopEpoch":6,"actionKind":"key","targetDomain":"secure-desktop","createdFromApprovalId":"a","createdFromEnvelopeHash":"eh","createdAt":7,"updatedAt":8})");
}

TEST(ExecutorRecords, FilledSnapshotKeepsListOrder) {
  Snapshot s{.SystemPowerShellVersion = 1, .SystemPowerShellRules = {SystemPowerShellRule{.ID = "spr"}},
             .GUISessionsVersion = 1, .GUISessions = {GUISession{.ID = "gs"}}, .ExecRulesVersion = 1,
             .ExecRules = {ExecRule{.ID = "er"}}, .PrivilegedPolicyVersion = 1,
             .PrivilegedRules = {PrivilegedRule{.ID = "pr"}}, .PrivilegedVersion = 2,
             .PrivilegedStatuses = {PrivilegedStatus{.State = "ready"}},
             .PrivilegedApprovals = {PrivilegedApproval{.ID = "pa"}}, .PrivilegedJobs = {PrivilegedJob{.ID = "pj"}},
             .Revision = 42, .Executors = {Executor{.ID = "e1"}, Executor{.ID = "e2"}},
             .Requests = {PairRequest{.ID = "rq"}}, .Jobs = {Job{.ID = "j"}}, .Scenarios = {Scenario{.ID = "sc"}},
             .Approvals = {Approval{.ID = "ap"}}, .SnapshotAt = 1700000000};
  auto executor_text = [](std::string_view id) {
    return Cat({R"({"id":")", id, R"(","publicKey":"","name":"","aliases":null,"info":)", kZeroInfo,
                R"(,"permissions":)", kZeroPermissions,
                R"(,"revision":0,"generation":"","bindingState":"","connectionState":"","accessEnabled":false,"lastSeenAt":0})"});
  };
  std::string text = Cat({
      R"({"systemPowerShellVersion":1,"systemPowerShellRules":[{"id":"spr","revision":0,"state":"","mode":"","executorId":"","generation":"","brokerId":"","brokerPublicKey":"","enrollmentEpoch":0,"request":{"script":"","timeoutSeconds":0},"payloadHash":"","createdFromApprovalId":"","createdFromRequestHash":"","createdAt":0,"updatedAt":0,"uses":0}],)",
      R"("guiSessionsVersion":1,"guiSessions":[{"id":"gs","executorId":"","executorName":"","generation":"","threadId":"","revision":0,"state":"","createdAt":0}],)",
      R"("execRulesVersion":1,"execRules":[{"id":"er","revision":0,"state":"","executorId":"","generation":"","argv":null,"createdFromApprovalId":"","createdFromRequestHash":"","createdAt":0,"updatedAt":0,"uses":0}],)",
      R"("privilegedPolicyVersion":1,"privilegedRules":[{"id":"pr","revision":0,"state":"","executorId":"","brokerId":"","ownerGeneration":"","enrollmentEpoch":0,"bootId":"","stopEpoch":0,"actionKind":"","targetDomain":"","createdFromApprovalId":"","createdFromEnvelopeHash":"","createdAt":0,"updatedAt":0}],)",
      R"("privilegedVersion":2,"privilegedStatuses":[{"executorId":"","brokerId":"","state":"ready","reason":"","nativeReady":false,"ownerGeneration":"","bootId":"","revision":0,"checkedAt":0,"validUntil":0}],)",
      R"("privilegedApprovals":[{"id":"pa","revision":0,"state":"","executorName":"","capability":)", kZeroCapability,
      R"(,"action":)", kZeroAction, R"(,"envelopeHash":"","createdAt":0}],)",
      R"("privilegedJobs":[{"id":"pj","approvalId":"","executorId":"","brokerId":"","state":"","revision":0,"createdAt":0}],)",
      R"("revision":42,"executors":[)", executor_text("e1"), ",", executor_text("e2"), "],",
      R"("requests":[{"id":"rq","executorId":"","publicKey":"","info":)", kZeroInfo,
      R"(,"state":"","revision":0,"createdAt":0,"expiresAt":0}],)",
      R"("jobs":[{"id":"j","operationId":"","executorId":"","executorName":"","generation":"","operation":{"kind":""},"requestHash":"","state":"","revision":0,"createdAt":0}],)",
      R"("scenarios":[{"id":"sc","name":"","description":"","version":0,"operation":{"kind":""}}],)",
      R"("approvals":[{"id":"ap","jobId":"","executorId":"","requestHash":"","revision":0,"expiresAt":0,"state":""}],)",
      R"("snapshotAt":1700000000})",
  });
  ExpectWire(s, text);
}

// [SECTION] Text escapes of the wire form and the canonical form.

TEST(ExecutorRecords, TextEscapesOnTheWireAndInCanonicalForm) {
  Operation op{.Kind = "type",
               .Text = std::string("q\"b\\s\b\f\n\r\t\x01\x1f<>&") + "\xe2\x80\xa8\xe2\x80\xa9" + "\x7f\xc3\xa9" + "\xff"};
  const std::string escaped = R"({"kind":"type","text":"q\"b\\s\b\f\n\r\t\u0001\u001f\u003c\u003e\u0026\u2028\u2029)";
  // The wire form follows Go's encoder: an invalid byte becomes the escape \ufffd.
  EXPECT_EQ(EncodeRecord(op), escaped + "\x7f\xc3\xa9" + R"(\ufffd"})");
  // The canonical form writes U+FFFD as its own three bytes.
  EXPECT_EQ(CanonicalJson(op), escaped + "\x7f\xc3\xa9\xef\xbf\xbd" + R"("})");
}

// [SECTION] Decoding rules.

TEST(ExecutorRecords, DecodeFoldsNamesSkipsUnknownAndKeepsAbsent) {
  auto op = DecodeRecord<Operation>(
      R"({"KIND":"exec","TimeoutSECONDS":5,"Argv":["a"],"extra":{"deep":[1,{"x":null}]},"guisessionid":"g"})");
  ASSERT_TRUE(op.has_value()) << op.error().Message();
  EXPECT_EQ(op->Kind, "exec");
  EXPECT_EQ(op->TimeoutSeconds, 5);
  EXPECT_EQ(op->Argv, std::vector<std::string>{"a"});
  EXPECT_EQ(op->GUISessionID, "g");

  // Absent members and null keep what the record held; the last of two names wins.
  Operation into{.Kind = "read", .Path = "p", .Offset = 9};
  ASSERT_TRUE(DecodeRecordInto(R"({"path":null,"limit":4,"kind":"x","Kind":"write"})", into));
  EXPECT_EQ(into, (Operation{.Kind = "write", .Path = "p", .Offset = 9, .Limit = 4}));

  // A null record changes nothing; a null list empties it; null top level is a zero record.
  Job job{.Operation = {.Kind = "exec", .Argv = {"a"}}};
  ASSERT_TRUE(DecodeRecordInto(R"({"operation":null})", job));
  EXPECT_EQ(job.Operation.Kind, "exec");
  ASSERT_TRUE(DecodeRecordInto(R"({"operation":{"argv":null}})", job));
  EXPECT_TRUE(job.Operation.Argv.empty());
  EXPECT_EQ(job.Operation.Kind, "exec");
  auto zero = DecodeRecord<Job>(" null ");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, Job{});
}

TEST(ExecutorRecords, JobResultStaysRaw) {
  struct Case {
    std::string_view text;
    std::string_view raw;      // kept bytes
    std::string_view written;  // the result member written back
  };
  const Case cases[] = {
      {R"({"result": {"a" : [1, 2.50], "b":"<"} })", R"({"a" : [1, 2.50], "b":"<"})", R"("result":{"a":[1,2.50],"b":"\u003c"})"},
      {R"({"result":[true,null]})", "[true,null]", R"("result":[true,null])"},
      {R"({"result":"text"})", R"("text")", R"("result":"text")"},
      {R"({"result":null})", "null", R"("result":null)"},
      {R"({"RESULT":12e3})", "12e3", R"("result":12e3)"},
  };
  for (const Case& c : cases) {
    auto job = DecodeRecord<Job>(c.text);
    ASSERT_TRUE(job.has_value()) << c.text;
    EXPECT_EQ(job->Result.bytes(), c.raw);
    EXPECT_NE(EncodeRecord(*job).find(c.written), std::string::npos) << EncodeRecord(*job);
  }
  auto absent = DecodeRecord<Job>(R"({"id":"j"})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->Result.empty());
  EXPECT_EQ(EncodeRecord(*absent).find("result"), std::string::npos);
}

TEST(ExecutorRecords, DecodeAcceptsFieldLimits) {
  auto op = DecodeRecord<Operation>(R"({"offset":-9223372036854775808,"limit":9223372036854775807,"x":-0})");
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(op->Offset, INT64_MIN);
  EXPECT_EQ(op->Limit, INT64_MAX);
  EXPECT_EQ(op->X, 0);
  auto rule = DecodeRecord<PrivilegedRule>(R"({"enrollmentEpoch":18446744073709551615,"stopEpoch":0})");
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->EnrollmentEpoch, UINT64_MAX);
  // Texts: escapes decoded, invalid UTF-8 and lone surrogates become U+FFFD.
  auto named = DecodeRecord<Executor>("{\"name\":\"a\\u00e9\\ud800\xff\\n\"}");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->Name, "a\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd\n");
}

TEST(ExecutorRecords, DecodeRefuses) {
  struct Case {
    std::string_view what;
    std::function<bool(std::string_view)> decode;
    std::string_view text;
  };
  auto op = [](std::string_view t) { return DecodeRecord<Operation>(t).has_value(); };
  auto job = [](std::string_view t) { return DecodeRecord<Job>(t).has_value(); };
  auto ex = [](std::string_view t) { return DecodeRecord<Executor>(t).has_value(); };
  auto rule = [](std::string_view t) { return DecodeRecord<PrivilegedRule>(t).has_value(); };
  auto snap = [](std::string_view t) { return DecodeRecord<Snapshot>(t).has_value(); };
  auto policy = [](std::string_view t) { return DecodeRecord<Policy>(t).has_value(); };
  const Case cases[] = {
      {"quoted integer", op, R"({"offset":"5"})"},
      {"fraction", op, R"({"timeoutSeconds":1.5})"},
      {"integral fraction", op, R"({"x":2.0})"},
      {"exponent", op, R"({"limit":1e3})"},
      {"above int64", op, R"({"offset":9223372036854775808})"},
      {"below int64", op, R"({"offset":-9223372036854775809})"},
      {"negative unsigned", rule, R"({"stopEpoch":-1})"},
      {"above uint64", rule, R"({"enrollmentEpoch":18446744073709551616})"},
      {"number for text", op, R"({"kind":5})"},
      {"flag for text", op, R"({"cwd":true})"},
      {"text for list", op, R"({"argv":"ls"})"},
      {"number in text list", op, R"({"argv":["ls",1]})"},
      {"text for flag", ex, R"({"accessEnabled":"true"})"},
      {"number for flag", ex, R"({"accessEnabled":1})"},
      {"list for record", job, R"({"operation":[]})"},
      {"text for record", job, R"({"grant":"g"})"},
      {"bad nested member", ex, R"({"info":{"os":1}})"},
      {"bad list element", snap, R"({"jobs":[{"id":"a"},{"revision":"1"}]})"},
      {"bad optional record", policy, R"({"executor":{"permissions":{"gui":"yes"}}})"},
      {"trailing data", op, R"({"kind":"exec"} x)"},
      {"two values", op, R"({"kind":"exec"}{})"},
      {"unclosed object", op, R"({"kind":"exec")"},
      {"malformed unknown member", op, R"({"kind":"exec","zz":[1,]})"},
      {"array at top", op, "[]"},
      {"text at top", op, R"("exec")"},
      {"empty input", op, ""},
      {"bare word", op, "nul"},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.decode(c.text)) << c.what << ": " << c.text;
}

// Decoding any accepted text and writing it again is stable.
TEST(ExecutorRecords, ReencodingIsStable) {
  const std::string_view texts[] = {
      R"({"Kind":"exec","argv":[],"cwd":"","x":0,"text":"\u003c\u2028"})",
      R"({"jobs":[{"result":{ "z" : 1 },"grant":null}],"executors":[],"guiSessions":[]})",
      R"({"executor":{"aliases":[],"info":null}})",
  };
  auto roundtrip = [](auto tag, std::string_view text) {
    using T = decltype(tag);
    auto first = DecodeRecord<T>(text);
    ASSERT_TRUE(first.has_value()) << text;
    std::string once = EncodeRecord(*first);
    auto second = DecodeRecord<T>(once);
    ASSERT_TRUE(second.has_value()) << once;
    EXPECT_EQ(EncodeRecord(*second), once);
  };
  roundtrip(Operation{}, texts[0]);
  roundtrip(Snapshot{}, texts[1]);
  roundtrip(Policy{}, texts[2]);
  // Empty lists and values are left out where omitted and written as null where not.
  EXPECT_EQ(EncodeRecord(*DecodeRecord<Operation>(texts[0])), R"({"kind":"exec","text":"\u003c\u2028"})");
  auto policy = DecodeRecord<Policy>(texts[2]);
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(EncodeRecord(*policy), Cat({R"({"status":"","executor":)", kZeroExecutor, "}"}));
}

}  // namespace
}  // namespace nolt::executor
