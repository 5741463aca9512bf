#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "entities/thing/thing.h"
#include "utils/text/message.h"

namespace morvane::help {

// One page of the in-game help, the loadable kind "help": its name is the heading shown
// in the index, its aliases are the words HELP looks it up by (the first one is the
// command the page is about), the field summary is its line in the index and the free
// text is the page itself. Loading a page enters it in the process-wide index, in load
// order, so world builders write and change the help as data.
//
// Threading: filled on the loading thread; read-only afterwards. The index is guarded
// by a leaf lock of its own, so pages may be read from any thread.
class Topic : public thing::Thing {
 public:
  // As for a thing, then the summary; enters the page in the index.
  void Unmarshal(const recordjar::Decoder& d) override;
  // Leaves the index, so that it never points at a destroyed page.
  ~Topic() override;

  const std::string& Summary() const { return summary_; }

 private:
  std::string summary_;
};

// Whether the page about the command `verb` (upper case) may be shown to the reader.
using Allowed = std::function<bool(std::string_view verb)>;

// The index: a heading, then one line per page the reader may see, in load order, each
// with the page's name and summary, in columns; with ListForm::kOneALine the name, " - "
// and the summary, without the padding that lines the columns up (a screen reader reads
// the padding as nothing, and the name would run into the summary; a colon would clash
// with the alias ":"). A notice when no page was loaded.
std::string Index(const Allowed& allowed, text::ListForm form = text::ListForm::kRunning);
// The page whose aliases hold `word` (letter case ignored) and that the reader may see,
// with its heading; empty when there is none.
std::string Page(std::string_view word, const Allowed& allowed);

// Registers the kind "help". Call once, during program initialisation.
void Register();

}  // namespace morvane::help
