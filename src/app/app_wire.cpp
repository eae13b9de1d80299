#include "app/app_wire.h"

#include "ui/screens/ui_screens_core.h"
#include "ui/ui_app.h"

namespace nolt::app {

void WireInterface(ui::App& app) {
  ui::WireScreenCore(app);  // answers, refresh and local access of the management screens
}

}  // namespace nolt::app
