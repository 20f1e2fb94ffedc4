// JSON helpers shared by every package.
#ifndef VAULT_BASE_JSON_H_
#define VAULT_BASE_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vault::base {

using Json = nlohmann::json;
// A JSON object that keeps its members in insertion order, for encoding
// records member by member in declared order.
using OrderedJson = nlohmann::ordered_json;

// Parses `text` as JSON. Error text is short and never repeats the input.
Result<Json> ParseJson(std::string_view text);

// Lenient member lookup: the member named exactly `key`, or failing that
// the first whose name equals `key` without regard to ASCII letter case.
// nullptr when absent or when `obj` is not an object.
const Json* Member(const Json& obj, std::string_view key);

// Lenient readers: a missing member leaves `out` unchanged and succeeds; a
// member of the wrong JSON type is an error naming the key. A null member
// counts as missing.
Error ReadString(const Json& obj, std::string_view key, std::string* out);
Error ReadInt(const Json& obj, std::string_view key, int64_t* out);
Error ReadBool(const Json& obj, std::string_view key, bool* out);
// Copies the raw member (any JSON value); null when absent.
void ReadRaw(const Json& obj, std::string_view key, Json* out);

// Encoders: compact, and indented by two spaces (no trailing newline).
std::string Compact(const OrderedJson& j);
std::string Indented(const OrderedJson& j);
std::string Compact(const Json& j);
std::string Indented(const Json& j);

}  // namespace vault::base

#endif  // VAULT_BASE_JSON_H_
