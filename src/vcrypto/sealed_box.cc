/*
 * Implements the symmetric sealed box. Seal draws a fresh 24-byte nonce and encrypts with
 * XChaCha20-Poly1305. Open checks the version, algorithm and lengths before decrypting, and folds
 * every authentication failure into ErrDecrypt. ToJson and FromJson move a box to and from base64
 * JSON members.
 */
#include "base/encoding.h"
#include "vcrypto/json_fields.h"
#include "vcrypto/primitives.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto {

namespace {
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 24;
}  // namespace

base::Result<SealedBox> Seal(ByteView key, ByteView plaintext, ByteView aad) {
  if (key.size() != kKeySize) return ErrBadKeyLength;
  SealedBox box;
  box.V = 1;
  box.Alg = std::string(kSealedBoxAlg);
  // Random returns SecretBytes, but the nonce is not secret, so it is copied into plain Bytes.
  box.N = Random(kNonceSize).copy();
  base::Result<base::Bytes> ct = XChaCha20Poly1305Seal(key, box.N, plaintext, aad);
  if (!ct.ok()) return ct.err();
  box.CT = std::move(*ct);
  return box;
}

base::Result<base::SecretBytes> Open(ByteView key, ByteView aad, const SealedBox& box) {
  // Version and algorithm are compared exactly, before the key, so an unknown format is reported
  // even when the key is also wrong.
  if (box.V != 1 || box.Alg != kSealedBoxAlg) {
    return base::Error::New("vcrypto: unsupported sealed box v" + std::to_string(box.V) + "/" +
                            box.Alg);
  }
  if (key.size() != kKeySize) return ErrBadKeyLength;
  // A wrong-length nonce gives ErrDecrypt like the other failures, not ErrBadNonceLength.
  if (box.N.size() != kNonceSize) return ErrDecrypt;
  base::Result<base::SecretBytes> pt = XChaCha20Poly1305Open(key, box.N, box.CT, aad);
  if (!pt.ok()) return ErrDecrypt;
  return pt;
}

base::OrderedJson ToJson(const SealedBox& box) {
  base::OrderedJson j;
  j["v"] = box.V;
  j["alg"] = box.Alg;
  j["n"] = base::Base64Encode(box.N);
  j["ct"] = base::Base64Encode(box.CT);
  return j;
}

// Decodes into a local box and assigns it only on success, so *box is untouched on error. The
// first member that fails stops the chain.
base::Error FromJson(const base::Json& j, SealedBox* box) {
  if (!j.is_object()) return base::Error::New("vcrypto: sealed box: not a JSON object");
  SealedBox b;
  base::Error err = base::ReadInt(j, "v", &b.V);
  if (!err) err = base::ReadString(j, "alg", &b.Alg);
  if (!err) err = internal::ReadBase64(j, "n", &b.N);
  if (!err) err = internal::ReadBase64(j, "ct", &b.CT);
  if (err) return base::Error::Wrap(err, "vcrypto: sealed box");
  *box = std::move(b);
  return base::Error();
}

namespace internal {

base::Error ReadBase64(const base::Json& j, std::string_view key, base::Bytes* out) {
  const base::Json* m = base::Member(j, key);
  // A missing or null member is not an error and leaves *out unchanged.
  if (m == nullptr || m->is_null()) return base::Error();
  if (!m->is_string()) {
    return base::Error::New("member \"" + std::string(key) + "\" is not a string");
  }
  base::Result<base::Bytes> b = base::Base64Decode(m->get_ref<const std::string&>());
  if (!b.ok()) return base::Error::New("member \"" + std::string(key) + "\" is not valid base64");
  *out = std::move(*b);
  return base::Error();
}

}  // namespace internal

}  // namespace vault::vcrypto
