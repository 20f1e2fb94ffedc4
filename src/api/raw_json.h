// Raw JSON text: members and elements cut out of a document byte for byte,
// and compaction that keeps every token as written.
#ifndef VAULT_API_RAW_JSON_H_
#define VAULT_API_RAW_JSON_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vault::api {

// The functions below expect text that is valid JSON.

// The text of member `key` of the object `obj`: the last member named
// exactly `key`, or failing that the first whose name equals it without
// regard to ASCII letter case. nullopt when absent or `obj` is no object.
std::optional<std::string_view> RawMember(std::string_view obj, std::string_view key);

// The text of each element of the array `arr` (empty when not an array).
std::vector<std::string_view> RawElements(std::string_view arr);

// `text` with the white space between tokens removed.
std::string CompactRaw(std::string_view text);

// True when `text` is one valid JSON value.
bool ValidJSON(std::string_view text);

}  // namespace vault::api

#endif  // VAULT_API_RAW_JSON_H_
