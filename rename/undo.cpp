#include "rename/undo.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "rename/case_rename.h"
#include "report/journal.h"
#include "report/report.h"

namespace {

// What a run killed before it settled its renames may have left on the way,
// found by what its journal's header says.
struct LeftBy {
    const std::string& process;
    const std::string& token;
};

// Whether `name` is a temporary name that run gave an entry on its way to
// `to`: ".vorlane-<process>-<n>-<to>", as the directory lists it.
bool is_temporary_name(std::string_view name, const LeftBy& run, std::string_view to) {
    if (run.process.empty() || !platform::is_tool_name(name)) return false;
    name.remove_prefix(platform::TOOL_PREFIX.size());
    if (name.substr(0, run.process.size()) != run.process) return false;
    name.remove_prefix(run.process.size());
    if (name.empty() || name.front() != '-') return false;
    name.remove_prefix(1);
    const std::size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || name[digits] != '-') return false;
    return platform::same_but_case(name.substr(digits + 1), to);
}

void say_removed(std::string_view name) {
    report_line({"vorlane: '", name, "', left on the way by the run undone, is removed"});
}

bool listed_as(const platform::Listing& listing, std::string_view name) {
    for (const platform::Listing::Entry& entry : listing.entries) {
        if (listing.name(entry) == name) return true;
    }
    return false;
}

// Whether the new name of a rename never settled stands on disk as the
// rename would have left it: something answers to it, and the directory
// lists it so, or, where it lists neither spelling (every name in lower
// case), the name given is restored, as for every rename there.
bool new_name_stands(const platform::Directory& opened, std::string_view from,
                     std::string_view to) {
    platform::EntryKind kind;
    if (platform::entry_kind(opened, std::string(to).c_str(), kind) != 0) return false;
    platform::Listing listing;
    if (platform::list_directory(opened, ".", listing) != 0) return true;
    if (listed_as(listing, to)) return true;
    return !listed_as(listing, from);
}

// A rename a killed run may have begun: what it left under names of the
// tool's own goes, or back to the old name, and the rename is taken back
// where its new name stands. What does not stand is passed over quietly.
void undo_unsettled(const Renamer& renamer, const platform::Directory& opened,
                    const JournalRecord& record, const LeftBy& run, RenameDirectory& dir) {
    const bool dry = renamer.previews();
    const std::string from(record.from), to(record.to);
    platform::Listing listing;
    platform::list_directory(opened, ".", listing);
    std::vector<std::string> aside;
    for (const platform::Listing::Entry& entry : listing.entries) {
        const std::string_view name = listing.name(entry);
        if (is_temporary_name(name, run, to)) aside.emplace_back(name);
    }
    for (const std::string& temporary : aside) {
        // A placeholder of the run's own; a second name of the entry, which
        // has its old or its new one too; or the entry itself, aside.
        if (platform::remove_file_holding(opened, temporary.c_str(), run.token, dry) == 0 ||
            platform::drop_second_name(opened, from.c_str(), temporary.c_str(), dry) == 0 ||
            platform::drop_second_name(opened, to.c_str(), temporary.c_str(), dry) == 0) {
            say_removed(temporary);
        } else if (!rename_and_report(renamer, opened, temporary.c_str(), from.c_str(),
                                      platform::EntryKind::Unknown, dir)) {
            mark_run_failed();
        }
    }
    // A placeholder of the run's own under the new name.
    if (platform::remove_file_holding(opened, to.c_str(), run.token, dry) == 0) {
        say_removed(to);
        return;
    }
    // The new name made a second name of the entry, the old one not yet
    // dropped: where the directory lists both as names of their own, the
    // new one goes, proved by device and inode.
    platform::Listing now;
    if (platform::list_directory(opened, ".", now) == 0 && listed_as(now, from) &&
        listed_as(now, to) &&
        platform::drop_second_name(opened, from.c_str(), to.c_str(), dry) == 0) {
        say_removed(to);
        return;
    }
    if (!new_name_stands(opened, from, to)) return;
    if (!rename_and_report(renamer, opened, to.c_str(), from.c_str(), platform::EntryKind::Unknown,
                           dir)) {
        mark_run_failed();
    }
}

// Probes of a killed run, left where it renamed: files of the tool's own
// that hold its token.
void remove_probes(const platform::Directory& opened, const LeftBy& run, bool dry) {
    if (run.token.empty()) return;
    platform::Listing listing;
    if (platform::list_directory(opened, ".", listing) != 0) return;
    for (const platform::Listing::Entry& entry : listing.entries) {
        const std::string name(listing.name(entry));
        if (!platform::is_tool_name(name)) continue;
        if (platform::remove_file_holding(opened, name.c_str(), run.token, dry) == 0) {
            say_removed(name);
        }
    }
}

// Renames back the records of one directory, newest first. The directory
// is reached from the root one part at a time, never through a symbolic
// link: one put in the place of a directory since would lead the renames
// into another's tree.
void undo_in(const Renamer& renamer, const std::string& directory,
             const std::vector<const JournalRecord*>& records, const LeftBy& run) {
    print({"+ Rename files in directory: '", directory, "' +\n"});
    platform::Directory opened;
    if (const int error = renamer.open_recorded(renamer, platform::working_directory(),
                                                directory.c_str(), opened)) {
        if (error == ELOOP) {
            report_line({"vorlane: '", directory,
                         "' is now reached through a symbolic link: its renames are left"});
        } else {
            report_error("Unable to open directory", error);
        }
        mark_run_failed();
        return;
    }
    RenameDirectory dir;
    bool any_unsettled = false;
    for (const JournalRecord* record : records) {
        if (run_stopping()) end_run();
        if (!record->settled) {
            any_unsettled = true;
            undo_unsettled(renamer, opened, *record, run, dir);
            continue;
        }
        const std::string from(record->to), to(record->from);
        if (!rename_and_report(renamer, opened, from.c_str(), to.c_str(),
                               platform::EntryKind::Unknown, dir)) mark_run_failed();
    }
    if (any_unsettled) remove_probes(opened, run, renamer.previews());
    if (const int error = platform::close_directory(opened)) {
        report_error("Unable to close directory", error);
    }
    print({"- '", directory, "' is scaned -\n"});
}

}  // namespace

void undo_journal(const std::string& chosen, const Renamer& renamer) {
    OpenJournal journal;
    const std::string refusal =
        chosen.empty() ? open_newest_journal(journal) : open_journal_file(chosen, journal);
    if (!refusal.empty()) {
        report_line({refusal});
        leave(1);
    }
    // A journal passed over for recording nothing is not worth a word; one
    // named is.
    if (journal.torn_bytes > 0 && (!journal.records.empty() || !chosen.empty())) {
        report_line({"vorlane: journal '", journal.shown, "' ends in a record cut short: its last ",
                     std::to_string(journal.torn_bytes), " bytes are left off"});
    }
    const LeftBy run{journal.process, journal.token};
    // Newest first; the records of one directory in a row are taken together.
    for (std::size_t end = journal.records.size(); end > 0;) {
        const std::string directory(journal.records[end - 1].directory);
        std::vector<const JournalRecord*> group;
        while (end > 0 && journal.records[end - 1].directory == directory) {
            group.push_back(&journal.records[--end]);
        }
        undo_in(renamer, directory, group, run);
    }
    if (renamer.previews()) {
        close_journal(journal);
    } else if (const int error = mark_undone(journal)) {
        report_line({"vorlane: journal '", journal.shown,
                     "' cannot be marked undone: ", platform::error_text(error)});
        mark_run_failed();
    }
    end_run();
}
