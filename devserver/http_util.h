// Request and answer helpers shared by the route handlers: the error
// answer, JSON written member by member, path segments and bodies.
#ifndef VAULT_DEVSERVER_HTTP_UTIL_H_
#define VAULT_DEVSERVER_HTTP_UTIL_H_

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vault::devserver {

using Json = nlohmann::json;

// A refusal: becomes the answer {"error": code, "message": message} with
// `status`. Handlers throw it; the dispatcher catches it after the open
// transaction has been rolled back.
struct ApiError : std::exception {
  ApiError(int s, std::string c, std::string m) : status(s), code(std::move(c)), message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  int status;
  std::string code;
  std::string message;
  // Answered in the OAuth form: "error_description" beside "message".
  bool oauth = false;
};

[[noreturn]] inline void Fail(int status, std::string code, std::string message) {
  throw ApiError(status, std::move(code), std::move(message));
}

[[noreturn]] inline void OAuthFail(int status, std::string code, std::string description) {
  ApiError e(status, std::move(code), std::move(description));
  e.oauth = true;
  throw e;
}

// {"error": code, "error_description": description, "message": description}
std::string OAuthErrorBody(std::string_view code, std::string_view description);

// {"error": code, "message": message}
std::string ErrorBody(std::string_view code, std::string_view message);

// A JSON string literal for `s` (quotes included). Bytes from 0x80 up are
// copied as they are; the callers only pass valid UTF-8.
std::string JsonString(std::string_view s);
// `s` in double quotes with quotes, backslashes and control characters
// escaped, for messages.
std::string Quote(std::string_view s);

// A JSON object written member by member, in the order of the calls.
class JsonOut {
 public:
  JsonOut& Str(std::string_view key, std::string_view v);
  // Left out when empty.
  JsonOut& StrOmit(std::string_view key, std::string_view v);
  JsonOut& OptStr(std::string_view key, const std::optional<std::string>& v);
  JsonOut& Int(std::string_view key, int64_t v);
  JsonOut& IntOmit(std::string_view key, int64_t v);
  JsonOut& Bool(std::string_view key, bool v);
  // Embeds `raw`, which must be one JSON value, exactly as given.
  JsonOut& Raw(std::string_view key, std::string_view raw);
  JsonOut& StrList(std::string_view key, const std::vector<std::string>& v);
  // Embeds the JSON values in `raws` as an array.
  JsonOut& RawList(std::string_view key, const std::vector<std::string>& raws);
  std::string Done() const { return out_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string out_ = "{";
};

// Percent-decodes one path segment; nullopt when a "%" is not followed by
// two hexadecimal digits.
std::optional<std::string> DecodeSegment(std::string_view raw);
// Splits the path of a request target (the part before "?") at "/" and
// decodes each segment. nullopt for a target that does not begin with "/"
// or holds a malformed escape.
std::optional<std::vector<std::string>> SplitTarget(std::string_view target);

// True for an identifier made of ASCII letters, digits and "-_.:@=+~",
// 1 to 128 bytes, other than "." and "..". Everything a client names a
// record by must pass.
bool SafeID(std::string_view s);
// True for a namespace name: lower-case letters, digits and dashes,
// beginning with a letter or digit, at most 63 bytes.
bool ValidOwnerName(std::string_view s);
// True for a display name: 1 to 256 bytes of valid UTF-8 without control
// characters.
bool ValidName(std::string_view s);

// Parses a request body as JSON. Refuses (400 "invalid_json") text that is
// not JSON, and nesting deeper than 64 levels.
Json ParseBody(std::string_view body);
// As ParseBody, and the value must be an object.
Json ParseObject(std::string_view body);

// Reads an optional string member; 400 "invalid_request" when it has
// another type.
std::string StrMember(const Json& obj, const char* key);
// Reads an optional integer member (absent: `dflt`).
int64_t IntMember(const Json& obj, const char* key, int64_t dflt);

// Parses a decimal query value in [0, max]; 400 "invalid_query" otherwise.
int64_t QueryInt(std::string_view name, std::string_view text, int64_t max);

// Percent-decodes an application/x-www-form-urlencoded body.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view body);

// Escapes text for HTML.
std::string HtmlEscape(std::string_view s);

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_HTTP_UTIL_H_
