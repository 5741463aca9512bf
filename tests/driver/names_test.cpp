#include "driver/names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace morvane::driver {
namespace {

TEST(NamesTest, HonestNamesInOneScriptPass) {
  const char* names[] = {
      "Alice",
      "Zo\xc3\xab",                                // Latin, with a diaeresis
      "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd",          // Cyrillic Иван
      "\xce\x91\xce\xbb\xce\xb9\xce\xba\xce\xb7",  // Greek Αλικη
      "\xe5\xb1\xb1\xe7\x94\xb0",                  // Han 山田
      "\xe3\x81\x95\xe3\x81\x8f\xe3\x82\x89",      // Hiragana さくら
      "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",          // Hebrew שלום
      "\xd9\x85\xd8\xad\xd9\x85\xd8\xaf",          // Arabic محمد
      "\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98",      // Hangul 김철수
  };
  for (const char* n : names) EXPECT_EQ(CheckName(n), NameFault::kNone) << n;
}

TEST(NamesTest, InvisibleAndMixedScriptNamesAreRefused) {
  struct Case {
    const char* name;
    NameFault want;
  };
  const Case cases[] = {
      {"Al\xe3\x85\xa4ice", NameFault::kInvisible},         // Hangul filler U+3164 inside
      {"\xe3\x85\xa4\xe3\x85\xa4", NameFault::kInvisible},  // fillers only
      {"\xe1\x85\x9f", NameFault::kInvisible},              // Hangul choseong filler
      {"\xef\xbe\xa0"
       "Bob",
       NameFault::kInvisible},  // halfwidth Hangul filler
      {"Bo\xc2\xad"
       "b",
       NameFault::kInvisible},                     // soft hyphen
      {"\xd0\x90lice", NameFault::kMixedScripts},  // Cyrillic А with Latin
      {"B\xce\xbf"
       "b",
       NameFault::kMixedScripts},  // Greek ο with Latin
      {"\xce\x91\xd0\xbb\xd0\xb8\xd1\x81\xd0\xb0", NameFault::kMixedScripts},  // Greek, Cyrillic
      // All Cyrillic, every letter with a Latin twin: passes for Plaaaa, Pop, Cepa.
      {"\u0420\u04CF\u0430\u0430\u0430\u0430", NameFault::kWholeScript},  // Рӏаааа
      {"\u0420\u043E\u0440", NameFault::kWholeScript},                    // Рор
      {"\u0421\u0435\u0440\u0430", NameFault::kWholeScript},              // Сера
      {"\u0391\u039A\u039F", NameFault::kWholeScript},                    // Greek ΑΚΟ
  };
  for (const auto& c : cases) EXPECT_EQ(CheckName(c.name), c.want) << c.name;
}

TEST(NamesTest, SkeletonsMatchWhatAReaderCannotTellApart) {
  const std::string alice = NameSkeleton("Alice");
  EXPECT_EQ(NameSkeleton("alice"), alice);
  EXPECT_EQ(NameSkeleton("ALICE"), NameSkeleton("alice"));
  EXPECT_EQ(NameSkeleton("\xd0\x90lice"), alice);         // Cyrillic А
  EXPECT_EQ(NameSkeleton("\xd0\xb0lic\xd0\xb5"), alice);  // Cyrillic а and е
  EXPECT_EQ(NameSkeleton("rn"), NameSkeleton("m"));
  EXPECT_NE(NameSkeleton("Alicia"), alice);
  EXPECT_NE(NameSkeleton("Bob"), alice);
}

TEST(NamesTest, IndexRefusesALookThatIsTaken) {
  NameIndex index;
  index.Add("Alice");
  index.Add("Alice");  // names stored twice before the check existed are kept
  EXPECT_TRUE(index.LooksTaken("ALICE"));
  EXPECT_TRUE(index.LooksTaken("\xd0\x90lice"));
  EXPECT_TRUE(index.LooksTaken("AIice"));  // a capital I for the small l
  EXPECT_FALSE(index.LooksTaken("Bob"));
  EXPECT_FALSE(index.Claim("alice"));
  EXPECT_TRUE(index.Claim("Bob"));
  EXPECT_FALSE(
      index.Claim("B"
                  "\xd0\xbe"
                  "b"));  // Cyrillic о
  index.Release("Bob");
  EXPECT_TRUE(index.Claim("bob"));
  EXPECT_EQ(index.Size(), 3u);  // Alice twice, and bob
}

TEST(NamesTest, OnlyOneOfManyConnectionsClaimsALook) {
  NameIndex index;
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  const char* looks[] = {"Mallory", "MALLORY", "mallory", "M\xd0\xb0llory"};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      if (index.Claim(looks[t % 4])) ++won;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
}

}  // namespace
}  // namespace morvane::driver
