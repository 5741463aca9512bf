#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/recordjar/register.h"

namespace morvane::recordjar {

// The name of the settings file, which LoadDir skips.
inline constexpr std::string_view kConfigName = "config.mrj";

// Shown each data file's records as read (with the refs the loader wrote into them) and
// what they became, after both passes and before the objects are kept: for a program
// that checks a world rather than serves it.
using Inspector =
    std::function<void(const std::string& filename, RecordJar& jar, const Loaded& loaded)>;

// Loads every data file of `dir`: the entries of `dir` itself whose names end in .mrj
// (a settings file is counted but skipped), in ascending byte order of their names,
// each with LoadFile. Every outcome is logged; nothing stops the loading. Runs on the
// entry point's thread before any connection exists.
//
// The files are read, parsed, made into objects and linked on a pool of `workers`
// threads (by default one per core), several files at once. Each file's log lines and
// its effects on process-wide state (identifiers, the start list) are held back and
// given out on the calling thread in name order, so the log, the identifiers and the
// start list are those of loading one file after another; with one worker it does
// exactly that, on the calling thread. REQUIRES: what the kinds' Unmarshal and Init touch
// beyond the objects of their own file is safe from several threads or goes through
// journal::InOrder.
//
// `inspect`, when given, is shown each data file's records and objects (see Inspector),
// on the thread that loaded the file.
void LoadDir(std::string_view dir);
void LoadDir(std::string_view dir, unsigned workers, const Inspector& inspect = nullptr);

// The number of workers LoadDir uses by default: the cores the system offers.
unsigned DefaultWorkers();

// Loads one data file: reads its records and makes and links their objects
// (UnmarshalJar). A file that cannot be opened or read is logged and nothing of it is
// loaded. Every object made is kept for the whole run (Keep). Safe from any thread once
// initialisation has ended, as far as the kinds' own operations are.
void LoadFile(const std::string& filename, const Inspector& inspect = nullptr);

// Takes ownership of objects that may have linked themselves into the world, for the
// whole run: they are never destroyed, not even at exit, since other threads may still
// reach them then. Safe from any thread.
void Keep(std::vector<std::unique_ptr<Unmarshaler>>&& objects);

// Shows `visit` every object kept so far, in the order kept. For start-up work over the
// whole world once it has loaded; `visit` must not call Keep.
void ForEachKept(const std::function<void(Unmarshaler&)>& visit);

}  // namespace morvane::recordjar
