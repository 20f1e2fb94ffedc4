/*
 * Carries every request of the vault client through doWithHeaders, plus a few endpoints built on
 * it. doWithHeaders refuses empty-owner paths and bad URLs before anything is sent. It then builds
 * headers in a fixed order: defaults, the bearer token, the caller's extras, and last the request
 * proof. After the exchange it returns the body of any 2xx answer and turns every other status
 * into a typed api::Error. Endpoints encode or decode JSON with the codec around that call, and
 * NewClient fixes BaseURL's form once.
 */
#include "api/client.h"

#include <utility>

#include "api/codec.h"
#include "base/quote.h"

namespace vault::api {

namespace {

constexpr std::string_view kProofHeader = "X-Vault-Agent-Proof";

// Header names are matched ignoring ASCII case only. Bytes outside A–Z must be equal exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// Sets a header, replacing any earlier value under the same name.
void SetHeader(Headers* h, const std::string& name, const std::string& value) {
  for (auto& [k, v] : *h) {
    if (EqualFold(k, name)) {
      // Only the first match is replaced, and its spelling becomes this caller's. An extra
      // "accept" therefore replaces the default "Accept", and one header goes out.
      k = name;
      v = value;
      return;
    }
  }
  h->emplace_back(name, value);
}

bool HasHeader(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

}  // namespace

// An empty Code switches to the status-only form even when Message is set. A Code with no Message
// still ends in ": ", as in "policy_bounds (409): ".
std::string Error::Text() const {
  std::string s = Code.empty() ? "server returned " + std::to_string(Status)
                               : Code + " (" + std::to_string(Status) + "): " + Message;
  if (!Hint.empty()) s += "\n\n" + Hint;
  return s;
}

const Error* AsAPIError(const base::Error& err) { return base::find<Error>(err); }

// Transport, signing and decoding failures hold no api::Error, so they give false here.
bool HasStatus(const base::Error& err, int status) {
  const Error* e = AsAPIError(err);
  return e != nullptr && e->Status == status;
}

base::Result<std::string> Client::doWithHeaders(const base::Context& ctx, const std::string& method,
                                                const std::string& path, const Headers& headers,
                                                const std::optional<std::string>& body) const {
  // An owner-scoped path built with an empty owner must not reach a server.
  if (path.rfind("/api/owners//", 0) == 0) return ErrNoNamespace;

  // BaseURL never ends in "/" and path begins with one, so plain concatenation gives exactly one
  // slash.
  const std::string url = BaseURL + path;
  if (base::Error perr = ParseURL(url)) {
    return base::Error::Wrap(perr, "api: bad url " + base::Quote(url));
  }
  if (!HTTP) return base::Error::New("api: " + method + " " + path + ": no HTTP transport");

  Headers h;
  // Defaults go in first so that the caller's extras can override them. An extra with an empty
  // value is skipped and never clears a default.
  SetHeader(&h, "Accept", "application/json");
  if (body) SetHeader(&h, "Content-Type", "application/json");
  if (!Token.empty()) SetHeader(&h, "Authorization", "Bearer " + Token);
  for (const auto& [k, v] : headers) {
    if (!v.empty()) SetHeader(&h, k, v);
  }
  // The proof comes last so that it sees the final method, URL and body. Only the part before "?"
  // is signed, so ".../deliveries?limit=5" signs ".../deliveries". A caller-supplied proof header
  // suppresses Sign entirely, and a Sign failure returns before Exchange, so nothing is sent.
  if (Sign && !HasHeader(h, kProofHeader)) {
    auto proof = Sign(method, url.substr(0, url.find('?')), body);
    if (!proof.ok()) {
      return base::Error::Wrap(proof.err(), "api: signing " + method + " " + path);
    }
    SetHeader(&h, std::string(kProofHeader), *proof);
  }

  HttpOutcome o = HTTP->Exchange(ctx, method, url, h, body);
  if (o.Err) {
    // The "read" prefix marks a failure after the answer had started arriving, as opposed to while
    // connecting or sending.
    if (o.WhileReadingBody) return base::Error::Wrap(o.Err, "api: read " + method + " " + path);
    return base::Error::Wrap(o.Err, "api: " + method + " " + path);
  }
  // Any status from 200 to 299 counts as success, including a 204 with an empty body.
  if (o.Response.Status >= 200 && o.Response.Status <= 299) return std::move(o.Response.Body);

  Error e;
  e.Status = o.Response.Status;
  // A body that is not JSON leaves the code and message empty.
  (void)DecodeObject(o.Response.Body, "Error", [&](Decoder& d) {
    d.Str("error", e.Code);
    d.Str("message", e.Message);
  });
  // The sign-in hint is attached only to 401, so other statuses keep an empty Hint.
  if (e.Status == 401) e.Hint = UnauthorizedHint;
  std::string text = e.Text();
  // The text is built before e is moved into the typed error, which is what AsAPIError later finds
  // in the chain.
  return base::Error::Typed(std::move(e), std::move(text));
}

base::Result<base::Json> Client::Health(const base::Context& ctx) const {
  auto body = doWithHeaders(ctx, "GET", "/api/health", {}, std::nullopt);
  if (!body.ok()) return body.err();
  auto j = base::ParseJson(*body);
  if (!j.ok()) return j.err();
  // A JSON null answer becomes an empty object; any other non-object is refused.
  if (j->is_null()) return base::Json::object();
  if (!j->is_object()) {
    return base::Error::New(std::string("json: cannot decode ") + j->type_name() +
                            " into the health answer");
  }
  return std::move(*j);
}

base::Result<std::vector<std::string>> Client::ListOwners(const base::Context& ctx) const {
  auto body = doWithHeaders(ctx, "GET", "/api/owners", {}, std::nullopt);
  if (!body.ok()) return body.err();
  std::vector<std::string> owners;
  if (base::Error e =
          DecodeObject(*body, "owners answer", [&](Decoder& d) { d.Strs("owners", owners); })) {
    return e;
  }
  return owners;
}

base::Error Client::ClaimOwner(const base::Context& ctx, const std::string& owner) const {
  Encoder enc("owner claim");
  enc.Str("owner", owner);
  auto body = enc.Finish();
  if (!body.ok()) return body.err();
  // The answer body is discarded, and only the error of the exchange is returned.
  return doWithHeaders(ctx, "POST", "/api/owners", {}, *body).err();
}

Client NewClient(const std::string& baseURL) {
  Client c;
  c.BaseURL = baseURL;
  while (!c.BaseURL.empty() && c.BaseURL.back() == '/') c.BaseURL.pop_back();
  c.HTTP = NewHttp();
  return c;
}

}  // namespace vault::api
