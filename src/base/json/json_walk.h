// A walk over every value nested in a Json value, without recursion.
#pragma once

#include <string>
#include <type_traits>

#include "base/json/json.h"
#include "base/json/json_stack.h"

namespace nolt {

// Calls fn(name, value) for root and every value nested in it, each container
// before its children; name is the member's name, or nullptr for root and for
// array elements. fn may change a value that is not an array or object. The
// open containers are kept on the heap: any depth walks in constant stack.
template <class J, class F>
  requires std::is_same_v<std::remove_const_t<J>, Json>
void WalkJson(J& root, F&& fn) {
  using Array = std::conditional_t<std::is_const_v<J>, const Json::array_t, Json::array_t>;
  using Object = std::conditional_t<std::is_const_v<J>, const Json::object_t, Json::object_t>;
  fn(static_cast<const std::string*>(nullptr), root);
  json_detail::NearStack<J*> open;
  if (root.is_structured()) open.push_back(&root);
  while (!open.empty()) {
    J* const at = open.back();
    open.pop_back();
    if (at->is_array()) {
      for (J& e : at->template get_ref<Array&>()) {
        fn(static_cast<const std::string*>(nullptr), e);
        if (e.is_structured()) open.push_back(&e);
      }
    } else {
      for (auto& [name, value] : at->template get_ref<Object&>()) {
        fn(&name, value);
        if (value.is_structured()) open.push_back(&value);
      }
    }
  }
}

}  // namespace nolt
