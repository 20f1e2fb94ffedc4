// Argon2id vectors of the reference libargon2 for the three profiles,
// through DeriveMasterKey; some passphrases change under NFKD.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "support/temp_dir.h"
#include "vcrypto/vcrypto.h"

namespace vault::vcrypto {
namespace {

struct Row {
  std::string profile;
  uint32_t memory = 0, time = 0, lanes = 0;
  base::Bytes passphrase, nfkd, salt, out;
};

std::vector<Row> LoadRows() {
  std::string path = std::string(VAULT_TESTDATA_DIR) + "/argon2/vectors.csv";
  std::stringstream text(testing::ReadFileOrDie(path));
  std::vector<Row> rows;
  std::string line;
  bool header = true;
  while (std::getline(text, line)) {
    // Empty lines and '#' lines are skipped anywhere, and the first other line must be the column
    // header.
    if (line.empty() || line[0] == '#') continue;
    if (header) {  // the column names
      EXPECT_EQ(line, "profile,memory_kib,time,lanes,passphrase_hex,nfkd_hex,salt_hex,out_hex");
      header = false;
      continue;
    }
    std::vector<std::string> f;
    std::stringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) f.push_back(cell);
    // getline drops an empty last cell, so "a,b," yields two cells; this push restores the empty
    // third one, as an empty out column would need.
    if (line.back() == ',') f.push_back("");
    EXPECT_EQ(f.size(), 8u) << line;
    // A row with the wrong cell count is reported and left out, which also makes the row-count
    // check below fail.
    if (f.size() != 8) continue;
    Row r;
    r.profile = f[0];
    r.memory = static_cast<uint32_t>(std::stoul(f[1]));
    r.time = static_cast<uint32_t>(std::stoul(f[2]));
    r.lanes = static_cast<uint32_t>(std::stoul(f[3]));
    r.passphrase = *base::HexDecode(f[4]);
    r.nfkd = *base::HexDecode(f[5]);
    r.salt = *base::HexDecode(f[6]);
    r.out = *base::HexDecode(f[7]);
    rows.push_back(std::move(r));
  }
  return rows;
}

TEST(Argon2Vectors, DeriveMasterKeyMatchesReference) {
  std::vector<Row> rows = LoadRows();
  // The vector file must hold exactly eight rows.
  ASSERT_EQ(rows.size(), 8u);
  int changedByNFKD = 0;
  for (const Row& r : rows) {
    base::Result<Profile> p = LookupProfile(r.profile);
    ASSERT_TRUE(p.ok()) << r.profile;
    // The profile table must still carry the parameters the vectors were made with.
    EXPECT_EQ(p->MemoryKiB, r.memory);
    EXPECT_EQ(p->Time, r.time);
    EXPECT_EQ(p->Parallelism, r.lanes);

    // Passes the passphrase as typed, because DeriveMasterKey applies NFKD itself.
    auto typed = DeriveMasterKey(base::AsView(r.passphrase), r.salt, *p);
    ASSERT_TRUE(typed.ok()) << typed.err().text();
    EXPECT_EQ(typed->copy(), r.out) << r.profile << " " << base::HexEncode(r.passphrase);
    if (r.passphrase != r.nfkd) {
      ++changedByNFKD;
      // The normalised form derives the same key.
      auto normal = DeriveMasterKey(base::AsView(r.nfkd), r.salt, *p);
      ASSERT_TRUE(normal.ok());
      EXPECT_EQ(normal->copy(), r.out);
    }
  }
  // At least three rows must have a passphrase that NFKD changes, so the normalisation path is
  // exercised.
  EXPECT_GE(changedByNFKD, 3);
}

}  // namespace
}  // namespace vault::vcrypto
