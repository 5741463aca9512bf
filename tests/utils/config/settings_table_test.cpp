// The table of settings against what is written about it: docs/settings.md is made from
// the table, and the header of the bundled data/config.mrj names every key of the table
// while its record sets exactly the keys the table calls bundled.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "utils/config/config.h"
#include "utils/text/unicode.h"

namespace morvane::config {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = MORVANE_SOURCE_DIR;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A family key (Mssp.NAME) matches every field of its prefix.
bool names(const Key& k, const std::string& field) {
  const std::string& own = k.Field();
  if (own.ends_with(".name")) {
    const std::string prefix = own.substr(0, own.size() - 4);
    return field.starts_with(prefix) && field.size() > prefix.size();
  }
  return own == field;
}

TEST(SettingsTableTest, DocsAreMadeFromTheTable) {
  const std::string want = SettingsDoc();
  const std::string have = slurp(kSource / "docs" / "settings.md");
  if (have != want) {
    std::ofstream(fs::current_path() / "settings.md", std::ios::binary) << want;
    ADD_FAILURE() << "docs/settings.md differs from the table of settings; the page as the "
                     "table makes it is in "
                  << (fs::current_path() / "settings.md").string() << ": copy it to docs/.";
  }
}

TEST(SettingsTableTest, BundledSettingsFileFollowsTheTable) {
  std::istringstream file(slurp(kSource / "data" / "config.mrj"));
  std::set<std::string> described;  // keys the header comment describes
  std::set<std::string> set;        // fields of the settings record
  int separators = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("%%")) {
      ++separators;
      continue;
    }
    if (separators == 0 && line.starts_with("//   ") && line.size() > 5 && line[5] != ' ') {
      const std::string word = line.substr(5, line.find(' ', 5) - 5);
      if (word.find('.') != std::string::npos) described.insert(text::ToLower(word));
    } else if (separators == 1 && line.find(':') != std::string::npos) {
      set.insert(text::ToLower(text::Trim(line.substr(0, line.find(':')))));
    }
  }

  for (const Key* k : Keys()) {
    EXPECT_TRUE(described.erase(k->Field()) == 1)
        << k->Declared().name << " is not described in the header of data/config.mrj";
    bool bundled = false;
    for (auto it = set.begin(); it != set.end();) {
      if (names(*k, *it)) {
        bundled = true;
        it = set.erase(it);
      } else {
        ++it;
      }
    }
    EXPECT_EQ(bundled, k->Declared().bundled)
        << k->Declared().name
        << (bundled ? " is set in data/config.mrj but not declared bundled"
                    : " is declared bundled but not set in data/config.mrj");
  }
  EXPECT_THAT(described, ::testing::IsEmpty()) << "described in data/config.mrj, not in the table";
  EXPECT_THAT(set, ::testing::IsEmpty()) << "set in data/config.mrj, not in the table";
}

}  // namespace
}  // namespace morvane::config
