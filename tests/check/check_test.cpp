/*
 * Runs CheckDir over small throwaway directories of .mrj files and compares both the counts in its
 * Result and the report it prints. The fixture makes a fresh directory, a test fills or removes
 * it, and check() returns the counts and leaves the report in a string. The messages show why
 * something was reported, and the exact problem count shows that nothing further was. The last
 * test also passes a state file, written through state::Store beforehand.
 */
#include "check/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/init.h"
#include "state/store.h"

namespace morvane::check {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server::Initialise();
    // mkdtemp fills in the X's in place, so the template must be a writable string and dir_ can
    // only be set afterwards.
    std::string tmpl = ::testing::TempDir() + "/check_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // check reads it.
  void write(const std::string& name, std::string_view content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  Result check(std::string& out) {
    std::ostringstream s;
    const Result r = CheckDir(dir_.string(), s);
    out = s.str();
    return r;
  }

  fs::path dir_;
};

TEST_F(CheckTest, ACleanWorldHasNoProblems) {
  // Without this directory the report would carry a note about creating accounts, and the expected
  // zero notes would fail.
  fs::create_directory(dir_ / "players");
  write("config.mrj", "Listen.Port: 4001\n");
  write("world.mrj",
        "%%\n    Ref: HALL\n   Type: start\n   Name: Hall\nAliases: HALL\n  Exits: E:YARD\n\n"
        "A hall.\n%%\n    Ref: YARD\n   Type: basic\n   Name: Yard\nAliases: YARD\n"
        "  Exits: W:HALL\n\nA yard.\n%%\n");
  std::string out;
  const Result r = check(out);
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(r.records, 2u);
  EXPECT_EQ(r.problems, 0u) << out;
  EXPECT_EQ(r.notes, 0u) << out;
  EXPECT_THAT(out, HasSubstr("Ignoring configuration file: config.mrj"));
  EXPECT_THAT(out, HasSubstr("Checked 1 data file, 2 records: 0 problems, 0 notes\n"));
}

TEST_F(CheckTest, EveryRecordOrExitThatDidNotLoadIsAProblem) {
  // Five of HALL's exits are dropped, one for each rule. U is given twice, so U:HALL takes the
  // place of U:YARD, and D:YARD is sound.
  write("a.mrj",
        "%%\n   Ref: HALL\n  Type: basic\n  Name: Hall\nAliases: HALL\n"
        " Exits: e:YARD N:yard S:LAMP W:GONE U:YARD U:HALL D:YARD\n\nA hall.\n%%\n"
        "   Ref: YARD\n  Type: basic\n  Name: Yard\nAliases: YARD\n\nA yard.\n%%\n"
        "   Ref: LAMP\n  Type: item\n  Name: a lamp\nAliases: LAMP\nWeight: 1\n"
        "Location: NOWHERE\n\nA lamp.\n%%\n"
        "   Ref: DOOR\n  Type: door\n  Name: a door\n%%\n");
  std::string out;
  const Result r = check(out);
  EXPECT_THAT(out, HasSubstr("Error unmarshaling: Unknow type, unmarshaler not registered: DOOR"));
  EXPECT_THAT(out, HasSubstr("Cannot add \"a lamp\" to \"NOWHERE\""));
  EXPECT_THAT(out, HasSubstr("Dropped exit e:YARD of HALL in a.mrj: the direction must be one "
                             "of N NE E SE S SW W NW U D, in upper case\n"));
  EXPECT_THAT(out, HasSubstr("Dropped exit N:yard of HALL in a.mrj: refs of exits must be "
                             "written in upper case\n"));
  // LAMP has a record but is an item, while GONE has no record, so the two targets get different
  // reasons.
  EXPECT_THAT(out, HasSubstr("Dropped exit S:LAMP of HALL in a.mrj: LAMP is not a location\n"));
  EXPECT_THAT(out, HasSubstr("Dropped exit W:GONE of HALL in a.mrj: no record of this file has "
                             "the ref GONE\n"));
  EXPECT_THAT(out, HasSubstr("Dropped exit U:YARD of HALL in a.mrj: a later exit of the same "
                             "direction replaces it\n"));
  EXPECT_THAT(out, HasSubstr("No start location"));
  EXPECT_THAT(out, HasSubstr("Note: the server cannot create accounts without a writable "
                             "directory"));
  // The door, the lamp's place, five exits, no start location; the missing players
  // directory and the door's missing fields are notes.
  EXPECT_EQ(r.problems, 8u) << out;
  EXPECT_GE(r.notes, 1u) << out;
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Dropped exit D:YARD")));
}

// A misspelt field name is read by no kind: the exit it should have been is simply
// missing, so the checker names the field.
TEST_F(CheckTest, AFieldNoKindReadsIsAProblem) {
  fs::create_directory(dir_ / "players");
  // HALL has Exit in place of Exits, and SACK has a Colour. SACK's Weight and Location are read
  // and must not be reported.
  write("mill.mrj",
        "%%\n    Ref: HALL\n   Type: start\n   Name: Hall\nAliases: HALL\n   Exit: E:YARD\n\n"
        "A hall.\n%%\n    Ref: YARD\n   Type: basic\n   Name: Yard\nAliases: YARD\n"
        "  Exits: W:HALL\n\nA yard.\n%%\n     Ref: SACK\n    Type: item\n    Name: a sack\n"
        " Aliases: SACK\n  Weight: 4\nLocation: YARD\n  Colour: red\n\nA sack.\n%%\n");
  std::string out;
  const Result r = check(out);
  EXPECT_THAT(out, HasSubstr("Unread field exit of HALL in mill.mrj: no kind reads it; is its "
                             "name misspelt?\n"));
  EXPECT_THAT(out, HasSubstr("Unread field colour of SACK in mill.mrj"));
  // One problem for each unread field: that HALL is left without a way out adds none of its own.
  EXPECT_EQ(r.problems, 2u) << out;
}

TEST_F(CheckTest, AMissingDirectoryLoadsNothing) {
  // TearDown removes the directory again, which does no harm: remove_all on a path that is gone
  // returns zero.
  fs::remove_all(dir_);
  std::string out;
  const Result r = check(out);
  EXPECT_EQ(r.files, 0u);
  EXPECT_THAT(out, HasSubstr("Processing data files: 0 found"));
  EXPECT_EQ(r.problems, 1u) << out;  // nowhere to start
}

TEST_F(CheckTest, AStateFileIsCheckedAgainstTheDataWithoutChangingIt) {
  // The lamp's location names HALL twice, which makes two copies, LAMP/0 and LAMP/1, so a row for
  // LAMP/2 matches nothing in the data.
  write("world.mrj",
        "%%\n    Ref: HALL\n   Type: start\n   Name: Hall\n\nA hall.\n%%\n"
        "     Ref: LAMP\n    Type: item\n    Name: a lamp\n Aliases: LAMP\n  Weight: 1\n"
        "Location: HALL HALL\n\nA lamp.\n%%\n");
  const std::string path = (dir_ / "state.db").string();
  {
    // The scope ends the store before the file's time and size are taken, so its own writes cannot
    // pass for changes made by the check.
    state::Store store;
    ASSERT_TRUE(store.Open(path).ok());
    const std::string a = "0123456789abcdef0123456789abcdef";
    const state::Change rows[] = {
        state::Change::Holder("world/LAMP/0", "world/HALL", "", 1),  // as the data has it
        state::Change::Holder("world/LAMP/1", "", a, 2),             // carried
        state::Change::Holder("world/LAMP/2", "world/HALL", "", 3),  // no third copy
        state::Change::Holder("world/CUP/0", "", a, 4),              // no cup at all
        state::Change::Place(a, "world/YARD", 5),                    // no yard
    };
    ASSERT_TRUE(store.Apply(rows).ok());
  }
  const auto before = fs::last_write_time(path);
  const auto size = fs::file_size(path);
  std::ostringstream s;
  const Result r = CheckDir(dir_.string(), s, path);
  const std::string out = s.str();
  const std::string lead = "State file " + path + ": ";
  EXPECT_THAT(out, HasSubstr(lead + "item world/LAMP/2 is no longer in the data"));
  EXPECT_THAT(out, HasSubstr(lead + "item world/CUP/0 is no longer in the data"));
  // The report shortens an account to its first eight characters.
  EXPECT_THAT(out, HasSubstr(lead + "the player of account 01234567 stood in world/YARD, which "
                                    "is no longer in the data"));
  // The four holder rows count as items even where the data no longer has them. LAMP/1 and CUP/0
  // are held by the account, hence 2 carried. The problems are LAMP/2, CUP/0 and the player's
  // YARD.
  EXPECT_THAT(out, HasSubstr(lead + "1 player, 4 items kept (2 carried), 3 problems\n"));
  EXPECT_EQ(r.problems, 3u) << out;
  EXPECT_EQ(fs::last_write_time(path), before);
  EXPECT_EQ(fs::file_size(path), size);

  std::ostringstream missing;
  // A state file that does not exist is one problem, and looking for it must not create it.
  EXPECT_EQ(CheckDir(dir_.string(), missing, (dir_ / "none.db").string()).problems, 1u);
  EXPECT_THAT(missing.str(), HasSubstr("none.db: cannot be used: "));
  EXPECT_FALSE(fs::exists(dir_ / "none.db"));
}

}  // namespace
}  // namespace morvane::check
