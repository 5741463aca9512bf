/*
 * Follows records as they become objects: a type name picks a registered kind, a fresh object
 * reads its fields, and a second pass lets it look up others by ref. Two small kinds stand in for
 * real ones and note what was called on them, so the tests can check the order and number of
 * calls. The log is compared as well, often line for line. Kinds are registered once for the whole
 * suite, because registering a name twice ends the program.
 */
#include "utils/recordjar/register.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entities/is/nameable.h"
#include "utils/recordjar/log_capture.h"

namespace morvane::recordjar {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A named kind that records what the loader did to it.
class Widget : public virtual Unmarshaler, public virtual is::Nameable {
 public:
  // Only the text of the link is kept here; the object it names may not have been made yet, so the
  // lookup waits for Init.
  void Unmarshal(const Decoder& d) override {
    ++unmarshals;
    name_ = d.String("name");
    link_ = d.Keyword("link");
  }
  // Notes the ref of the record, not of the object, since one object can be initialised for
  // several records. An unknown link gives null.
  void Init(const Decoder& d, const Refs& refs) override {
    initRefs.push_back(d.Keyword("ref"));
    const auto it = refs.find(link_);
    linked = it == refs.end() ? nullptr : it->second;
  }
  const std::string& Name() const override { return name_; }

  int unmarshals = 0;
  std::vector<std::string> initRefs;  // the ref of each record Init was called for
  Unmarshaler* linked = nullptr;

 private:
  std::string name_;
  std::string link_;
};

// A kind without a name.
class Gadget : public Unmarshaler {
 public:
  void Unmarshal(const Decoder&) override {}
  void Init(const Decoder&, const Refs&) override { ++inits; }
  int inits = 0;
};

class Registry : public ::testing::Test {
 protected:
  // Runs once per suite; in SetUp the second test would register the same names again and stop the
  // program.
  static void SetUpTestSuite() {
    testing::LogCapture log;
    RegisterUnmarshaler<Widget>("widget", "recordjar::Widget");
    RegisterUnmarshaler<Gadget>("Gadget", "recordjar::Gadget");
    // The kinds are given as "widget" and "Gadget" but logged in capitals, the form in which types
    // are looked up.
    EXPECT_THAT(log.Lines(), ElementsAre("Unmarshaler registered: recordjar::Widget (WIDGET)",
                                         "Unmarshaler registered: recordjar::Gadget (GADGET)"));
  }
};

TEST_F(Registry, RecordOfAnyCaseTypeBecomesAFreshObject) {
  Record a{{"type", "wIdGeT"}, {"ref", "lamp"}, {"name", "a lamp"}, {"link", ""}};
  Record b{{"type", "widget"}, {"ref", "box"}, {"name", "a box"}, {"link", ""}};
  testing::LogCapture log;
  Unmarshaled ua = UnmarshalRecord(a);
  Unmarshaled ub = UnmarshalRecord(b);
  ASSERT_TRUE(ua.err.ok());
  // Unmarshaler is a virtual base of Widget, and static_cast cannot go down from a virtual base.
  auto* wa = dynamic_cast<Widget*>(ua.object.get());
  auto* wb = dynamic_cast<Widget*>(ub.object.get());
  ASSERT_NE(wa, nullptr);
  ASSERT_NE(wb, nullptr);
  EXPECT_NE(wa, wb);
  EXPECT_EQ(wa->Name(), "a lamp");
  EXPECT_EQ(wb->Name(), "a box");
  EXPECT_EQ(wa->unmarshals, 1);
  EXPECT_THAT(log.Lines(), ElementsAre("Loaded: WIDGET (LAMP)", "Loaded: WIDGET (BOX)"));
}

TEST_F(Registry, RecordWithoutOrWithUnknownTypeIsAnError) {
  // The tab in the name shows that listings print control characters as escapes.
  Record none{{"name", "x\ty"}, {"ref", "R"}};
  Record door{{"type", "Door"}};
  testing::LogCapture log;
  Unmarshaled u1 = UnmarshalRecord(none);
  Unmarshaled u2 = UnmarshalRecord(door);
  EXPECT_EQ(u1.object, nullptr);
  EXPECT_EQ(u1.err.String(),
            "No type specified: recordjar::Record{\"name\":\"x\\ty\", \"ref\":\"R\"}");
  // Fields a kind declared secret are hidden in every listing.
  const std::string_view secret[] = {"account", "password", "salt"};
  HideInListings(secret);
  Record player{
      {"account", "ann@example.com"}, {"password", "hash"}, {"salt", "pepper"}, {"name", "Ann"}};
  // The marker has no quotes, so it cannot be mistaken for a field whose value is that word. It
  // applies to every record in the jar.
  EXPECT_EQ(Listing(RecordJar{player, {{"salt", "x"}}}),
            "recordjar::RecordJar{recordjar::Record{\"account\":(hidden), \"name\":\"Ann\", "
            "\"password\":(hidden), \"salt\":(hidden)}, recordjar::Record{\"salt\":(hidden)}}");
  EXPECT_EQ(NoTypeError(player).String(),
            "No type specified: recordjar::Record{\"account\":(hidden), \"name\":\"Ann\", "
            "\"password\":(hidden), \"salt\":(hidden)}");
  EXPECT_EQ(u2.object, nullptr);
  EXPECT_EQ(u2.err.String(), "Unknow type, unmarshaler not registered: DOOR");
  // Only the first record lacks a type, so there is one such line, and neither failure logs a
  // "Loaded" line.
  EXPECT_THAT(log.Lines(), ElementsAre("Property \"type\" not found. Defaulting to empty string"));
}

TEST_F(Registry, JarLoadsInTwoPassesWithGeneratedRefs) {
  // The links point forward: "hall" is matched as HALL and "rec2" as REC2, a ref the third record
  // gets only because it has none of its own.
  RecordJar rj = {
      {{"type", "widget"}, {"name", "first"}, {"link", "hall"}},
      {{"type", "widget"}, {"name", "hall"}, {"ref", "Hall"}, {"link", "rec2"}},
      {{"type", "gadget"}},
  };
  testing::LogCapture log;
  Loaded loaded = UnmarshalJar(rj);
  ASSERT_EQ(loaded.objects.size(), 3u);
  // The number is the record's position in the jar, counted from 0, so the second record uses up 1
  // although it has its own ref.
  EXPECT_EQ(rj[0].at("ref"), "REC0");
  EXPECT_EQ(rj[1].at("ref"), "Hall") << "a given ref is left as written";
  EXPECT_EQ(rj[2].at("ref"), "REC2");
  ASSERT_EQ(loaded.refs.size(), 3u);
  auto* first = dynamic_cast<Widget*>(loaded.refs.at("REC0"));
  auto* hall = dynamic_cast<Widget*>(loaded.refs.at("HALL"));
  auto* gadget = dynamic_cast<Gadget*>(loaded.refs.at("REC2"));
  ASSERT_TRUE(first && hall && gadget);
  EXPECT_EQ(first->linked, hall) << "Init sees objects made after its own";
  EXPECT_EQ(hall->linked, gadget);
  EXPECT_EQ(gadget->inits, 1);
  const std::string noRef = "Property \"ref\" not found. Defaulting to empty string";
  // A record without a ref is warned about twice, before its "Loaded" line and again when a ref is
  // made up for it. All loading lines come before the first "Init", which already shows the new
  // refs.
  EXPECT_THAT(log.Lines(),
              ElementsAre(noRef, "Loaded: WIDGET ()", noRef, "Loaded: WIDGET (HALL)", noRef,
                          "Loaded: GADGET ()", noRef, "Init: first (WIDGET, REC0)",
                          "Init: hall (WIDGET, HALL)", "Init: Unnamed (GADGET, REC2)"));
}

TEST_F(Registry, DuplicateRefKeepsTheLaterObjectAndInitialisesItPerRecord) {
  RecordJar rj = {
      {{"type", "widget"}, {"name", "one"}, {"ref", "hall"}},
      {{"type", "nosuch"}, {"ref", "HALL"}},
      {{"type", "widget"}, {"name", "two"}, {"ref", "hall"}},
      {{"name", "typeless"}},
  };
  testing::LogCapture log;
  Loaded loaded = UnmarshalJar(rj);
  // The two bad records make no object, and the ref table points to the later of the other two.
  ASSERT_EQ(loaded.objects.size(), 2u) << "the overwritten object is still owned";
  auto* one = dynamic_cast<Widget*>(loaded.objects[0].get());
  auto* two = dynamic_cast<Widget*>(loaded.refs.at("HALL"));
  ASSERT_TRUE(one && two);
  EXPECT_EQ(two->Name(), "two");
  EXPECT_THAT(one->initRefs, IsEmpty());
  // The second pass goes by each record's ref, not by the object made from it. The first, the
  // failed second and the third record all say HALL, so the surviving object is initialised three
  // times; the fourth has no ref and is passed over.
  EXPECT_THAT(two->initRefs, ElementsAre("HALL", "HALL", "HALL"));
  EXPECT_FALSE(rj[1].contains("ref") && rj[1].at("ref") != "HALL");
  EXPECT_FALSE(rj[3].contains("ref")) << "a failed record gets no generated ref";
  const auto& lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Warning, overwriting ref: HALL"), 1);
  EXPECT_THAT(lines, Contains("Error unmarshaling: Unknow type, unmarshaler not registered: "
                              "NOSUCH"));
  EXPECT_THAT(lines, Contains("Error unmarshaling: No type specified: "
                              "recordjar::Record{\"name\":\"typeless\"}"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Init: two (WIDGET, HALL)"), 2);
  // The name comes from the object and the type from the record, so the failed record shows the
  // widget's name beside its own unknown type.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Init: two (NOSUCH, HALL)"), 1);

  // Taking an object hands over its ownership and removes it from the list; an unknown ref gives
  // null.
  std::unique_ptr<Unmarshaler> taken = loaded.Take("HALL");
  EXPECT_EQ(taken.get(), two);
  EXPECT_EQ(loaded.objects.size(), 1u);
  EXPECT_EQ(loaded.Take("NOPE"), nullptr);
}

TEST_F(Registry, DuplicateRegistrationStopsTheProgram) {
  // The statement runs in a child process, so the exit does not end the test program. "WIDGET"
  // clashes with "widget" because case is ignored.
  EXPECT_DEATH(RegisterUnmarshaler<Widget>("WIDGET", "recordjar::Widget"),
               "Tried to register duplicate unmarshaler: WIDGET");
  EXPECT_TRUE(IsRegistered("widget"));
  EXPECT_FALSE(IsRegistered("door"));
}

}  // namespace
}  // namespace morvane::recordjar
