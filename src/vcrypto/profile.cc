/*
 * Keeps the built-in Argon2id work factors in one static map keyed by name. The transparent
 * comparator lets a string_view be looked up directly.
 */
#include "base/quote.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto {

const std::map<std::string, Profile, std::less<>>& Profiles() {
  // Allocated once and never freed, so the table outlives static destruction. Each entry's Name
  // repeats its key.
  static const auto* table = new std::map<std::string, Profile, std::less<>>{
      {std::string(kProfileDesktop), {std::string(kProfileDesktop), 262144, 3, 4, false}},
      {std::string(kProfileMobile), {std::string(kProfileMobile), 65536, 4, 2, false}},
      {std::string(kProfileLegacyMin), {std::string(kProfileLegacyMin), 19456, 2, 1, true}},
  };
  return *table;
}

base::Result<Profile> LookupProfile(std::string_view name) {
  const auto& table = Profiles();
  auto it = table.find(name);
  if (it == table.end()) {
    return base::Error::WrapText(ErrUnknownProfile,
                                 ErrUnknownProfile.text() + ": " + base::Quote(name));
  }
  return it->second;
}

}  // namespace vault::vcrypto
