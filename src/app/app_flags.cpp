/*
 * Turns an argument vector into switch values or an exit record, driven by one table that the
 * parser and the usage text both read, so a new switch needs a field and a table row. Parsing
 * itself prints nothing and stops at the first error. Printing and ending the process are left to
 * the wrapper around it.
 */
#include "app/app_flags.h"

#include <cstdio>
#include <cstdlib>

#include "core/core_log.h"
#include "platform/command_line.h"

namespace nolt::app {
namespace {

struct FlagDef {
  std::string_view name;
  std::string_view usage;
  // Pointer to member, so the parser can set whichever switch matched without a branch for each
  // name.
  bool Flags::*field;
};

// In the order the usage lists them (by name).
constexpr FlagDef kFlags[] = {
    {"minimized", "start hidden in the tray", &Flags::minimized},
    {"prepare-update", "report running/window state and stop an existing instance for update",
     &Flags::prepareUpdate},
    {"version", "print version and exit", &Flags::version},
};

// The spellings of a switch value the parser takes.
bool parseBool(std::string_view v, bool& out) {
  // Exact, case-sensitive matches: "True" passes, "tRUE" does not. When nothing matches, out keeps
  // its value.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return out = false, true;
  }
  return false;
}

std::string programName(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) return "nolt";
  std::string_view p = argv[0];
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

}  // namespace

std::string UsageText(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const FlagDef& f : kFlags) {
    out += "  -" + std::string(f.name) + "\n    \t" + std::string(f.usage) + "\n";
  }
  return out;
}

// A repeated switch takes its last value. Arguments after the first non-flag are not looked at, so
// "-minimized false" sets minimized and stops at "false".
std::variant<Flags, FlagsExit> ParseFlags(int argc, const char* const* argv) {
  Flags flags;
  const std::string program = programName(argc, argv);
  auto fail = [&](const std::string& why) { return FlagsExit{2, why + "\n" + UsageText(program)}; };
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // The first argument that is not a flag ends the flags; "--" is dropped.
    if (arg.size() < 2 || arg[0] != '-') break;
    int dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;
    }
    std::string_view name = arg.substr(dashes);
    // Catches what is left after one or two dashes: "---version" leaves "-version" and "-=1"
    // leaves "=1".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + std::string(arg));
    std::string_view value;
    bool has_value = false;
    // Splits at the first '='. "--minimized=0" gives the name "minimized" and the value "0", so
    // the switch ends up false.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") return FlagsExit{0, UsageText(program)};
    const FlagDef* def = nullptr;
    for (const FlagDef& f : kFlags) {
      if (f.name == name) def = &f;
    }
    if (def == nullptr) return fail("flag provided but not defined: -" + std::string(name));
    bool on = true;
    // A bare switch means true. "-version=" does have a value, an empty one, and is refused.
    if (has_value && !parseBool(value, on)) {
      return fail("invalid boolean value \"" + std::string(value) + "\" for -" + std::string(name) +
                  ": parse error");
    }
    flags.*(def->field) = on;
  }
  return flags;
}

Flags ParseFlagsOrExit(int argc, const char* const* argv) {
  auto parsed = ParseFlags(argc, argv);
  if (auto* flags = std::get_if<Flags>(&parsed)) return *flags;
  const FlagsExit& out = std::get<FlagsExit>(parsed);
  platform::AttachParentConsole();
  std::fputs(out.err.c_str(), stderr);
  std::exit(out.code);
}

std::string VersionLine(std::string_view version) {
  return "Nolt Desktop " + std::string(version) + " " + std::string(core::PlatformOS()) + "/" +
         std::string(core::PlatformArch());
}

}  // namespace nolt::app
