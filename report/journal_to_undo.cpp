/*
 * Finds the journal an undo takes back, chosen as the newest, by number or by path. Each opener
 * fills an OpenJournal and ends in open_and_read, which checks, locks and reads the file whole.
 * The file stays open and locked only on success. taking_back_line describes the run from the
 * header read, and mark_undone or close_journal ends the use of the file. The state directory's
 * lock is held while a journal is picked by newest or by number.
 */
#include "report/journal_to_undo.h"

#include <algorithm>
#include <cerrno>

#include "platform/process.h"
#include "report/run_shown.h"

std::string journal_line(const OpenJournal& journal, std::string_view what) {
    std::string line = "vorlane: journal '" + journal.shown + "' ";
    line += what;
    return line;
}

namespace {

// Reads the opened journal; "" or the line that refuses it. `not_a_journal`
// tells a file without a journal's header.
std::string read_opened(OpenJournal& journal, bool& not_a_journal) {
    bool larger = false;
    if (const std::string error =
            read_journal_text(journal.file, MAX_JOURNAL_BYTES, journal.text, larger);
        !error.empty()) {
        return journal_line(journal, "cannot be read: " + error);
    }
    if (larger) {
        return journal_line(journal, "is larger than " + std::to_string(MAX_JOURNAL_BYTES >> 20) +
                                         " MiB, the most a journal holds");
    }
    if (!starts_like_journal(journal.text)) {
        not_a_journal = true;
        return journal_line(journal, "is damaged: it is not a journal");
    }
    ParsedJournal parsed = parse_journal(journal.text);
    if (!parsed.damage.empty()) {
        return journal_line(journal, "is damaged: " + parsed.damage);
    }
    journal.records = std::move(parsed.records);
    // A tail cut short by a crash is not damage; only its size is kept: text of 1000 bytes whose
    // last whole record ends at 940 leaves 60 torn bytes.
    journal.torn_bytes = journal.text.size() - parsed.whole_bytes;
    journal.process = std::move(parsed.process);
    journal.token = std::move(parsed.token);
    journal.time = std::move(parsed.time);
    journal.working = std::move(parsed.working);
    journal.arguments = std::move(parsed.arguments);
    return {};
}

// The process a journal's header names, from its first bytes: a journal's
// lock keeps no one from reading it.
std::string process_of(const OpenJournal& journal) {
    std::string head;
    // Only the head is read, since the process field lies in the header and JOURNAL_HEAD_BYTES
    // covers any header.
    read_journal_head(journal.file, JOURNAL_HEAD_BYTES, head);
    return parse_journal(head).process;
}

std::string still_running(const OpenJournal& journal) {
    const std::string process = process_of(journal);
    // A header with no process field names none, and the line leaves it out.
    return "vorlane: the newest run" + (process.empty() ? std::string() : ", process " + process) +
           ", is still running";
}

// Opens `journal.name` in `journal.directory`, checked and locked, and
// reads it; "" or the line that refuses it. `not_a_journal` tells an entry
// that is no journal at all: not a regular file of the user's that no one
// else may write, or one without a journal's header.
std::string open_and_read(OpenJournal& journal, bool& not_a_journal) {
    not_a_journal = false;
    std::string fault;
    if (const int error = platform::open_private_file(journal.directory, journal.name.c_str(),
                                                      journal.file, fault)) {
        // A fault text from the open marks an entry that is no private regular file, so it counts
        // as not a journal; a plain system error does not.
        not_a_journal = !fault.empty();
        return journal_line(
            journal,
            fault.empty() ? std::string("cannot be read: ") + platform::error_text(error) : fault);
    }
    if (const int error = platform::try_lock_file(journal.file)) {
        // EWOULDBLOCK means another process holds the lock, a live run writing this journal; any
        // other error is a failure to lock.
        const std::string line = error == EWOULDBLOCK
                                     ? still_running(journal)
                                     : journal_line(journal, std::string("cannot be locked: ") +
                                                                 platform::error_text(error));
        platform::close_file(journal.file);
        return line;
    }
    std::string line = read_opened(journal, not_a_journal);
    // On refusal the file is closed here; on success it stays open and locked for mark_undone or
    // close_journal.
    if (!line.empty()) platform::close_file(journal.file);
    return line;
}

// The newest journal not yet undone that records a rename, read, with the
// state directory's lock held.
std::string newest_while_locked(const StateDirectory& undone_from, OpenJournal& journal) {
    std::vector<std::string> candidates;
    if (const int error = journals_newest_first(undone_from, candidates)) {
        return "vorlane: nothing can be undone: " + undone_from.path + ": " +
               platform::error_text(error);
    }
    for (const std::string& candidate : candidates) {
        journal.name = candidate;
        journal.shown = path_in_state(undone_from, candidate);
        journal.run = "run " + journal_number_of(candidate);
        // Something named as a journal that is none is left alone, and
        // blocks the undo of no run before it.
        bool not_a_journal = false;
        const std::string line = open_and_read(journal, not_a_journal);
        if (not_a_journal) continue;
        // Any other refusal ends the search: a live or damaged newer journal blocks the undo of
        // older ones rather than being passed over.
        if (!line.empty()) return line;
        if (!journal.records.empty()) return {};
        // A journal that records no rename, made or unsettled, has nothing to take back and is
        // closed and passed over.
        platform::close_file(journal.file);
    }
    return "vorlane: no journal to undo in '" + undone_from.path + "'";
}

}  // namespace

std::string open_newest_journal(OpenJournal& journal) {
    StateDirectory undone_from;
    bool missing = false;
    if (const std::string why = open_state_directory(undone_from, false, &missing); !why.empty()) {
        if (missing) return "vorlane: no journal to undo in '" + undone_from.path + "'";
        return "vorlane: nothing can be undone: " + why;
    }
    // The state directory's handle stays in journal.directory, where mark_undone renames the
    // journal.
    journal.directory = undone_from.handle;
    // Not while another run prunes: the journals it holds for the moment
    // would look like live runs'.
    const bool locked = platform::lock_directory(undone_from.handle, STATE_LOCK_WAIT_SECONDS) == 0;
    const std::string line = newest_while_locked(undone_from, journal);
    if (locked) platform::unlock_directory(undone_from.handle);
    return line;
}

std::string open_journal_file(const std::string& path, OpenJournal& journal) {
    journal.directory = platform::working_directory();
    journal.name = path;
    journal.shown = path;
    journal.run = "'" + path + "'";
    // A journal of the state directory named by its path is still known
    // by its number.
    const std::size_t cut = path.find_last_of(platform::path_separator() == '\\' ? "/\\" : "/");
    const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
    if (const std::string number = journal_number_of(base); !number.empty()) {
        StateDirectory state;
        platform::EntryIdentity in_state, holding;
        if (open_state_directory(state, false).empty()) {
            const std::string directory = cut == std::string::npos ? "." : path.substr(0, cut + 1);
            // The run is named by its number only where the directory holding the file is the
            // state directory itself, compared by identity, not by path text.
            if (platform::directory_identity(state.handle, ".", in_state) == 0 &&
                platform::directory_identity(journal.directory, directory.c_str(), holding) == 0 &&
                in_state.same_entry_as(holding)) {
                journal.run = "run " + number;
            }
            platform::close_directory(state.handle);
        }
    }
    bool not_a_journal = false;
    return open_and_read(journal, not_a_journal);
}

std::string open_numbered_journal(std::uint64_t number, OpenJournal& journal) {
    StateDirectory state;
    bool missing = false;
    const std::string numbered = journal_name(number, false);
    // For number 42 the name is '0000000042.journal' and the run 'run 0000000042'; cutting at the
    // first dot keeps a number wider than ten digits whole.
    journal.run = "run " + numbered.substr(0, numbered.find('.'));
    if (const std::string why = open_state_directory(state, false, &missing); !why.empty()) {
        if (missing) return "vorlane: no journal of " + journal.run + " in '" + state.path + "'";
        return "vorlane: nothing can be undone: " + why;
    }
    journal.directory = state.handle;
    journal.name = numbered;
    journal.shown = path_in_state(state, numbered);
    const bool locked = platform::lock_directory(state.handle, STATE_LOCK_WAIT_SECONDS) == 0;
    platform::EntryKind kind;
    std::string line;
    // Only a missing entry is handled here; any other kind or error goes to open_and_read, which
    // reports it. A missing journal whose undone name exists was undone already.
    if (platform::entry_kind(state.handle, numbered.c_str(), kind) == ENOENT) {
        const std::string undone = journal_name(number, true);
        line = platform::entry_kind(state.handle, undone.c_str(), kind) == 0
                   ? "vorlane: " + journal.run + " is undone already"
                   : "vorlane: no journal of " + journal.run + " in '" + state.path + "'";
    } else {
        bool not_a_journal = false;
        line = open_and_read(journal, not_a_journal);
    }
    if (locked) platform::unlock_directory(state.handle);
    return line;
}

std::string taking_back_line(const OpenJournal& journal) {
    return escaped("vorlane: taking back " + journal.run + " of " + shown_time(journal.time) +
                   " in '" + journal.working + "': " + shown_command_line(journal.arguments));
}

int mark_undone(OpenJournal& journal) {
    int error = 0;
    // A name without the '.journal' suffix, such as a path given by the user, is not renamed and
    // counts as success; the file is closed either way.
    if (const std::string undone = undone_name_of(journal.name); !undone.empty()) {
        error = platform::rename_held_file(journal.directory, journal.name.c_str(), undone.c_str(),
                                           journal.file);
    }
    close_journal(journal);
    return error;
}

void close_journal(OpenJournal& journal) {
    if (journal.file.handle != -1) platform::close_file(journal.file);
}
