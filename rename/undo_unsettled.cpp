#include "rename/undo_unsettled.h"

#include <string_view>
#include <vector>

#include "platform/names.h"
#include "rename/rename_step.h"
#include "report/report.h"

namespace {

// Whether `name` is a temporary name that run gave an entry on its way to
// `to`: ".vorlane-<process>-<n>-<to>", as the directory lists it.
bool is_temporary_name(std::string_view name, const LeftBy& run, std::string_view to) {
    const std::string_view target = platform::target_of_temporary(name, run.process);
    return !target.empty() && platform::same_but_case(target, to);
}

void say_removed(RunOutput& output, std::string_view name) {
    report_line(output.report,
                {"vorlane: '", name, "', left on the way by the run undone, is removed"});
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

}  // namespace

void undo_unsettled(const Renamer& renamer, RunOutput& output, const platform::Directory& opened,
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
            say_removed(output, temporary);
        } else if (!rename_back(renamer, output, opened, temporary.c_str(), from.c_str(),
                                platform::name_difference(temporary, from), dir)) {
            mark_run_failed(output.report);
        }
    }
    // A placeholder of the run's own under the new name.
    if (platform::remove_file_holding(opened, to.c_str(), run.token, dry) == 0) {
        say_removed(output, to);
        return;
    }
    // The new name made a second name of the entry, the old one not yet
    // dropped: where the directory lists both as names of their own, the
    // new one goes, proved by device and inode.
    platform::Listing now;
    if (platform::list_directory(opened, ".", now) == 0 && listed_as(now, from) &&
        listed_as(now, to) &&
        platform::drop_second_name(opened, from.c_str(), to.c_str(), dry) == 0) {
        say_removed(output, to);
        return;
    }
    if (!new_name_stands(opened, from, to)) return;
    if (!rename_back(renamer, output, opened, to.c_str(), from.c_str(), record.difference, dir)) {
        mark_run_failed(output.report);
    }
}

void remove_files_left(RunOutput& output, const platform::Directory& opened, const LeftBy& run,
                       bool dry) {
    if (run.token.empty()) return;
    platform::Listing listing;
    if (platform::list_directory(opened, ".", listing) != 0) return;
    for (const platform::Listing::Entry& entry : listing.entries) {
        const std::string name(listing.name(entry));
        if (!platform::is_tool_name(name)) continue;
        if (platform::remove_file_holding(opened, name.c_str(), run.token, dry) == 0) {
            say_removed(output, name);
        }
    }
}
