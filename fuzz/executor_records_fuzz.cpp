// Fuzz target for the executor record decoders and checks.
//
// Input: one selector byte, then the text handed to the chosen decoder. Every
// accepted record must write back to a text that decodes to the same record
// and writes the same bytes again; every check must either pass or fail with
// one of its own codes, and what it accepts must hold its limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "base/json/json_strict.h"
#include "base/text/utf8.h"
#include "remote/executor/executor_checks.h"
#include "remote/executor/executor_records.h"

namespace nolt::executor {
namespace {

// Aborts so that the fuzzer keeps the input as a crash. It never returns, which lets callers use a
// result right after the check that it is there.
[[noreturn]] void Die(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "executor fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The whole message must equal one of the codes; a code with further words around it counts as a
// failure.
void ExpectCode(const Error& e, std::initializer_list<std::string_view> codes) {
  std::string text = e.Message();
  for (std::string_view c : codes) {
    if (text == c) return;
  }
  Die("unexpected failure text", text);
}

// Looks at the failure only, so a success passes here whatever its value, and the callers test
// that value themselves.
template <class T>
void ExpectCodeOrOk(const Result<T>& r, std::initializer_list<std::string_view> codes) {
  if (!r) ExpectCode(r.error(), codes);
}

// [SECTION] Checks over decoded records

void Exercise(const Operation& op) {
  std::string digest = ActionHash(op);
  if (digest.size() != 64) Die("digest length", digest);
  auto sps = SystemPowerShellOperation(op);
  ExpectCodeOrOk(sps, {kInvalidSystemPowerShellOperation});
  // An operation is turned into a request only if it is of the PowerShell kind and leaves the
  // working directory, arguments and GUI session empty. The request made from it must also pass
  // its own check.
  if (sps) {
    if (!sps->Validate()) Die("accepted operation holds an invalid request", sps->Script);
    if (op.Kind != kKindSystemPowerShell || !op.Cwd.empty() || !op.Argv.empty() || !op.GUISessionID.empty()) {
      Die("accepted operation sets other members", CanonicalJson(op));
    }
    // The digest is dropped: the call is there to run the hashing over an accepted request.
    SystemPowerShellHash(*sps);
  }
}

void Exercise(const SystemPowerShellRequest& req) {
  auto st = req.Validate();
  ExpectCodeOrOk(st, {kInvalidSystemPowerShellRequest});
  // States the limits again, apart from Validate, so a limit loosened there shows up here. Both
  // timeout bounds are inclusive.
  if (st && (req.Script.empty() || req.Script.size() > kMaxSystemPowerShellScriptBytes || !ValidUtf8(req.Script) ||
             req.TimeoutSeconds < 1 || req.TimeoutSeconds > kMaxSystemPowerShellTimeoutSeconds)) {
    Die("invalid request accepted", req.Script);
  }
  // Runs for refused requests too, so hashing has to cope with scripts that are empty, too long or
  // not valid UTF-8.
  SystemPowerShellHash(req);
}

void Exercise(const PrivilegedTarget& t) {
  auto st = t.Validate();
  ExpectCodeOrOk(st, {kInvalidPrivilegedTarget});
  if (st && (!IsToken(t.SessionID) || !IsToken(t.DesktopID))) Die("target with bad identifiers accepted");
}

void Exercise(const PrivilegedAction& a) {
  auto st = a.Validate();
  ExpectCodeOrOk(st, {kInvalidPrivilegedActionBinding, kUnexpectedPrivilegedParameters, kPrivilegedKeyNotAllowed,
                      kInvalidPrivilegedClick, kPrivilegedActionNotAllowed});
  // Both ends of the coordinate range are allowed. The coordinates of other kinds of action are
  // not looked at.
  if (st && a.Kind == "click" && (a.X < 0 || a.X > kMaxPrivilegedCoordinate || a.Y < 0 ||
                                  a.Y > kMaxPrivilegedCoordinate)) {
    Die("click outside the screen accepted");
  }
  PrivilegedActionHash(a);
}

// The approval hash must come out the same with the signature and without it, so a copy with the
// signature cleared is hashed beside the given capability. An empty action is enough, as both
// hashes get the same one.
void Exercise(const PrivilegedCapability& c) {
  Exercise(c.Target);
  PrivilegedAction none;
  PrivilegedCapability blank = c;
  blank.Signature.clear();
  if (PrivilegedApprovalHash(c, none) != PrivilegedApprovalHash(blank, none)) Die("signature reached the envelope");
}

void Exercise(const PrivilegedApproval& a) {
  Exercise(a.Capability);
  Exercise(a.Action);
  PrivilegedApprovalHash(a.Capability, a.Action);
}

// These wrappers pass on the record they carry. They are not templates, so each has to stand below
// the overload it calls.
void Exercise(const Job& j) { Exercise(j.Operation); }
void Exercise(const Scenario& s) { Exercise(s.Operation); }
void Exercise(const SystemPowerShellRule& r) { Exercise(r.Request); }

void Exercise(const Executor& e) {
  auto st = ValidateName(e.Name);
  ExpectCodeOrOk(st, {kInvalidExecutorName});
  // Counted in characters, not bytes, so a name in a script of several bytes a letter gets the
  // same room as a Latin one.
  if (st && (RuneCount(e.Name) < 1 || RuneCount(e.Name) > kMaxExecutorNameRunes)) Die("name length", e.Name);
  // Aliases go through the same check as the name; a refused one is fine as long as the code is
  // the expected one.
  for (const std::string& alias : e.Aliases) ExpectCodeOrOk(ValidateName(alias), {kInvalidExecutorName});
}

void Exercise(const Policy& p) {
  if (p.Executor) Exercise(*p.Executor);
}

// Reaches the nested records that have checks of their own, so one accepted snapshot can run most
// of the overloads above.
void Exercise(const Snapshot& s) {
  for (const auto& r : s.SystemPowerShellRules) Exercise(r);
  for (const auto& a : s.PrivilegedApprovals) Exercise(a);
  for (const auto& e : s.Executors) Exercise(e);
  for (const auto& j : s.Jobs) Exercise(j);
  for (const auto& sc : s.Scenarios) Exercise(sc);
}

// Catches the record types without checks of their own, such as Grant. An overload for the exact
// type wins over it, but a new record type lands here silently until it gets one.
template <class T>
void Exercise(const T&) {}

// [SECTION] Decode, write, decode again

template <class T>
void RoundTrip(std::string_view text) {
  // Text that does not decode ends the run quietly: only accepted records have to keep the round
  // trip.
  auto first = DecodeRecord<T>(text);
  if (!first) return;
  std::string once = EncodeRecord(*first);
  auto second = DecodeRecord<T>(once);
  if (!second) Die("written record does not decode", once);
  // Raw values are compacted by the first write, so the records may differ in
  // their bytes; what they write may not.
  if (EncodeRecord(*second) != once) Die("second write differs", once);
  CanonicalJson(*first);
  Exercise(*first);
}

// A scenario operation with run parameters, as one object.
struct RunCase {
  Operation operation;
  std::map<std::string, RawJson> params;
  // The table is built once, on first use, and shared by all later decodes.
  static const JsonFields<RunCase>& JsonFieldsOf() {
    static const JsonFields<RunCase> f =
        JsonFields<RunCase>().Add("operation", &RunCase::operation).Add("params", &RunCase::params);
    return f;
  }
};

// Applies run parameters to an operation and checks that nothing but the timeout and the resource
// can change. The given operation is copied beforehand and must still equal that copy afterwards,
// whether the call succeeded or failed.
void Apply(std::string_view text) {
  auto c = DecodeRecord<RunCase>(text);
  if (!c) return;
  RunParameters params(c->params.begin(), c->params.end());
  Operation before = c->operation;
  auto got = ApplyRunParameters(c->operation, params);
  if (!(c->operation == before)) Die("the given operation changed");
  ExpectCodeOrOk(got, {kInvalidScenarioTimeout, kInvalidScenarioResource, kUnknownScenarioParameter});
  if (!got) return;
  // Takes the two members that may change from the result, so that any difference left in the
  // comparison lies in another member.
  Operation expected = before;
  expected.TimeoutSeconds = got->TimeoutSeconds;
  expected.Resource = got->Resource;
  if (!(expected == *got)) Die("a member other than timeout or resource changed");
  // With the parameter given, the resulting timeout must lie from 1 to 120, both included. Without
  // it the operation keeps to no range here, since a decoded one may hold any number.
  if (params.count("timeoutSeconds") && (got->TimeoutSeconds < 1 || got->TimeoutSeconds > 120)) Die("timeout");
  // A resource can be given only to an operation of the network kind, and it must be neither empty
  // nor over the limit.
  if (params.count("resource") && (before.Kind != kKindNetwork || got->Resource.empty() ||
                                   got->Resource.size() > kMaxScenarioResourceBytes)) {
    Die("resource");
  }
}

void Name(std::string_view text) {
  auto st = ValidateName(text);
  ExpectCodeOrOk(st, {kInvalidExecutorName});
  if (st) {
    size_t runes = RuneCount(text);
    if (runes < 1 || runes > kMaxExecutorNameRunes) Die("name length", text);
    // Read as unsigned on purpose: where char is signed, the byte 0xC3 that starts a letter like é
    // would be -61, below 0x20, and pass for a control character.
    for (unsigned char b : text) {
      if (b < 0x20 || b == 0x7f) Die("control character accepted", text);
    }
  }
}

using Handler = void (*)(std::string_view);
// The position in this table gives the selector byte its meaning: with 25 entries, byte 48 leaves
// 23 and runs Apply. Moving an entry makes saved inputs test something else, and adding one at the
// end does so for bytes from 25 up.
constexpr Handler kHandlers[] = {
    RoundTrip<Operation>,        RoundTrip<Job>,
    RoundTrip<Grant>,            RoundTrip<Approval>,
    RoundTrip<Scenario>,         RoundTrip<Permissions>,
    RoundTrip<Info>,             RoundTrip<Executor>,
    RoundTrip<PairRequest>,      RoundTrip<ExecRule>,
    RoundTrip<ExecRuleDifference>, RoundTrip<SystemPowerShellRequest>,
    RoundTrip<SystemPowerShellRule>, RoundTrip<GUISession>,
    RoundTrip<PrivilegedTarget>, RoundTrip<PrivilegedAction>,
    RoundTrip<PrivilegedCapability>, RoundTrip<PrivilegedApproval>,
    RoundTrip<PrivilegedStatus>, RoundTrip<PrivilegedJob>,
    RoundTrip<PrivilegedRule>,   RoundTrip<Snapshot>,
    RoundTrip<Policy>,           Apply,
    Name,
};

}  // namespace
}  // namespace nolt::executor

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolt::executor;
  // An empty input has no selector, and the length below would wrap around.
  if (size == 0) return 0;
  constexpr size_t kCount = sizeof(kHandlers) / sizeof(kHandlers[0]);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  kHandlers[data[0] % kCount](text);
  return 0;
}
