/*
 * Pins down how Decoder turns the text fields of a Record into typed values and how Encoder stores
 * them. A missing or unreadable field does not throw: it gives a default and a log line, so the
 * tests open a LogCapture before the reads and compare its lines afterwards. Decoder and Encoder
 * work on the caller's Record and not on a copy, which lets a test write through one and read
 * through the other.
 */
#include "utils/recordjar/decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utils/recordjar/encoder.h"
#include "utils/recordjar/log_capture.h"
#include "utils/recordjar/values.h"

namespace morvane::recordjar {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Lines = std::vector<std::string>;

TEST(Decoder, MissingFieldsGiveDefaultsAndTheirMessages) {
  Record r;
  const Decoder d(r);
  testing::LogCapture log;
  EXPECT_EQ(d.String("name"), "");
  EXPECT_EQ(d.Keyword("ref"), "");
  EXPECT_THAT(d.KeywordList("aliases"), IsEmpty());
  EXPECT_THAT(d.PairList("exits"), IsEmpty());
  EXPECT_EQ(d.Int("weight"), 0);
  EXPECT_EQ(d.Duration("stats.rate"), 0ns);
  // The default is the clock's reading during the call, so it is checked between two readings
  // taken around it.
  const auto before = std::chrono::system_clock::now();
  const auto t = d.Time("created");
  EXPECT_GE(t, before);
  EXPECT_LE(t, std::chrono::system_clock::now());
  ASSERT_EQ(log.Lines().size(), 7u);
  // Six messages have fixed text. The seventh contains the time returned, so it is rebuilt from t
  // and compared apart.
  EXPECT_THAT(Lines(log.Lines().begin(), log.Lines().begin() + 6),
              ElementsAre("Property \"name\" not found. Defaulting to empty string",
                          "Property \"ref\" not found. Defaulting to empty string",
                          "Property \"aliases\" not found. Defaulting to empty list",
                          "Property \"exits\" not found. Defaulting to empty pair list",
                          "Property \"weight\" not found. Defaulting to zero",
                          "Property \"stats.rate\" not found. Defaulting to zero"));
  EXPECT_EQ(log.Lines()[6], "Property \"created\" not found. Defaulting to now: " + FormatTime(t));
  EXPECT_TRUE(r.empty()) << "a decoder must not change its record";
}

TEST(Decoder, EmptyFieldsAreEmptyButNumbersAndTimesFail) {
  Record r{{"f", ""}};
  const Decoder d(r);
  testing::LogCapture log;
  EXPECT_EQ(d.String("f"), "");
  EXPECT_EQ(d.Keyword("f"), "");
  EXPECT_THAT(d.KeywordList("f"), IsEmpty());
  EXPECT_THAT(d.PairList("f"), IsEmpty());
  // An empty field counts as found, and is a proper text, keyword or list, so nothing has been
  // logged yet.
  EXPECT_THAT(log.Lines(), IsEmpty());
  EXPECT_EQ(d.Int("f"), 0);
  EXPECT_EQ(d.Duration("f"), 0ns);
  // The value would be the current time; only the line it logs is checked.
  d.Time("f");
  ASSERT_EQ(log.Lines().size(), 3u);
  EXPECT_EQ(log.Lines()[0],
            "Error retrieving \"\" as type int: invalid syntax. Defaulting to zero.");
  EXPECT_THAT(log.Lines()[1], StartsWith("Error parsing \"\" as type "));
  EXPECT_THAT(log.Lines()[1], ::testing::EndsWith(". Defaulting to zero."));
  EXPECT_THAT(log.Lines()[2], StartsWith("Error parsing \"\" as type "));
  EXPECT_THAT(log.Lines()[2], ::testing::HasSubstr(". Defaulting to now: "));
}

TEST(Decoder, TextsAndKeywords) {
  Record r{{"name", "  a lamp \t"},
           {"aliases", "lamp  Light\n\xC3\xa9p\xC3\xA9\xC3\xA9"},
           {":data:", "\n\nOne.\n\nTwo.\n"},
           {"q", "a\"b"}};
  const Decoder d(r);
  testing::LogCapture log;
  EXPECT_EQ(d.String("name"), "a lamp");
  EXPECT_EQ(d.Keyword("name"), "A LAMP");
  // Any run of white space separates words, so the double space and the newline make no empty
  // keyword. Upper-casing also reaches UTF-8 letters beyond ASCII.
  EXPECT_THAT(d.KeywordList("aliases"), ElementsAre("LAMP", "LIGHT", "\xC3\x89P\xC3\x89\xC3\x89"));
  // Only the ends are trimmed; the blank line between the paragraphs stays.
  EXPECT_EQ(d.String(":data:"), "One.\n\nTwo.");
  EXPECT_EQ(d.String("NAME"), "") << "names are looked up exactly";
  EXPECT_THAT(log.Lines(), ElementsAre("Property \"NAME\" not found. Defaulting to empty string"));
}

TEST(Decoder, PairListCutsAtTheFirstNonAlphanumeric) {
  // The literal is split after \xFF because the b that follows is a hex digit and would be taken
  // into the escape.
  Record r{{"exits",
            "E:HALL w=yard up :x N==X \xC3\xA9t\xC3\xA9\xE2\x86\x92L\xC3\xA9 a\xFF"
            "b 12-"}};
  const Decoder d(r);
  testing::LogCapture log;
  // Each word is cut once, and the character at the cut is dropped: N==X gives N and =X. A
  // separator of several bytes goes whole, and a stray byte that is not UTF-8 separates too.
  // Either side may be empty, as in :x and 12-, but a word with no separator, such as up, is
  // logged and left out.
  EXPECT_THAT(d.PairList("exits"),
              ElementsAre(Pair("E", "HALL"), Pair("w", "yard"), Pair("", "x"), Pair("N", "=X"),
                          Pair("\xC3\xA9t\xC3\xA9", "L\xC3\xA9"), Pair("a", "b"), Pair("12", "")));
  EXPECT_THAT(log.Lines(), ElementsAre("Ignoring invalid pair: up"));
}

TEST(Decoder, IntAcceptsOnlyOneSignedDecimalInRange) {
  // The text must be an optional sign and then ASCII decimal digits, with nothing around them:
  // unlike String, Int does not trim. The limits of int64 still read; one step beyond gives zero,
  // not the nearest limit.
  const struct {
    const char* text;
    std::int64_t want;
    const char* fault;  // null when the text reads
  } cases[] = {
      {"+5", 5, nullptr},
      {"-5", -5, nullptr},
      {"007", 7, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"99999999999999999999999", 0, "value out of range"},
      {"5.0", 0, "invalid syntax"},
      {"5 6", 0, "invalid syntax"},
      {" 5", 0, "invalid syntax"},
      {"+", 0, "invalid syntax"},
      {"+-5", 0, "invalid syntax"},
      {"0x10", 0, "invalid syntax"},
      {"\xD9\xA3", 0, "invalid syntax"},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    Record r{{"n", c.text}};
    // A fresh capture for each case keeps one case's message from being counted in the next.
    testing::LogCapture log;
    EXPECT_EQ(Decoder(r).Int("n"), c.want) << c.text;
    if (c.fault == nullptr) {
      EXPECT_THAT(log.Lines(), IsEmpty()) << c.text;
    } else {
      EXPECT_THAT(log.Lines(), ElementsAre("Error retrieving " + text::Quote(c.text) +
                                           " as type int: " + c.fault + ". Defaulting to zero."));
    }
  }
}

TEST(Decoder, DurationReadsUnitsAndLogsFailures) {
  Record r{{"a", "5m"}, {"b", "300"}, {"c", "0"}, {"d", "1h30m"}};
  const Decoder d(r);
  testing::LogCapture log;
  // A bare 0 needs no unit, while a bare 300 is refused below. Units add up: 1h30m is 60 + 30 = 90
  // minutes.
  EXPECT_EQ(d.Duration("a"), 5min);
  EXPECT_EQ(d.Duration("c"), 0ns);
  EXPECT_EQ(d.Duration("d"), 90min);
  EXPECT_THAT(log.Lines(), IsEmpty());
  EXPECT_EQ(d.Duration("b"), 0ns);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_THAT(log.Lines()[0], StartsWith("Error parsing \"300\" as type "));
  EXPECT_THAT(log.Lines()[0],
              ::testing::EndsWith(": missing unit in duration. Defaulting to zero."));
}

TEST(EncoderAndDecoder, TimeRoundTripsToTheSecondInUtc) {
  using namespace std::chrono;
  Record r;
  Encoder e(r);
  // 19:04:05.75 in a zone one hour ahead of UTC is 18:04:05.75 UTC.
  const sys_time<milliseconds> instant = sys_days(2014y / June / 3) + 18h + 4min + 5s + 750ms;
  e.Time("created", instant);
  // The stored form has no fraction, so 05.75 seconds is cut to 05 and not rounded to 06.
  EXPECT_EQ(r.at("created"), "Tue, 03 Jun 2014 18:04:05 UTC");
  testing::LogCapture log;
  EXPECT_EQ(Decoder(r).Time("created"), floor<seconds>(instant));
  EXPECT_THAT(log.Lines(), IsEmpty());

  // The offset is applied on reading: 19:04:05 at +0100 is 18:04:05 UTC, the same instant as
  // before.
  r["created"] = "Tue, 03 Jun 2014 19:04:05 +0100";
  EXPECT_EQ(Decoder(r).Time("created"), floor<seconds>(instant));
}

TEST(Encoder, StoresTrimmedTextsAndKeywordsUnderTheGivenName) {
  Record r{{"name", "old"}};
  Encoder e(r);
  const Decoder d(r);
  e.String("name", "  Bob \n");
  e.Keyword("gender", " male ");
  e.Keyword("Ref", "player");
  EXPECT_EQ(d.String("name"), "Bob") << "the decoder sees the encoder's change";
  EXPECT_EQ(r.at("name"), "Bob");
  EXPECT_EQ(r.at("gender"), "MALE");
  EXPECT_EQ(r.at("Ref"), "PLAYER");
  // The old name was replaced, not joined by a second one, so the fields are name, gender and Ref.
  EXPECT_EQ(r.size(), 3u);
}

}  // namespace
}  // namespace morvane::recordjar
