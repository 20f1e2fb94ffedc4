/*
 * Converts the vault's wire records to and from JSON. Each ToJson writes its members in a fixed
 * order into an OrderedJson, leaving out some optional strings when they are empty. Each FromJson
 * passes a lambda to DecodeInto, which builds a fresh record and runs a chained Reader over the
 * object. DecodeInto hands the record out only if every read succeeded. The readers defined here
 * leave a field at its default when its member is absent or null, and report an error when a
 * member has the wrong type. Nested records recurse through ReadObject into their own FromJson,
 * and the records with Zero methods wipe their secret strings and keys in place.
 */
#include <limits>
#include <utility>

#include "base/encoding.h"
#include "base/quote.h"
#include "wire/wire.h"

namespace vault::wire {

namespace {

using base::Error;
using base::Json;
using base::OrderedJson;

// --- writing -------------------------------------------------------------

void PutOmitEmpty(OrderedJson& j, const char* key, const std::string& v) {
  // An empty value leaves the key out entirely, so an empty string and a missing member are
  // written the same way.
  if (!v.empty()) j[key] = v;
}

OrderedJson StringList(const std::vector<std::string>& list) {
  // Starting from an explicit empty array makes an empty list write as [] rather than a null
  // value.
  OrderedJson a = OrderedJson::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

OrderedJson StringMap(const std::map<std::string, std::string>& m) {
  // Starting from an explicit empty object makes an empty map write as {}. Keys come out in the
  // map's sorted order, so the output is stable for equal maps.
  OrderedJson o = OrderedJson::object();
  for (const auto& [k, v] : m) o[k] = v;  // std::map order: sorted by bytes
  return o;
}

std::string Base64(const uint8_t* p, size_t n) {
  // Takes a raw pointer and length so that fixed-size keys and SecretBytes can be encoded without
  // first building a string.
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(p), n));
}

// --- reading -------------------------------------------------------------

// The member to read, or nullptr when absent or null.
const Json* Present(const Json& j, std::string_view key) {
  const Json* m = base::Member(j, key);
  // A member with a null value is treated exactly like a missing one, so every reader that uses
  // this helper accepts null as "absent".
  return (m == nullptr || m->is_null()) ? nullptr : m;
}

Error MemberError(std::string_view key, const std::string& what) {
  return Error::New("json: member " + base::Quote(key) + " " + what);
}

Error NotObject() { return Error::New("json: not a JSON object"); }

template <class U>
Error ReadUnsigned(const Json& j, std::string_view key, U* out) {
  int64_t v = 0;
  // base::ReadInt first checks that the member is an integer. The Present check then returns early
  // for an absent or null member, leaving `*out` unchanged.
  if (Error err = base::ReadInt(j, key, &v)) return err;
  if (!Present(j, key)) return Error();
  // The sign is tested before the unsigned cast, so a negative value cannot wrap into range. For a
  // uint8_t field, 255 passes while 256 and -1 are rejected.
  if (v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<U>::max()) {
    return MemberError(key, "is out of range");
  }
  *out = static_cast<U>(v);
  return Error();
}

Error ReadBytes(const Json& j, std::string_view key, base::Bytes* out) {
  const Json* m = Present(j, key);
  // An absent or null member leaves `*out` as it was, such as the value-initialised field that
  // DecodeInto starts from.
  if (m == nullptr) return Error();
  if (!m->is_string()) return MemberError(key, std::string("is ") + m->type_name() + ", not a string");
  auto b = base::Base64Decode(m->get_ref<const std::string&>());
  // The decode error itself is replaced by a message naming the member.
  if (!b.ok()) return MemberError(key, "is not valid base64");
  *out = std::move(*b);
  return Error();
}

Error ReadSecretBytes(const Json& j, std::string_view key, base::SecretBytes* out) {
  base::Bytes b;
  // Decodes through ReadBytes, then moves the buffer into SecretBytes::Adopt. An absent member
  // leaves an empty buffer, and that empty buffer is still assigned to `*out`.
  if (Error err = ReadBytes(j, key, &b)) return err;
  *out = base::SecretBytes::Adopt(std::move(b));
  return Error();
}

Error ReadStringList(const Json& j, std::string_view key, std::vector<std::string>* out) {
  const Json* m = Present(j, key);
  if (m == nullptr) return Error();
  if (!m->is_array()) return MemberError(key, std::string("is ") + m->type_name() + ", not a list");
  std::vector<std::string> list;
  // The list is built locally, so one bad element leaves `*out` unchanged. For example, ["a", 1]
  // fails with "holds a number, not a string".
  list.reserve(m->size());
  for (const auto& e : *m) {
    if (!e.is_string()) return MemberError(key, "holds a " + std::string(e.type_name()) + ", not a string");
    list.push_back(e.get<std::string>());
  }
  *out = std::move(list);
  return Error();
}

Error ReadStringMap(const Json& j, std::string_view key, std::map<std::string, std::string>* out) {
  const Json* m = Present(j, key);
  if (m == nullptr) return Error();
  if (!m->is_object()) return MemberError(key, std::string("is ") + m->type_name() + ", not an object");
  std::map<std::string, std::string> map;
  for (const auto& [k, v] : m->items()) {
    if (v.is_null()) {
      // Inserts the key with an empty value, so {"a": null} reads as {"a": ""}. Any other
      // non-string value fails the whole map.
      map[k];  // a null value reads as the empty string
      continue;
    }
    if (!v.is_string()) return MemberError(key, "holds a " + std::string(v.type_name()) + ", not a string");
    map[k] = v.get<std::string>();
  }
  *out = std::move(map);
  return Error();
}

// Reads a member that is a nested record.
template <class U>
Error ReadObject(const Json& j, std::string_view key, U* out) {
  const Json* m = Present(j, key);
  if (m == nullptr) return Error();
  if (!m->is_object()) return MemberError(key, std::string("is ") + m->type_name() + ", not an object");
  // The overload of FromJson is chosen by U. Its error is prefixed with the quoted member name, so
  // failures inside nested records name the path.
  if (Error err = FromJson(*m, out)) return Error::Wrap(err, "json: member " + base::Quote(key));
  return Error();
}

template <class U>
Error ReadOptional(const Json& j, std::string_view key, std::optional<U>* out) {
  // Unlike the other readers, an absent or null member actively resets the optional, so no stale
  // value survives a read into a reused record.
  if (!Present(j, key)) {
    out->reset();
    return Error();
  }
  // U must be default-constructible. The optional is set only after the nested record decodes
  // without error.
  U v;
  if (Error err = ReadObject(j, key, &v)) return err;
  *out = std::move(v);
  return Error();
}

// Runs readers in order and stops at the first error.
class Reader {
 public:
  // Only a reference is stored, so the Json passed in must outlive the Reader.
  explicit Reader(const Json& j) : j_(j) {}
  Reader& Str(std::string_view key, std::string* out) {
    if (!err_) err_ = base::ReadString(j_, key, out);
    return *this;
  }
  Reader& Int(std::string_view key, int64_t* out) {
    if (!err_) err_ = base::ReadInt(j_, key, out);
    return *this;
  }
  template <class U>
  Reader& Unsigned(std::string_view key, U* out) {
    if (!err_) err_ = ReadUnsigned(j_, key, out);
    return *this;
  }
  Reader& Bytes(std::string_view key, base::Bytes* out) {
    if (!err_) err_ = ReadBytes(j_, key, out);
    return *this;
  }
  Reader& Secret(std::string_view key, base::SecretBytes* out) {
    if (!err_) err_ = ReadSecretBytes(j_, key, out);
    return *this;
  }
  Reader& List(std::string_view key, std::vector<std::string>* out) {
    if (!err_) err_ = ReadStringList(j_, key, out);
    return *this;
  }
  Reader& Map(std::string_view key, std::map<std::string, std::string>* out) {
    if (!err_) err_ = ReadStringMap(j_, key, out);
    return *this;
  }
  template <class U>
  Reader& Object(std::string_view key, U* out) {
    if (!err_) err_ = ReadObject(j_, key, out);
    return *this;
  }
  template <class U>
  Reader& Optional(std::string_view key, std::optional<U>* out) {
    if (!err_) err_ = ReadOptional(j_, key, out);
    return *this;
  }
  // Runs a reader of its own over the whole object.
  template <class F>
  Reader& Then(F&& read) {
    // Gives a custom reader the whole object. It is used for members whose shape the typed steps
    // cannot express, such as the map of wraps.
    if (!err_) err_ = read(j_);
    return *this;
  }
  Error err() const { return err_; }

 private:
  const Json& j_;
  // A default Error means no failure. Each step tests `!err_` before running.
  Error err_;
};

// Decodes into a fresh value and hands it over only on success.
template <class T, class F>
Error DecodeInto(const Json& j, T* out, F&& read) {
  // A non-object is rejected before any field is read.
  if (!j.is_object()) return NotObject();
  // Value-initialised, so fields missing from the JSON take these defaults rather than keeping
  // values from the caller's previous `*out`.
  T r{};
  Reader rd(j);
  read(rd, r);
  // On error the partially filled `r` is dropped and `*out` is left exactly as it was.
  if (Error err = rd.err()) return err;
  *out = std::move(r);
  return Error();
}

void WipeMap(std::map<std::string, std::string>& m) {
  // Only the values are wiped before the map is cleared. The keys are released without being
  // wiped.
  for (auto& [k, v] : m) base::Wipe(v);
  m.clear();
}

}  // namespace

// --- Keyholder -------------------------------------------------------------

OrderedJson ToJson(const Keyholder& r) {
  OrderedJson j;
  j["type"] = r.Type;
  j["keyholderId"] = r.KeyholderID;
  j["owner"] = r.Owner;
  j["kind"] = r.Kind;
  j["label"] = r.Label;
  j["ageRecipient"] = r.AgeRecipient;
  j["fingerprint"] = r.Fingerprint;
  j["signPub"] = r.SignPub;
  j["generation"] = r.Generation;
  j["createdAt"] = r.CreatedAt;
  // "expiresAt" is written only when set. Reading it back when absent leaves the field empty.
  PutOmitEmpty(j, "expiresAt", r.ExpiresAt);
  return j;
}

Error FromJson(const Json& j, Keyholder* out) {
  return DecodeInto(j, out, [](Reader& rd, Keyholder& r) {
    rd.Str("type", &r.Type)
        .Str("keyholderId", &r.KeyholderID)
        .Str("owner", &r.Owner)
        .Str("kind", &r.Kind)
        .Str("label", &r.Label)
        .Str("ageRecipient", &r.AgeRecipient)
        .Str("fingerprint", &r.Fingerprint)
        .Str("signPub", &r.SignPub)
        .Int("generation", &r.Generation)
        .Str("createdAt", &r.CreatedAt)
        .Str("expiresAt", &r.ExpiresAt);
  });
}

// --- Identity --------------------------------------------------------------

OrderedJson ToJson(const Identity& r) {
  OrderedJson j;
  j["type"] = r.Type;
  j["v"] = r.V;
  j["holderId"] = r.HolderID;
  j["owner"] = r.Owner;
  j["keyId"] = r.KeyID;
  // The sealed box is written by vcrypto's encoder and read back through Object("sealed"), which
  // selects the matching FromJson overload.
  j["sealed"] = vcrypto::ToJson(r.Sealed);
  j["createdAt"] = r.CreatedAt;
  return j;
}

Error FromJson(const Json& j, Identity* out) {
  return DecodeInto(j, out, [](Reader& rd, Identity& r) {
    rd.Str("type", &r.Type)
        .Int("v", &r.V)
        .Str("holderId", &r.HolderID)
        .Str("owner", &r.Owner)
        .Str("keyId", &r.KeyID)
        .Object("sealed", &r.Sealed)
        .Str("createdAt", &r.CreatedAt);
  });
}

// --- IdentitySecret --------------------------------------------------------

void IdentitySecret::Zero() {
  base::Wipe(AgeIdentity);
  base::Wipe(AgeRecipient);
  base::Wipe(SignPriv);
  base::Wipe(SignPub);
  // All four strings are wiped in place, and the version is reset to 0.
  V = 0;
}

OrderedJson ToJson(const IdentitySecret& r) {
  OrderedJson j;
  j["v"] = r.V;
  j["ageIdentity"] = r.AgeIdentity;
  j["ageRecipient"] = r.AgeRecipient;
  j["signPriv"] = r.SignPriv;
  j["signPub"] = r.SignPub;
  return j;
}

Error FromJson(const Json& j, IdentitySecret* out) {
  return DecodeInto(j, out, [](Reader& rd, IdentitySecret& r) {
    rd.Int("v", &r.V)
        .Str("ageIdentity", &r.AgeIdentity)
        .Str("ageRecipient", &r.AgeRecipient)
        .Str("signPriv", &r.SignPriv)
        .Str("signPub", &r.SignPub);
  });
}

// --- KeyringKDF and KeyringEntry -------------------------------------------

OrderedJson ToJson(const KeyringKDF& r) {
  OrderedJson j;
  j["profile"] = r.Profile;
  j["alg"] = r.Alg;
  j["m"] = r.M;
  j["t"] = r.T;
  j["p"] = r.P;
  // The salt is stored as base64 and read back through Bytes("salt").
  j["salt"] = base::Base64Encode(r.Salt);
  return j;
}

Error FromJson(const Json& j, KeyringKDF* out) {
  return DecodeInto(j, out, [](Reader& rd, KeyringKDF& r) {
    // m, t and p go through Unsigned, so negative values or values too large for each field's own
    // type are rejected instead of being truncated.
    rd.Str("profile", &r.Profile)
        .Str("alg", &r.Alg)
        .Unsigned("m", &r.M)
        .Unsigned("t", &r.T)
        .Unsigned("p", &r.P)
        .Bytes("salt", &r.Salt);
  });
}

OrderedJson ToJson(const KeyringEntry& r) {
  OrderedJson j;
  j["type"] = r.Type;
  j["v"] = r.V;
  j["entryId"] = r.EntryID;
  j["holderId"] = r.HolderID;
  j["owner"] = r.Owner;
  j["method"] = r.Method;
  j["epoch"] = r.Epoch;
  // The three nested records are written only when present. Reading a record without them resets
  // each optional through ReadOptional.
  if (r.KDF) j["kdf"] = ToJson(*r.KDF);
  if (r.Sealed) j["sealed"] = vcrypto::ToJson(*r.Sealed);
  if (r.Age) j["age"] = vcrypto::ToJson(*r.Age);
  j["createdAt"] = r.CreatedAt;
  return j;
}

Error FromJson(const Json& j, KeyringEntry* out) {
  return DecodeInto(j, out, [](Reader& rd, KeyringEntry& r) {
    rd.Str("type", &r.Type)
        .Int("v", &r.V)
        .Str("entryId", &r.EntryID)
        .Str("holderId", &r.HolderID)
        .Str("owner", &r.Owner)
        .Str("method", &r.Method)
        .Int("epoch", &r.Epoch)
        .Optional("kdf", &r.KDF)
        .Optional("sealed", &r.Sealed)
        .Optional("age", &r.Age)
        .Str("createdAt", &r.CreatedAt);
  });
}

// --- Grant -----------------------------------------------------------------

OrderedJson ToJson(const Grant& r) {
  OrderedJson j;
  j["type"] = r.Type;
  j["itemId"] = r.ItemID;
  j["keyholderId"] = r.KeyholderID;
  j["owner"] = r.Owner;
  OrderedJson wraps = OrderedJson::object();
  // Wraps are keyed by epoch string and written in the map's sorted order.
  for (const auto& [epoch, wrap] : r.Wraps) wraps[epoch] = vcrypto::ToJson(wrap);
  j["wraps"] = std::move(wraps);
  j["grantedBy"] = r.GrantedBy;
  j["grantedAt"] = r.GrantedAt;
  PutOmitEmpty(j, "policyId", r.PolicyID);
  return j;
}

namespace {

// A null wrap value becomes a default AgeWrap instead of an error, so {"3": null} yields an entry
// for "3". A bad wrap fails with the quoted epoch in the message.
Error ReadWraps(const Json& j, std::map<std::string, AgeWrap>* out) {
  const Json* m = Present(j, "wraps");
  if (m == nullptr) return Error();
  if (!m->is_object()) {
    return MemberError("wraps", std::string("is ") + m->type_name() + ", not an object");
  }
  std::map<std::string, AgeWrap> wraps;
  for (const auto& [epoch, w] : m->items()) {
    AgeWrap wrap;
    if (!w.is_null()) {
      if (Error err = vcrypto::FromJson(w, &wrap)) {
        return Error::Wrap(err, "json: member \"wraps\" " + base::Quote(epoch));
      }
    }
    // A JSON object cannot repeat a key in its parsed form, so each epoch is assigned once.
    wraps[epoch] = std::move(wrap);
  }
  *out = std::move(wraps);
  return Error();
}

}  // namespace

Error FromJson(const Json& j, Grant* out) {
  return DecodeInto(j, out, [](Reader& rd, Grant& r) {
    rd.Str("type", &r.Type)
        .Str("itemId", &r.ItemID)
        .Str("keyholderId", &r.KeyholderID)
        .Str("owner", &r.Owner)
        .Then([&r](const Json& obj) { return ReadWraps(obj, &r.Wraps); })
        .Str("grantedBy", &r.GrantedBy)
        .Str("grantedAt", &r.GrantedAt)
        .Str("policyId", &r.PolicyID);
  });
}

// --- ItemKeyBundle and AgentShare ------------------------------------------

void ItemKeyBundle::Zero() {
  base::Wipe(AgeIdentity);
  // Wipes the age identity string and zeroes the meta key's bytes.
  MetaKey.Zero();
}

OrderedJson ToJson(const ItemKeyBundle& r) {
  OrderedJson j;
  j["v"] = r.V;
  j["purpose"] = r.Purpose;
  j["owner"] = r.Owner;
  j["itemId"] = r.ItemID;
  j["keyId"] = r.KeyID;
  j["ageIdentity"] = r.AgeIdentity;
  // The meta key is written as base64 of its raw bytes and read back through Secret("metaKey")
  // into SecretBytes.
  j["metaKey"] = Base64(r.MetaKey.data(), r.MetaKey.size());
  return j;
}

Error FromJson(const Json& j, ItemKeyBundle* out) {
  return DecodeInto(j, out, [](Reader& rd, ItemKeyBundle& r) {
    rd.Int("v", &r.V)
        .Str("purpose", &r.Purpose)
        .Str("owner", &r.Owner)
        .Str("itemId", &r.ItemID)
        .Str("keyId", &r.KeyID)
        .Str("ageIdentity", &r.AgeIdentity)
        .Secret("metaKey", &r.MetaKey);
  });
}

OrderedJson ToJson(const AgentShare& r) {
  OrderedJson j;
  j["v"] = r.V;
  j["purpose"] = r.Purpose;
  j["owner"] = r.Owner;
  j["itemId"] = r.ItemID;
  j["agentId"] = r.AgentID;
  j["policyId"] = r.PolicyID;
  j["keyId"] = r.KeyID;
  // The share is encoded the same way as the meta key and read back as SecretBytes.
  j["shareA"] = Base64(r.ShareA.data(), r.ShareA.size());
  return j;
}

Error FromJson(const Json& j, AgentShare* out) {
  return DecodeInto(j, out, [](Reader& rd, AgentShare& r) {
    rd.Int("v", &r.V)
        .Str("purpose", &r.Purpose)
        .Str("owner", &r.Owner)
        .Str("itemId", &r.ItemID)
        .Str("agentId", &r.AgentID)
        .Str("policyId", &r.PolicyID)
        .Str("keyId", &r.KeyID)
        .Secret("shareA", &r.ShareA);
  });
}

// --- ItemMeta --------------------------------------------------------------

OrderedJson ToJson(const ItemMeta& r) {
  OrderedJson j;
  j["v"] = r.V;
  j["name"] = r.Name;
  PutOmitEmpty(j, "description", r.Description);
  PutOmitEmpty(j, "url", r.URL);
  PutOmitEmpty(j, "username", r.Username);
  // Tags, fields and invite keys are left out when empty. Reading an object without them leaves
  // the containers empty.
  if (!r.Tags.empty()) j["tags"] = StringList(r.Tags);
  if (!r.Fields.empty()) j["fields"] = StringMap(r.Fields);
  if (!r.InviteKeys.empty()) j["inviteKeys"] = StringMap(r.InviteKeys);
  return j;
}

Error FromJson(const Json& j, ItemMeta* out) {
  return DecodeInto(j, out, [](Reader& rd, ItemMeta& r) {
    rd.Int("v", &r.V)
        .Str("name", &r.Name)
        .Str("description", &r.Description)
        .Str("url", &r.URL)
        .Str("username", &r.Username)
        .List("tags", &r.Tags)
        .Map("fields", &r.Fields)
        .Map("inviteKeys", &r.InviteKeys);
  });
}

// --- Version and its payloads ----------------------------------------------

OrderedJson ToJson(const VersionSource& r) {
  OrderedJson j;
  j["kind"] = r.Kind;
  PutOmitEmpty(j, "holderId", r.HolderID);
  PutOmitEmpty(j, "inviteId", r.InviteID);
  return j;
}

Error FromJson(const Json& j, VersionSource* out) {
  return DecodeInto(j, out, [](Reader& rd, VersionSource& r) {
    rd.Str("kind", &r.Kind).Str("holderId", &r.HolderID).Str("inviteId", &r.InviteID);
  });
}

OrderedJson ToJson(const Version& r) {
  OrderedJson j;
  j["type"] = r.Type;
  j["itemId"] = r.ItemID;
  j["owner"] = r.Owner;
  j["envelope"] = vcrypto::ToJson(r.Envelope);
  j["source"] = ToJson(r.Source);
  j["createdAt"] = r.CreatedAt;
  return j;
}

Error FromJson(const Json& j, Version* out) {
  return DecodeInto(j, out, [](Reader& rd, Version& r) {
    // Envelope and source are nested objects. Either one being absent or null leaves its default
    // value in place.
    rd.Str("type", &r.Type)
        .Str("itemId", &r.ItemID)
        .Str("owner", &r.Owner)
        .Object("envelope", &r.Envelope)
        .Object("source", &r.Source)
        .Str("createdAt", &r.CreatedAt);
  });
}

void SecretPayload::Zero() {
  base::Wipe(Note);
  // Wipes the note and every field value, then empties the map.
  WipeMap(Fields);
}

OrderedJson ToJson(const SecretPayload& r) {
  OrderedJson j;
  j["v"] = r.V;
  j["itemId"] = r.ItemID;
  PutOmitEmpty(j, "note", r.Note);
  // Unlike ItemMeta, fields are always written, so an empty payload still carries "fields": {}.
  j["fields"] = StringMap(r.Fields);
  return j;
}

Error FromJson(const Json& j, SecretPayload* out) {
  return DecodeInto(j, out, [](Reader& rd, SecretPayload& r) {
    rd.Int("v", &r.V).Str("itemId", &r.ItemID).Str("note", &r.Note).Map("fields", &r.Fields);
  });
}

void Deposit::Zero() {
  base::Wipe(Note);
  WipeMap(Fields);
}

OrderedJson ToJson(const Deposit& r) {
  OrderedJson j;
  j["v"] = r.V;
  j["typ"] = r.Typ;
  j["itemId"] = r.ItemID;
  j["keyId"] = r.KeyID;
  j["inviteId"] = r.InviteID;
  j["submittedAt"] = r.SubmittedAt;
  // Fields are always written as an object, while the note is omitted when empty.
  j["fields"] = StringMap(r.Fields);
  PutOmitEmpty(j, "note", r.Note);
  return j;
}

Error FromJson(const Json& j, Deposit* out) {
  return DecodeInto(j, out, [](Reader& rd, Deposit& r) {
    rd.Int("v", &r.V)
        .Str("typ", &r.Typ)
        .Str("itemId", &r.ItemID)
        .Str("keyId", &r.KeyID)
        .Str("inviteId", &r.InviteID)
        .Str("submittedAt", &r.SubmittedAt)
        .Map("fields", &r.Fields)
        .Str("note", &r.Note);
  });
}

// --- Manifest, Revocation, Purge -------------------------------------------

OrderedJson ToJson(const Manifest& r) {
  OrderedJson j;
  j["type"] = r.Type;
  j["itemId"] = r.ItemID;
  j["owner"] = r.Owner;
  j["seq"] = r.Seq;
  // "prev" is omitted when empty. Reading it back when absent leaves an empty string.
  PutOmitEmpty(j, "prev", r.Prev);
  j["generation"] = r.Generation;
  // Both lists are always written, as [] when empty.
  j["recipients"] = StringList(r.Recipients);
  j["versionHashes"] = StringList(r.VersionHashes);
  j["policyHash"] = r.PolicyHash;
  j["minEnvelopeVersion"] = r.MinEnvelopeVersion;
  j["minKdfProfile"] = r.MinKdfProfile;
  j["signedAt"] = r.SignedAt;
  return j;
}

Error FromJson(const Json& j, Manifest* out) {
  return DecodeInto(j, out, [](Reader& rd, Manifest& r) {
    rd.Str("type", &r.Type)
        .Str("itemId", &r.ItemID)
        .Str("owner", &r.Owner)
        .Int("seq", &r.Seq)
        .Str("prev", &r.Prev)
        .Int("generation", &r.Generation)
        .List("recipients", &r.Recipients)
        .List("versionHashes", &r.VersionHashes)
        .Str("policyHash", &r.PolicyHash)
        .Int("minEnvelopeVersion", &r.MinEnvelopeVersion)
        .Str("minKdfProfile", &r.MinKdfProfile)
        .Str("signedAt", &r.SignedAt);
  });
}

OrderedJson ToJson(const Revocation& r) {
  OrderedJson j;
  j["type"] = r.Type;
  j["itemId"] = r.ItemID;
  j["keyholderId"] = r.KeyholderID;
  j["generation"] = r.Generation;
  PutOmitEmpty(j, "reason", r.Reason);
  j["revokedAt"] = r.RevokedAt;
  return j;
}

Error FromJson(const Json& j, Revocation* out) {
  return DecodeInto(j, out, [](Reader& rd, Revocation& r) {
    rd.Str("type", &r.Type)
        .Str("itemId", &r.ItemID)
        .Str("keyholderId", &r.KeyholderID)
        .Int("generation", &r.Generation)
        .Str("reason", &r.Reason)
        .Str("revokedAt", &r.RevokedAt);
  });
}

OrderedJson ToJson(const Purge& r) {
  OrderedJson j;
  j["type"] = r.Type;
  j["itemId"] = r.ItemID;
  // The version IDs are always written, as [] when empty.
  j["versionIds"] = StringList(r.VersionIDs);
  PutOmitEmpty(j, "reason", r.Reason);
  j["purgedAt"] = r.PurgedAt;
  return j;
}

Error FromJson(const Json& j, Purge* out) {
  return DecodeInto(j, out, [](Reader& rd, Purge& r) {
    rd.Str("type", &r.Type)
        .Str("itemId", &r.ItemID)
        .List("versionIds", &r.VersionIDs)
        .Str("reason", &r.Reason)
        .Str("purgedAt", &r.PurgedAt);
  });
}

// --- helpers ---------------------------------------------------------------

base::SecretBytes EncodeSecretText(const OrderedJson& j) {
  // The compact text is wiped once `out` has been built from it.
  std::string text = base::Compact(j);
  base::SecretBytes out(text);
  base::Wipe(text);
  return out;
}

base::Result<Json> ParseRecordText(std::string_view text, std::string_view name) {
  auto j = base::ParseJson(text);
  // A parse failure is wrapped with the record name, giving errors of the form "wire: decode
  // <name>: ...".
  if (!j.ok()) return Error::Wrap(j.err(), "wire: decode " + std::string(name));
  return j;
}

}  // namespace vault::wire
