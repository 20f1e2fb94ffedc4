// Fuzzes the strict single-recipient check, Unwrap and the age decryptor
// on arbitrary age files, and checks that they agree with each other.
//
// The identity is the one most vectors of the C2SP age test kit use, so the
// kit's files make a seed corpus that reaches the MAC and STREAM code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vcrypto/age/age.h"
#include "vcrypto/vcrypto.h"

namespace {

using namespace vault::vcrypto;

const age::X25519Identity& Identity() {
  static const age::X25519Identity* id = new age::X25519Identity(
      age::X25519Identity::Parse(
          "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0")
          .value());
  return *id;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView file(data, size);
  // A cap above the input size so that large inputs still reach the parser.
  const size_t cap = size + 1;
  vault::base::Error check = CheckSingleRecipient(file, cap);

  AgeWrap w;
  w.V = 1;
  w.Alg = "age-v1";
  w.Data = file.bytes();
  auto unwrapped = Unwrap(Identity(), "", w, cap);

  vault::base::SecretBytes out;
  vault::base::Error err =
      age::Decrypt(std::span<const age::X25519Identity>(&Identity(), 1), file, &out);

  if (check) {
    // A refused header is refused by Unwrap with the very same error.
    Check(!unwrapped.ok() && unwrapped.err().same(check));
  } else if (unwrapped.ok()) {
    // Unwrap succeeds exactly when the full decryptor does, with the same
    // plaintext.
    Check(!err && out == *unwrapped);
  } else {
    Check(vault::base::is(unwrapped.err(), ErrDecrypt));
    Check(static_cast<bool>(err));
  }
  // Only a payload failure may leave plaintext behind.
  if (err && !vault::base::is(err, age::ErrPayload)) Check(out.empty());

  // The size cap is checked before anything else.
  if (size > 0) Check(vault::base::is(CheckSingleRecipient(file, size - 1), ErrTooLarge));
  return 0;
}
