// Walks of nested Json values (copies, comparisons, the library's text form)
// kept on the heap instead of one call per level: outside data nests as deep
// as the parser allows, and a thread's stack may be small.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/json/json_stack.h"

namespace nolt::json_detail {
namespace {

using Array = Json::array_t;
using Object = Json::object_t;
// The member list itself: appending to it skips the object's search for an
// equal name, and a copy keeps repeated names as they are.
using Members = Object::Container;

// A container whose children are still to be copied into its (empty) copy.
struct PendingCopy {
  const Json* from;
  Json* to;
};

// v itself when it holds no containers, else an empty container of its kind.
Json Shallow(const Json& v) {
  if (v.is_array()) return Json(Json::value_t::array);
  if (v.is_object()) return Json(Json::value_t::object);
  return v;
}

// Copies the children of from into to, leaving nested containers empty and
// listed in pending. Each list is filled to its final size before any pointer
// into it is kept.
void CopyLevel(Array& to, const Array& from, NearStack<PendingCopy>& pending) {
  to.reserve(from.size());
  for (const Json& e : from) to.push_back(Shallow(e));
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i].is_structured()) pending.push_back({&from[i], &to[i]});
  }
}

void CopyLevel(Object& to, const Object& from, NearStack<PendingCopy>& pending) {
  Members& members = to;
  members.reserve(from.size());
  for (const auto& [name, value] : from) members.emplace_back(name, Shallow(value));
  for (size_t i = 0; i < from.size(); ++i) {
    const Json& value = static_cast<const Members&>(from)[i].second;
    if (value.is_structured()) pending.push_back({&value, &members[i].second});
  }
}

template <class C>
void CopyTree(C& to, const C& from) {
  NearStack<PendingCopy> pending;
  CopyLevel(to, from, pending);
  while (!pending.empty()) {
    const PendingCopy next = pending.back();
    pending.pop_back();
    if (next.from->is_array()) {
      CopyLevel(next.to->get_ref<Array&>(), next.from->get_ref<const Array&>(), pending);
    } else {
      CopyLevel(next.to->get_ref<Object&>(), next.from->get_ref<const Object&>(), pending);
    }
  }
}

// A pair of containers of one kind and size whose children are still to be compared.
struct PendingCompare {
  const Json* a;
  const Json* b;
};

// Whether a and b may be equal as far as this level shows: scalars compared
// as Json compares them, containers by kind and size (and listed to go on).
bool SameAtLevel(const Json& a, const Json& b, NearStack<PendingCompare>& pending) {
  if (!a.is_structured() && !b.is_structured()) return a == b;
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (!a.empty()) pending.push_back({&a, &b});
  return true;
}

bool CompareLevel(const Array& a, const Array& b, NearStack<PendingCompare>& pending) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!SameAtLevel(a[i], b[i], pending)) return false;
  }
  return true;
}

bool CompareLevel(const Object& a, const Object& b, NearStack<PendingCompare>& pending) {
  if (a.size() != b.size()) return false;
  const Members& am = a;
  const Members& bm = b;
  for (size_t i = 0; i < am.size(); ++i) {
    if (am[i].first != bm[i].first || !SameAtLevel(am[i].second, bm[i].second, pending)) return false;
  }
  return true;
}

template <class C>
bool EqualTree(const C& a, const C& b) {
  NearStack<PendingCompare> pending;
  if (!CompareLevel(a, b, pending)) return false;
  while (!pending.empty()) {
    const PendingCompare next = pending.back();
    pending.pop_back();
    const bool same = next.a->is_array()
                          ? CompareLevel(next.a->get_ref<const Array&>(), next.b->get_ref<const Array&>(), pending)
                          : CompareLevel(next.a->get_ref<const Object&>(), next.b->get_ref<const Object&>(), pending);
    if (!same) return false;
  }
  return true;
}

}  // namespace

template <class J>
void Tree<J>::Copy(typename J::array_t& to, const typename J::array_t& from) {
  CopyTree(to, from);
}

template <class J>
void Tree<J>::Copy(typename J::object_t& to, const typename J::object_t& from) {
  CopyTree(to, from);
}

template <class J>
bool Tree<J>::Equal(const typename J::array_t& a, const typename J::array_t& b) {
  return EqualTree(a, b);
}

template <class J>
bool Tree<J>::Equal(const typename J::object_t& a, const typename J::object_t& b) {
  return EqualTree(a, b);
}

template struct Tree<Json>;

}  // namespace nolt::json_detail

namespace nolt {

std::string DumpJson(const Json& v, const DumpOptions& options) {
  std::string out;
  // Scalars and names are written by the library's own serializer, into out.
  nlohmann::detail::serializer<Json> scalars(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                             Json::error_handler_t::replace);
  const bool pretty = options.indent >= 0;
  const size_t step = pretty ? static_cast<size_t>(options.indent) : 0;
  json_detail::NearStack<json_detail::OpenValue> open;
  Json name;
  const Json* at = &v;
  while (at != nullptr) {
    if (at->is_structured() && !at->empty()) {
      out.push_back(at->is_array() ? '[' : '{');
      if (pretty) out.push_back('\n');
      open.push_back({at, options.sort_keys});
    } else if (at->is_structured()) {
      out.append(at->is_array() ? "[]" : "{}");
    } else {
      scalars.dump(*at, pretty, false, static_cast<unsigned>(step));
    }
    at = nullptr;
    while (!open.empty()) {
      if (options.max_bytes != 0 && out.size() > options.max_bytes) break;
      json_detail::OpenValue& top = open.back();
      if (top.Done()) {
        if (pretty) {
          out.push_back('\n');
          out.append(step * (open.size() - 1), ' ');
        }
        out.push_back(top.value->is_array() ? ']' : '}');
        open.pop_back();
        continue;
      }
      if (top.next > 0) out.append(pretty ? ",\n" : ",");
      if (pretty) out.append(step * open.size(), ' ');
      const std::string* key = nullptr;
      at = top.Next(key);
      if (key != nullptr) {
        name = *key;
        scalars.dump(name, false, false, 0);
        out.append(pretty ? ": " : ":");
      }
      break;
    }
  }
  return out;
}

}  // namespace nolt
