/*
 * Lists each kept journal as one tab-separated line, newest first, judging it with the same reads
 * an undo makes. list_journals opens the state directory without creating it and takes the journal
 * names from the store. For each name, tell opens the file, probes its lock, then reads and parses
 * it into a Told, and line_of turns that into the printed line.
 */
#include "report/journal_list.h"

#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/process.h"
#include "platform/state_files.h"
#include "report/journal_format.h"
#include "report/journal_store.h"
#include "report/report.h"
#include "report/run_shown.h"

namespace {

// What is told of one journal: its header and renames where it can be
// read, and what is wrong with it, in the words an undo uses, where
// anything is.
struct Told {
    ParsedJournal parsed;
    // The records in `parsed` are views into this string, so it must stay unchanged while `parsed`
    // is used.
    std::string text;  // what `parsed` points into
    bool running = false;
    std::string damage;
};

void tell(const StateDirectory& state, const KeptJournal& kept, Told& told) {
    platform::File file;
    std::string fault;
    if (const int error = platform::open_private_file(state.handle, kept.name.c_str(), file, fault)) {
        told.damage = fault.empty() ? std::string("cannot be read: ") + platform::error_text(error)
                                    : fault;
        return;
    }
    // A run that still writes its journal holds its lock.
    told.running = platform::try_lock_file(file) == EWOULDBLOCK;
    bool larger = false;
    if (const std::string error =
            read_journal_text(file, MAX_JOURNAL_BYTES, told.text, larger);
        !error.empty()) {
        told.damage = "cannot be read: " + error;
    } else if (larger) {
        // Shifting by 20 gives the limit in MiB: 64 << 20 bytes shows as 64.
        told.damage = "is larger than " + std::to_string(MAX_JOURNAL_BYTES >> 20) +
                      " MiB, the most a journal holds";
    } else if (!starts_like_journal(told.text)) {
        told.damage = "it is not a journal";
    } else {
        told.parsed = parse_journal(told.text);
        told.damage = told.parsed.damage;
    }
    platform::close_file(file);
}

// NUMBER, TIME, CWD, ARGS, N renames, then undone, running or the damage.
std::string line_of(const KeptJournal& kept, const Told& told) {
    std::size_t made = 0;
    // Only settled records count; intents never settled are not shown as renames.
    for (const JournalRecord& record : told.parsed.records) made += record.settled ? 1 : 0;
    // A journal that could not be opened or read keeps an empty header, so its time, directory and
    // command line fields stay empty and it shows 0 renames with its damage.
    std::string line = kept.number;
    line += '\t';
    line += told.parsed.time.empty() ? std::string() : escaped(shown_time(told.parsed.time));
    line += '\t';
    line += escaped(told.parsed.working);
    line += '\t';
    line += escaped(shown_command_line(told.parsed.arguments));
    line += '\t';
    line += std::to_string(made) + " renames";
    // Damage outranks running, which outranks undone, so a damaged journal of a live run shows
    // only as damaged.
    if (!told.damage.empty()) {
        line += "\tdamaged: " + escaped(told.damage);
    } else if (told.running) {
        line += "\trunning";
    } else if (kept.undone) {
        line += "\tundone";
    }
    return line += '\n';
}

}  // namespace

std::string list_journals(Report& report) {
    StateDirectory state;
    bool missing = false;
    if (const std::string why = open_state_directory(state, false, &missing); !why.empty()) {
        // No state directory at all means no journal was ever kept: an empty list, not a refusal.
        return missing ? std::string() : "vorlane: the journals cannot be listed: " + why;
    }
    std::vector<KeptJournal> journals;
    std::string refusal;
    // On a listing error `journals` stays empty, so the loop prints nothing and the refusal is
    // returned after it.
    if (const int error = kept_journals_newest_first(state, journals)) {
        refusal = "vorlane: the journals cannot be listed: " + state.path + ": " +
                  platform::error_text(error);
    }
    for (const KeptJournal& kept : journals) {
        Told told;
        tell(state, kept, told);
        print(report, {line_of(kept, told)});
        if (run_stopping(report)) break;
    }
    platform::close_directory(state.handle);
    return refusal;
}
