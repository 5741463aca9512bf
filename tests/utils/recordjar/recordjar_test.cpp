/*
 * Runs the text format in both directions: text to records through Read, records to text through
 * Write, and then one into the other. Most reading goes through a helper that expects success,
 * while failures are tested with a source that breaks off, a directory and a closed descriptor.
 * Expected records are written out in full, so a change in how lines are joined, names are cased
 * or blank lines are kept shows up as a difference in a whole record.
 */
#include "utils/recordjar/recordjar.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace morvane::recordjar {
namespace {

using namespace std::string_view_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A read error is reported without stopping the test, so the caller goes on with whatever jar came
// back.
RecordJar read(std::string_view text) {
  ReadResult res = ReadString(text);
  EXPECT_TRUE(res.err.ok()) << res.err.String();
  return res.jar;
}

// std::getline drops the line feeds and gives no extra empty line after the last one, so a test
// that cares about the closing line feed has to look at the text itself.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Covers in one text a comment before the first separator, which makes no record, an indented
// field, a value carried on to a second line, free text in two paragraphs, and a field repeated in
// another case.
constexpr std::string_view kExample =
    "// Example data file\n"
    "%%\n"
    "  Ref: HALL\n"
    "Type: basic\n"
    "Name: Great\n"
    "      Hall\n"
    "\n"
    "You are in a great hall.\n"
    "It is draughty.\n"
    "\n"
    "A door leads east.\n"
    "%%\n"
    "Type: item\n"
    "Name: a lamp\n"
    "Aliases: lamp\n"
    "aliases: light\n"
    "%%\n";

TEST(Read, WorkedExample) {
  const RecordJar rj = read(kExample);
  ASSERT_EQ(rj.size(), 2u);
  EXPECT_EQ(rj[0],
            (Record{{"ref", "HALL"},
                    {"type", "basic"},
                    {"name", "Great Hall"},
                    {":data:", "You are in a great hall. It is draughty.\n\nA door leads east."}}));
  // The two alias lines become one value, joined by a space in the order read.
  EXPECT_EQ(rj[1], (Record{{"type", "item"}, {"name", "a lamp"}, {"aliases", "lamp light"}}));
}

TEST(Write, WorkedExample) {
  const std::string out = WriteString(read(kExample));
  const std::vector<std::string> got = lines(out);
  // Eight lines for the first record (three fields, a blank line, three lines of free text, the
  // separator) and four for the second.
  ASSERT_EQ(got.size(), 12u) << out;
  // Fields may come in any order, but their colons line up: "Ref" gets one space to match the four
  // letters of "Type". The free text's own name takes no part in that width.
  EXPECT_THAT(std::vector<std::string>(got.begin(), got.begin() + 3),
              UnorderedElementsAre(" Ref: HALL", "Type: basic", "Name: Great Hall"));
  EXPECT_THAT(
      std::vector<std::string>(got.begin() + 3, got.begin() + 8),
      ElementsAre("", "You are in a great hall. It is draughty.", "", "A door leads east.", "%%"));
  // The width is worked out anew for each record: "Aliases" has seven letters, so "Type" and
  // "Name" get three spaces here.
  EXPECT_THAT(std::vector<std::string>(got.begin() + 8, got.begin() + 11),
              UnorderedElementsAre("Aliases: lamp light", "   Type: item", "   Name: a lamp"));
  EXPECT_EQ(got[11], "%%");
  EXPECT_TRUE(out.ends_with("%%\n"));
}

// Repeated fields and continuation lines are joined to an existing value by one space, even when
// the new part is empty, which is why "b: x" and then "b:" give "x ". In free text a single line
// end also becomes a space, while two blank lines between paragraphs become three line feeds and
// two at the end stay as two.
TEST(Read, EdgeCases) {
  const struct {
    const char* what;
    std::string_view input;
    RecordJar want;
  } cases[] = {
      {"empty input", "", {}},
      {"only comments and separators", "// a\n%%\n//b\n%%\n%%", {}},
      {"no final line feed, no closing separator", "a: 1\nb: 2", {{{"a", "1"}, {"b", "2"}}}},
      {"CR LF line ends",
       "A: 1\r\nB: x y\r\n\r\ntext\r\n%%\r\n",
       {{{"a", "1"}, {"b", "x y"}, {":data:", "text"}}}},
      {"blank line at the start opens free text",
       "\nType: item\n%%\n",
       {{{":data:", "Type: item"}}}},
      {"blank line after a separator opens free text",
       "a: 1\n%%\n\nName: x\n",
       {{{"a", "1"}}, {{":data:", "Name: x"}}}},
      {"separator with white space in the header part",
       "a: 1\n  %% \t\nb: 2\n",
       {{{"a", "1"}}, {{"b", "2"}}}},
      {"separator in free text: leading space is text, trailing is not",
       "a: 1\n\n  %%\n%%  \nb: 2\n",
       {{{"a", "1"}, {":data:", "  %%"}}, {{"b", "2"}}}},
      {"// in free text is text", "a: 1\n\n//\nx\n", {{{"a", "1"}, {":data:", "// x"}}}},
      {"a single slash is a continuation line", "a: 1\n/\n", {{{"a", "1 /"}}}},
      {"space before the colon: continuation as a whole",
       "a: 1\nname : x\n",
       {{{"a", "1 name : x"}}}},
      {"only the first colon separates", "time: 12:30\n", {{{"time", "12:30"}}}},
      {":data: in the header part is a continuation line", "a: 1\n:data:\n", {{{"a", "1 :data:"}}}},
      {"nothing after the colon", "a:\nb: x\nb:\n", {{{"a", ""}, {"b", "x "}}}},
      {"continuation extends the field named in an earlier record",
       "a: 1\n%%\nmore\n",
       {{{"a", "1"}}, {{"a", "more"}}}},
      {"continuation at the start extends the empty name", "lost\n", {{{"", "lost"}}}},
      {"names are lower-cased",
       "TYPE: a\nType: b\ntype: c\n\xC3\x89t\xC3\xA9: d\n",
       {{{"type", "a b c"}, {"\xC3\xA9t\xC3\xA9", "d"}}}},
      {"white space after the colon is the pattern's only", "a:\t \vx\n", {{{"a", "\vx"}}}},
      {"paragraphs, blank lines and trailing blank lines",
       "a: 1\n\n  one\ntwo  \n\n\nthree\n\n\n%%\n",
       {{{"a", "1"}, {":data:", "  one two\n\n\nthree\n\n"}}}},
      {"free text without any line has no :data:", "a: 1\n\n", {{{"a", "1"}}}},
      {"NUL bytes and invalid UTF-8 are kept",
       "n\0me: v\xFF\0\n\n\xC3(\0\n"sv,
       {{{std::string("n\0me", 4), std::string("v\xFF\0", 3)},
         {":data:", std::string("\xC3(\0", 3)}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.input), c.want) << c.what;
  }
}

TEST(Read, HugeFieldsAndManyRecords) {
  // The length is odd, so the text cannot end exactly on the edge of a buffer of even size.
  const std::string big(3 * 1024 * 1024 + 17, 'x');  // spans many read buffers
  std::string input = "name: " + big + "\n\n" + big + "\n%%\n";
  for (int i = 0; i < 1000; ++i) input += "n: " + std::to_string(i) + "\n%%\n";
  const RecordJar rj = read(input);
  ASSERT_EQ(rj.size(), 1001u);
  EXPECT_EQ(rj[0].at("name"), big);
  EXPECT_EQ(rj[0].at(":data:"), big);
  // The big record has index 0, so the one numbered 999 has index 1000.
  EXPECT_EQ(rj[1000].at("n"), "999");
}

// A source that gives its text and then fails.
class FailingSource : public Source {
 public:
  // Keeps only a view, so the text must outlive the source.
  explicit FailingSource(std::string_view text) : text_(text) {}
  std::size_t Read(char* buf, std::size_t n, Error& err) override {
    // The error comes in a call of its own after the last bytes, so the reader has already taken
    // in all the text when it fails.
    if (text_.empty()) {
      err = Error("disk on fire");
      return 0;
    }
    const std::size_t k = std::min(n, text_.size());
    std::copy_n(text_.data(), k, buf);
    text_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view text_;
};

TEST(Read, SourceErrorDiscardsEverything) {
  // The failure comes before any data, in the middle of a second record, inside free text, and
  // just after a finished record; even the finished one must not be returned.
  for (std::string_view before : {"", "a: 1\n%%\nb: 2\n", "a: 1\n\ntext", "a: 1\n%%\n"}) {
    FailingSource in(before);
    const ReadResult res = Read(in);
    EXPECT_THAT(res.jar, IsEmpty()) << before;
    EXPECT_EQ(res.err.String(), "disk on fire") << before;
  }
}

TEST(Read, DirectoryIsAReadErrorNotAnEmptyJar) {
  const std::string dir = ::testing::TempDir();
  InputFile f;
  // Opening must be asserted first, or a refusal to open would hide the read error this test is
  // about.
  ASSERT_TRUE(f.Open(dir).ok()) << "opening a directory succeeds; reading it fails";
  const ReadResult res = Read(f);
  EXPECT_THAT(res.jar, IsEmpty());
  EXPECT_EQ(res.err.String(), "read " + dir + ": Is a directory");

  const Error missing = f.Open(dir + "/no-such-file.mrj");
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_EQ(missing.String(), "open " + dir + "/no-such-file.mrj: No such file or directory");
}

TEST(Write, NamesAreTitleCasedAndAlignedPerRecord) {
  // A capital follows the start, a dot, a hyphen or a space, but not an underscore:
  // "account_id-min x" keeps its "id" small.
  EXPECT_EQ(TitleCase("listen.address"), "Listen.Address");
  EXPECT_EQ(TitleCase("account_id-min x"), "Account_id-Min X");
  EXPECT_EQ(TitleCase("\xC3\xA9t\xC3\xA9.\xC3\xA9"), "\xC3\x89t\xC3\xA9.\xC3\x89");
  EXPECT_EQ(TitleCase("9lives"), "9lives");
  // Long s and final sigma upper-case to letters that lower-case to others.
  EXPECT_EQ(TitleCase("\xC5\xBF.\xCF\x82"), "\xC5\xBF.\xCF\x82");

  // "Listen.Port" has eleven letters, so "A" gets ten spaces. Empty free text still writes the
  // blank line that opens it and then an empty line, hence two blank lines before the last
  // separator.
  const RecordJar rj = {{{"a", "1"}, {"listen.port", "4001"}}, {{"bb", "2"}, {":data:", ""}}};
  EXPECT_EQ(WriteString(rj),
            "          A: 1\n"
            "Listen.Port: 4001\n"
            "%%\n"
            "Bb: 2\n"
            "\n"
            "\n"
            "%%\n");
}

// Everything Read can produce reads back the same once written, apart from the cases
// that cannot round-trip (free text starting with a line feed or empty, a text ending
// in a space, an empty name).
TEST(WriteThenRead, GivesBackTheSameRecords) {
  const std::string_view inputs[] = {
      kExample,
      "a: 1\n%%\nmore\nb: 2\n",
      "name: x:y:z\nTIME: 12:30\n\xC3\x89t\xC3\xA9: d\n\xC5\xBFx: long s\n\xCF\x82: sigma\n",
      "a: 1\n\n  indented\n//not a comment\n  %%\n\n\n\nlast\n\n\n%%\n",
      "\nonly free text\n\nhere\n",
      "a\v\xC2\xA0"
      "b: \xC2\xA0value\nc: \vx\n",
      "k: v\r\n\r\ntext\r with cr\r\n",
      "%%: odd\n/: slash\n_: u\nx-y.z_w: 1\n",
      "n\0me: v\xFF\0\n\n\xC3(\0\n"sv,
      "a:\nb: \n",
      "one: 1\n%%\ntwo: 2\n%%\n%%\nthree: 3\n\nt\n%%\n\nfour\n",
  };
  // Records are compared, not texts, because writing changes case, padding and line breaks. In the
  // second input "more" extends a field named in the record before; once written it stands under
  // its own name and reads the same.
  for (std::string_view input : inputs) {
    const RecordJar first = read(input);
    // An empty jar would write and read back as empty and prove nothing.
    ASSERT_FALSE(first.empty()) << input;
    const std::string written = WriteString(first);
    EXPECT_EQ(read(written), first) << "input:\n" << input << "\nwritten:\n" << written;
  }
}

TEST(Write, ReturnsTheFirstErrorAndWritesOnce) {
  class Recording : public Sink {
   public:
    // Either fails without keeping anything or adds the data and returns success; the comma
    // expression does both in one branch.
    Error Write(std::string_view data) override {
      ++calls;
      return fail ? Error("disk full") : (text += data, Error());
    }
    int calls = 0;
    bool fail = false;
    std::string text;
  };
  const RecordJar rj = {{{"a", "1"}}, {{"b", "2"}}};
  Recording ok;
  EXPECT_TRUE(Write(ok, rj).ok());
  // Both records must arrive in a single call, so the sink never sees part of a jar.
  EXPECT_EQ(ok.calls, 1);
  EXPECT_EQ(ok.text, "A: 1\n%%\nB: 2\n%%\n");
  Recording bad;
  bad.fail = true;
  EXPECT_EQ(Write(bad, rj).String(), "disk full");

  const std::string path =
      ::testing::TempDir() + "/recordjar_write_test." + std::to_string(::getpid()) + ".mrj";
  // The process number in the name keeps test programs running at the same time from writing to
  // one file.
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  FdSink file(fd, path);
  EXPECT_TRUE(Write(file, rj).ok());
  ::close(fd);
  // Uses the number of the descriptor just closed, so the write must fail. This has to come before
  // the file is opened for reading, since open hands out the lowest free number and could make it
  // valid again.
  FdSink closed(fd, path);
  EXPECT_EQ(Write(closed, rj).String(), "write " + path + ": Bad file descriptor");
  InputFile in;
  ASSERT_TRUE(in.Open(path).ok());
  const ReadResult back = Read(in);
  // The failed write left the file as the first one made it.
  EXPECT_EQ(back.jar, rj);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace morvane::recordjar
