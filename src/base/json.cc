/*
 * Wraps nlohmann::json to parse text into Result values with short errors, to look up object
 * members leniently, to read typed members into out-parameters, and to encode. The typed readers
 * go through Present, which calls Member and treats a null member as absent; Member tries the
 * exact key, then an ASCII case-insensitive scan. Type errors are built by WrongType, which quotes
 * the key with Quote. Every encoder passes the library's replace handler, so invalid UTF-8 never
 * stops encoding.
 */
#include "base/json.h"

#include <limits>

#include "base/quote.h"

namespace vault::base {

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// The member to read: absent and null members are both left alone.
const Json* Present(const Json& obj, std::string_view key) {
  const Json* m = Member(obj, key);
  return (m == nullptr || m->is_null()) ? nullptr : m;
}

Error WrongType(std::string_view key, const Json& m, const char* want) {
  // Produces, for example, json: member "n" is number, not a string; the type word comes from the
  // library's type_name.
  return Error::New("json: member " + Quote(key) + " is " + m.type_name() + ", not " + want);
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
  try {
    // Json::parse throws on malformed input; the catches below turn each exception into an Error
    // result.
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The library's own message quotes the input; ours does not.
    size_t offset = e.byte > 0 ? e.byte - 1 : 0;
    return Error::New("invalid JSON at offset " + std::to_string(offset));
  } catch (const Json::exception&) {
    return Error::New("invalid JSON");
  }
}

const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // An exact match wins first. The fallback scans in the object's own key order, which for Json is
  // sorted bytewise: with "Name" and "name", the key "NAME" finds "Name" because 'N' sorts before
  // 'n'.
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (const auto& [name, value] : obj.items()) {
    if (EqualFoldASCII(name, key)) return &value;
  }
  return nullptr;
}

Error ReadString(const Json& obj, std::string_view key, std::string* out) {
  const Json* m = Present(obj, key);
  if (m == nullptr) return Error();
  // On a type error the function returns before assigning, so *out keeps its old value.
  if (!m->is_string()) return WrongType(key, *m, "a string");
  *out = m->get<std::string>();
  return Error();
}

Error ReadInt(const Json& obj, std::string_view key, int64_t* out) {
  const Json* m = Present(obj, key);
  if (m == nullptr) return Error();
  // The library stores non-negative integer literals as unsigned, so they are checked first;
  // 9223372036854775808, which is one above INT64_MAX, fails here with an out-of-range error.
  if (m->is_number_unsigned()) {
    uint64_t u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Error::New("json: member " + Quote(key) + " is out of range");
    }
    *out = static_cast<int64_t>(u);
    return Error();
  }
  // Fractions and exponents ("1.0", "1e3") are not integers.
  if (!m->is_number_integer()) return WrongType(key, *m, "an integer");
  *out = m->get<int64_t>();
  return Error();
}

Error ReadBool(const Json& obj, std::string_view key, bool* out) {
  const Json* m = Present(obj, key);
  if (m == nullptr) return Error();
  if (!m->is_boolean()) return WrongType(key, *m, "a boolean");
  *out = m->get<bool>();
  return Error();
}

void ReadRaw(const Json& obj, std::string_view key, Json* out) {
  const Json* m = Member(obj, key);
  *out = m ? *m : Json(nullptr);
}

// Invalid UTF-8 in strings is written as U+FFFD (the "replace" handler)
// rather than failing: encoding never throws.
std::string Compact(const OrderedJson& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Indented(const OrderedJson& j) {
  // Json keeps object keys sorted, so these overloads print members in key order, while the
  // OrderedJson ones keep insertion order.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string Compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Indented(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vault::base
