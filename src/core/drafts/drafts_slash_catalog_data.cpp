// The built-in slash command catalog: drafts_slash_catalog.json, embedded at
// build time and parsed by the slash menu on first use (ParseSlashCatalog).
#include "base/embed.h"
#include "core/drafts/drafts_slash_catalog.h"

NOLT_EMBED(nolt_core_slash_catalog, NOLT_SLASH_CATALOG_FILE)

namespace nolt::core {

std::string_view BuiltinSlashCatalog() { return NOLT_VIEW(nolt_core_slash_catalog); }

}  // namespace nolt::core
