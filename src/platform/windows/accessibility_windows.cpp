// No accessibility bus on Windows: the tree is not exported there (its own
// UI Automation provider is not built), so Run returns at once.
#include "platform/accessibility.h"

namespace nolt::access {

struct Bus::Impl {};

std::string AccessibilityBusAddress(const std::string&) { return ""; }

Bus::Bus(Requests, Options) : impl_(std::make_unique<Impl>()) {}
Bus::~Bus() = default;

Status Bus::Run() { return Fail("нет шины доступности"); }
bool Bus::Connected() const { return false; }
void Bus::Publish(std::shared_ptr<const Tree>) {}
void Bus::Quit() {}

}  // namespace nolt::access
