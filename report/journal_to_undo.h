// A journal opened for an undo: found, checked as untrusted input, locked
// against the run that may still write it, and read in bounded memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/state_files.h"
#include "report/journal_format.h"
#include "report/journal_store.h"

// A journal opened to be undone, locked for the undo while it is open.
struct OpenJournal {
    std::string shown;              // its path, as reported
    // The run it records, as said: "run 0000000042" for a journal of the
    // state directory, else its path, quoted.
    std::string run;
    platform::Directory directory;  // the directory it is in, open
    std::string name;               // its name there
    platform::File file;
    std::string text;                    // what was read
    std::vector<JournalRecord> records;  // pointing into `text`
    std::uint64_t torn_bytes = 0;        // a cut record at its end, left off
    // The run's process and the token it wrote into its own files, where the
    // header says: what a killed run left on the way is found by them.
    std::string process, token;
    // When, where and how the run was made, as its header records it.
    std::string time, working;
    std::vector<std::string> arguments;
};

// The line that says what is wrong with the journal: "vorlane: journal
// '<path>' " and then `what`.
std::string journal_line(const OpenJournal& journal, std::string_view what);

// Opens, locks and reads the newest journal not yet undone that records a
// rename, passing over journals that record none and anything named as a
// journal that is none. Returns an empty string, or the line that says why
// nothing can be undone.
std::string open_newest_journal(OpenJournal& journal);
// The same for the journal file at `path`.
std::string open_journal_file(const std::string& path, OpenJournal& journal);
// The same for the journal of the state directory numbered `number`.
std::string open_numbered_journal(std::uint64_t number, OpenJournal& journal);

// The line that says which run the undo takes back: its number or path,
// time, working directory and command line, every control byte escaped.
std::string taking_back_line(const OpenJournal& journal);
// Marks the journal undone, so that the next undo takes the run before it;
// 0 or the error met. Closes it.
int mark_undone(OpenJournal& journal);
void close_journal(OpenJournal& journal);
