// SPDX-License-Identifier: Apache-2.0
#include "checksum/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace flashgate {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A file hashed as it is read gives the digest of its bytes whole, however they are cut.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 131 + i / 977);
  const std::string whole = Sha256Hex(text);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65537}, text.size()}) {
    CSha256Hex hash;
    hash.Update({});
    for (std::size_t at = 0; at < text.size(); at += piece) hash.Update(std::string_view(text).substr(at, piece));
    EXPECT_EQ(hash.Finish(), whole) << "pieces of " << piece;
  }
  CSha256Hex none;
  EXPECT_EQ(none.Finish(), Sha256Hex("")) << "nothing given";
}

}  // namespace
}  // namespace flashgate
