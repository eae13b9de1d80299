// A value nested deeper than the parser allows, built without it.
#pragma once

#include <utility>

#include "base/json/json.h"

namespace nolt::testing {

// depth arrays (or objects with the one member "k") around leaf.
inline Json DeepJson(int depth, bool objects, Json leaf) {
  Json root;
  Json* at = &root;
  for (int i = 0; i < depth; ++i) {
    if (objects) {
      *at = Json::object();
      at = &(*at)["k"];
    } else {
      *at = Json::array();
      at->push_back(nullptr);
      at = &at->back();
    }
  }
  *at = std::move(leaf);
  return root;
}

// The innermost value of DeepJson (J: Json or const Json).
template <class J>
J& DeepLeaf(J& v) {
  J* at = &v;
  while (at->is_structured()) at = at->is_array() ? &at->back() : &at->front();
  return *at;
}

}  // namespace nolt::testing
