// The allow-list check of an SVG logo, made before anything draws it: a
// strict XML reader (expat) walks the tokens; no document type, no entities,
// no processing instructions, no scripts, styles or references; a small set
// of elements and attributes, with bounded depth, counts, lengths and numbers.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace nolt::core {

inline constexpr size_t kPluginLogoMaxBytes = 1'048'576;
inline constexpr std::string_view kPluginSVGRefused = "неподдерживаемый SVG логотипа";

// Ok, or the one refusal error. Linear in the size of data; any thread.
Status ValidatePluginSVG(std::string_view data);

}  // namespace nolt::core
