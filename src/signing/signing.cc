/*
 * Turns record payloads into signed records and back. SignJSON canonicalises the payload, signs
 * those bytes with Ed25519 and then runs Verify over the result; Sign and the template overload
 * feed it compact JSON. Verify and Digest each recompute the canonical form from the payload text,
 * so the stored payload never has to be canonical itself. Unmarshal parses strictly with
 * ParseJsonText, fills the envelope through the Read helpers and slices the payload out of the
 * input by its byte offsets. Marshal and MarshalIndent both build the compact text in
 * CompactRecord; the indented form only re-spaces that text.
 */
#include "signing/signing.h"

#include <sodium.h>

#include <cctype>
#include <charconv>
#include <span>
#include <string>

#include "base/encoding.h"
#include "signing/json_text.h"

namespace vault::signing {

namespace {

using base::Error;

// The member `key` of an object: the exact name first, then the first
// whose name matches without regard to ASCII letter case.
const JsonValue* Lookup(const JsonValue& obj, std::string_view key) {
  // An exact match wins even when an earlier member differs only in case, so
  // {"PAYLOAD":…,"payload":…} yields the second; the strict parser refuses exact duplicates, so at
  // most one exact match exists.
  if (const JsonValue* v = obj.Find(key)) return v;
  for (const auto& [name, value] : obj.members) {
    // Names of a different byte length cannot match: "KEYID" (5) goes on to the character loop for
    // key "keyId" (5), while "key" is skipped at once.
    if (name.size() != key.size()) continue;
    bool same = true;
    // The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
    // values; the loop stops at the first differing character.
    for (size_t i = 0; i < name.size() && same; i++) {
      same = std::tolower(static_cast<unsigned char>(name[i])) ==
             std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &value;
  }
  return nullptr;
}

// kTrue and kFalse share the name "boolean" in error texts; the trailing return covers a value
// outside the enumerators.
const char* KindName(JsonValue::Kind k) {
  switch (k) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kTrue:
    case JsonValue::Kind::kFalse: return "boolean";
    case JsonValue::Kind::kNumber: return "number";
    case JsonValue::Kind::kString: return "string";
    case JsonValue::Kind::kArray: return "array";
    case JsonValue::Kind::kObject: return "object";
  }
  return "value";
}

// Produces "cannot read <key>: expected <want>, got <kind>", e.g. "cannot read alg: expected a
// string, got number".
Error WrongType(std::string_view key, const char* want, const JsonValue& got) {
  return Error::New("cannot read " + std::string(key) + ": expected " + want + ", got " +
                    KindName(got.kind));
}

// Reads a string member; null and absence leave `out` empty.
Error ReadText(const JsonValue& obj, std::string_view key, std::string* out) {
  const JsonValue* v = Lookup(obj, key);
  if (!v || v->kind == JsonValue::Kind::kNull) return Error();
  // A number or any other non-string is refused, not converted; on every path except success `out`
  // keeps its previous value.
  if (v->kind != JsonValue::Kind::kString) return WrongType(key, "a string", *v);
  *out = v->text;
  return Error();
}

// Reads an integer member written as a plain integer literal.
Error ReadInteger(const JsonValue& obj, std::string_view key, int64_t* out) {
  const JsonValue* v = Lookup(obj, key);
  if (!v || v->kind == JsonValue::Kind::kNull) return Error();
  if (v->kind != JsonValue::Kind::kNumber) return WrongType(key, "an integer", *v);
  const std::string& t = v->text;
  int64_t n = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  // std::from_chars must consume the whole literal: "1.0" stops at the dot and fails the end
  // check, and "99999999999999999999" reports out of range. In both cases the literal goes into
  // the message, cut to 24 characters plus "..." when it is longer.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    return Error::New("cannot read " + std::string(key) + ": " +
                      (t.size() > 24 ? t.substr(0, 24) + "..." : t) +
                      " is not a 64-bit integer");
  }
  *out = n;
  return Error();
}

Error ReadEnvelope(const JsonValue& v, Envelope* env) {
  // A null envelope leaves env untouched, just as an absent one does.
  if (v.kind == JsonValue::Kind::kNull) return Error();
  if (v.kind != JsonValue::Kind::kObject) return WrongType("sig", "an object", v);
  // Each helper's error is wrapped with "sig", giving texts such as "sig: cannot read v: ...".
  // Members are read in this fixed order, so the first bad one in that order is the one reported.
  if (Error err = ReadInteger(v, "v", &env->V)) return Error::Wrap(err, "sig");
  if (Error err = ReadText(v, "alg", &env->Alg)) return Error::Wrap(err, "sig");
  if (Error err = ReadText(v, "signer", &env->Signer)) return Error::Wrap(err, "sig");
  if (Error err = ReadText(v, "keyId", &env->KeyID)) return Error::Wrap(err, "sig");
  std::string sig64;
  if (Error err = ReadText(v, "sig", &sig64)) return Error::Wrap(err, "sig");
  // The signature text is decoded with the standard padded alphabet; a decoding error becomes
  // "sig: cannot read sig: <cause>".
  auto sig = base::Base64Decode(sig64, base::Base64Variant::kStd);
  if (!sig.ok()) return Error::Wrap(sig.err(), "sig: cannot read sig");
  env->Sig = std::move(*sig);
  return Error();
}

// The compact record text: payload compacted, envelope in member order.
base::Result<std::string> CompactRecord(const Record& rec) {
  // An empty Payload is written as the literal null.
  std::string payload = "null";
  if (!rec.Payload.empty()) {
    // The payload is parsed only to reject non-JSON, because CompactJsonText expects text that has
    // passed ParseJsonText; the parsed value is then dropped.
    auto parsed = ParseJsonText(rec.Payload);
    if (!parsed.ok()) return Error::Wrap(parsed.err(), "signing: record payload is not JSON");
    payload = CompactJsonText(rec.Payload);
  }
  const Envelope& e = rec.Sig;
  // AppendJsonString requires valid UTF-8, so all three envelope texts are checked before anything
  // is written.
  if (!ValidUTF8(e.Alg) || !ValidUTF8(e.Signer) || !ValidUTF8(e.KeyID)) {
    return Error::New("signing: record envelope has a text that is not UTF-8");
  }
  std::string out;
  // The extra 200 bytes are only a capacity hint for the envelope; the output does not depend on
  // them.
  out.reserve(payload.size() + 200);
  out.append("{\"payload\":").append(payload);
  // Members go out in the fixed order v, alg, signer, keyId, sig, with V written as a plain
  // decimal integer.
  out.append(",\"sig\":{\"v\":").append(std::to_string(e.V));
  out.append(",\"alg\":");
  AppendJsonString(&out, e.Alg);
  out.append(",\"signer\":");
  AppendJsonString(&out, e.Signer);
  out.append(",\"keyId\":");
  AppendJsonString(&out, e.KeyID);
  out.append(",\"sig\":");
  AppendJsonString(&out, base::Base64Encode(e.Sig, base::Base64Variant::kStd));
  out.append("}}");
  return out;
}

}  // namespace

base::Result<Record> SignJSON(const base::SecretBytes& privateKey, std::string_view signer,
                              std::string_view keyId, std::string payload) {
  // The signature covers the canonical bytes, not the payload as given, which is why reordered or
  // re-spaced copies still verify.
  auto canonical = Canonical(payload);
  if (!canonical.ok()) return canonical.err();
  auto sig = Ed25519Sign(privateKey, *canonical);
  if (!sig.ok()) return sig.err();
  Record rec;
  rec.Sig.V = 1;
  rec.Sig.Alg = std::string(kAlgEd25519);
  rec.Sig.Signer = std::string(signer);
  rec.Sig.KeyID = std::string(keyId);
  rec.Sig.Sig = std::move(*sig);
  // A damaged key (its public half not matching its seed) signs records
  // that nobody can verify; catch that here rather than on the server.
  vcrypto::ByteView pub(privateKey.data() + kPrivateKeySize - kPublicKeySize, kPublicKeySize);
  if (Error err = Verify(pub, payload, rec.Sig)) {
    return Error::Wrap(err, "signing: produced a record that does not verify");
  }
  // payload is moved into the record only after Verify has read it.
  rec.Payload = std::move(payload);
  return rec;
}

base::Result<Record> Sign(const base::SecretBytes& privateKey, std::string_view signer,
                          std::string_view keyId, const base::OrderedJson& value) {
  return SignJSON(privateKey, signer, keyId, base::Compact(value));
}

Error Verify(vcrypto::ByteView publicKey, std::string_view payload, const Envelope& env) {
  // Version and algorithm are checked before the lengths and before the payload is parsed, so a v2
  // envelope over the text "{" still reports the unsupported version. The algorithm name is
  // compared case-sensitively.
  if (env.V != 1 || env.Alg != kAlgEd25519) {
    return Error::WrapText(ErrBadSignature, ErrBadSignature.text() + ": unsupported signature v" +
                                                std::to_string(env.V) + "/" + env.Alg);
  }
  if (env.Sig.size() != kSignatureSize || publicKey.size() != kPublicKeySize) {
    return ErrBadSignature;
  }
  // A payload that cannot be canonicalised returns Canonical's own error, not ErrBadSignature.
  auto canonical = Canonical(payload);
  if (!canonical.ok()) return canonical.err();
  if (!Ed25519Verify(publicKey, *canonical, env.Sig)) return ErrBadSignature;
  return Error();
}

base::Result<std::string> Digest(std::string_view payload) {
  auto canonical = Canonical(payload);
  if (!canonical.ok()) return canonical.err();
  // crypto_hash_sha256_BYTES is 32, so the hex text has 64 digits.
  uint8_t sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sum, reinterpret_cast<const uint8_t*>(canonical->data()),
                     canonical->size());
  return "sha256:" +
         base::HexEncode(std::string_view(reinterpret_cast<const char*>(sum), sizeof sum));
}

base::Result<Record> Unmarshal(std::string_view data) {
  const auto notRecord = [](const Error& cause) {
    return Error::Wrap(cause, "signing: not a signed record");
  };
  auto doc = ParseJsonText(data);
  if (!doc.ok()) return notRecord(doc.err());
  Record rec;
  // A JSON null document passes this check; with no payload found, it ends in "record has no
  // payload" rather than "not a signed record".
  if (doc->kind != JsonValue::Kind::kObject && doc->kind != JsonValue::Kind::kNull) {
    return notRecord(Error::New(std::string("cannot read a record from a JSON ") +
                                KindName(doc->kind)));
  }
  const JsonValue* payload = nullptr;
  if (doc->kind == JsonValue::Kind::kObject) {
    payload = Lookup(*doc, "payload");
    // An absent "sig" leaves rec.Sig zero-valued with V 0, which Verify later refuses at its
    // version check.
    if (const JsonValue* sig = Lookup(*doc, "sig")) {
      if (Error err = ReadEnvelope(*sig, &rec.Sig)) return notRecord(err);
    }
  }
  if (!payload || payload->kind == JsonValue::Kind::kNull) {
    return Error::New("signing: record has no payload");
  }
  // The payload is copied from the input by its [begin, end) offsets, so its whitespace, number
  // spellings and escapes survive exactly.
  rec.Payload.assign(data.substr(payload->begin, payload->end - payload->begin));
  return rec;
}

base::Result<std::string> Marshal(const Record& rec) { return CompactRecord(rec); }

base::Result<std::string> MarshalIndent(const Record& rec) {
  auto compact = CompactRecord(rec);
  if (!compact.ok()) return compact.err();
  // Indents by two spaces with no line prefix.
  return IndentJsonText(*compact, "", "  ");
}

}  // namespace vault::signing
