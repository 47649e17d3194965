#include "rename/case_rename.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include "platform/names.h"
#include "platform/process.h"
#include "report/journal.h"
#include "report/report.h"

void check_name_length(const char* name) {
    if (std::strlen(name) <= MAX_NAME_LENGTH) return;
    print({"file or directory ", name, " has more then 80 symbols!\n"});
    end_run_fatally();
}

namespace {

// A path given whole whose directory part the conversion changed meets its
// faults in the system's order: both directories first, then the entry.
// Without this, the steps of a rename that ask about the entry first would
// meet its faults (a name the volume refuses) before a new directory part
// that leads nowhere.
int reach_both_directories(const platform::Directory& base, const char* from, const char* to) {
    const std::string_view from_directory = platform::split_path(from).directory;
    const std::string_view to_directory = platform::split_path(to).directory;
    if (to_directory == from_directory) return 0;
    for (const std::string_view directory : {from_directory, to_directory}) {
        if (directory.empty()) continue;
        platform::Directory reached;
        if (int error = platform::open_directory_to_pass(base, std::string(directory).c_str(), true,
                                                         reached)) {
            return error;
        }
        platform::close_directory(reached);
    }
    return 0;
}

platform::RenameOutcome rename_for_real(const Renamer&, const platform::Directory& base,
                                        const char* from, const char* to, platform::EntryKind kind,
                                        RenameDirectory& dir) {
    if (int error = reach_both_directories(base, from, to)) return {error};
    return platform::rename_no_replace(base, from, to, kind, dir.dir_case);
}

int open_named_for_real(const Renamer&, const platform::Directory& base, const char* name,
                        platform::Directory& directory) {
    return platform::open_directory(base, name, true, directory);
}

int open_recorded_for_real(const Renamer&, const platform::Directory&, const char* path,
                           platform::Directory& directory) {
    return platform::open_directory_without_links(path, directory);
}

int shows_stored_spellings_for_real(const Renamer&, const platform::Directory& base,
                                    const char* from, RenameDirectory& dir, bool& shown,
                                    std::vector<std::string>& strays) {
    return platform::shows_stored_spellings(base, from, dir.dir_case, shown, strays);
}

}  // namespace

Renamer real_renamer() {
    return {rename_for_real, open_named_for_real, open_recorded_for_real,
            shows_stored_spellings_for_real, nullptr};
}

namespace {

// The last part of `name` (`size` bytes long): the whole of a scan's bare
// names, found fast.
std::string_view last_part(const char* name, std::size_t size) {
    const char* slash = std::strrchr(name, '/');
    if (slash == nullptr) return {name, size};
    if (slash[1] != '\0') return {slash + 1, static_cast<std::size_t>(name + size - slash - 1)};
    return platform::split_path({name, size}).base;
}

}  // namespace

namespace {

// Where a part of the name is kept, whether the directory shows what it
// stores there; where it does not, the entry is left, and that is said.
bool keeps_as_stored(const Renamer& renamer, const platform::Directory& base, const char* name,
                     const char* keeping, RenameDirectory& dir, PartBuffer& report) {
    bool shown = true;
    std::vector<std::string> strays;
    const int error = renamer.shows_stored_spellings(renamer, base, name, dir, shown, strays);
    for (const std::string& probe : strays) {
        buffer_error_line(report, {"rename: a probe is left as '", probe, "'"});
    }
    if (!strays.empty()) mark_run_failed();
    if (error != 0) {
        buffer_error(report, "rename", error);
        return false;
    }
    if (shown) return true;
    buffer_error_line(report, {"vorlane: '", name, "' is left as it is: ", keeping,
                               " keeps part of it as stored, and this volume does not show "
                               "the spelling it stores"});
    mark_run_failed();
    return false;
}

}  // namespace

bool intends_change(std::string_view name, std::string_view converted) {
    return last_part(name.data(), name.size()) != last_part(converted.data(), converted.size());
}

void record_rename_intent(std::string& records, const RenameDirectory& dir, std::uint64_t number,
                          std::string_view name, std::string_view converted) {
    record_intent(records, dir.journal_path, number, last_part(name.data(), name.size()),
                  last_part(converted.data(), converted.size()));
}

bool rename_entry(const Renamer& renamer, const platform::Directory& base, const char* name,
                  const char* converted, platform::EntryKind kind, RenameDirectory& dir,
                  PartBuffer& report, std::uint64_t number, const char* keeping) {
    // Measured once, for every use below.
    const std::string_view name_text = name, converted_text = converted;
    // A rename not made, its intent written ahead: undo never acts on it.
    const auto cancel = [&] {
        if (number != NO_INTENT) record_cancel(report.records, dir.journal_path, number);
        return false;
    };
    // Unicode letters can make a name longer than any name the tool gives.
    if (converted_text.size() > MAX_NAME_LENGTH) {
        buffer_error(report, "rename", ENAMETOOLONG);
        return cancel();
    }
    // A name that converts to itself is renamed onto itself, which writes
    // nothing over what is stored.
    if (keeping != nullptr && name_text != converted_text &&
        !keeps_as_stored(renamer, base, name, keeping, dir, report)) {
        return cancel();
    }
    const platform::RenameOutcome outcome =
        renamer.rename(renamer, base, name, converted, kind, dir);
    // An entry left under a name of the tool's own keeps its intent
    // unsettled, so that an undo finds it there.
    if ((outcome.lock_not_had || outcome.error != 0) && outcome.left_as.empty()) cancel();
    if (outcome.lock_not_had) {
        const std::string_view of = outcome.lock_of_volume ? "volume" : "directory";
        if (outcome.lock_waited > 0) {
            buffer_error_line(report, {"rename: '", name,
                                       "' is left as it is: another process held the lock of its ",
                                       of, " for ", std::to_string(outcome.lock_waited), " s"});
        } else {
            buffer_error_line(report, {"rename: '", name,
                                       "' is left as it is: another process holds the lock of its ",
                                       of, ", and the run waits no more"});
        }
        mark_run_failed();
        // Said now, not when the renames handed out with it are done.
        flush_buffer(report);
    } else if (outcome.error != 0) {
        buffer_error(report, "rename", outcome.error);
    } else {
        // Recorded before it is reported, as the spelling on disk before
        // and after: a rename that changed no spelling has nothing to take
        // back.
        const std::string_view before =
            outcome.listed_from.empty() ? last_part(name, name_text.size()) : outcome.listed_from;
        const std::string_view after = last_part(converted, converted_text.size());
        if (before == after) {
            cancel();
        } else if (!dir.journal_path.empty()) {
            record_made(report.records, dir.journal_path, number, before, after);
        } else if (journal_kept()) {
            buffer_error_line(report, {"vorlane: the rename of '", name,
                                       "' cannot be undone: the path of its directory cannot be "
                                       "read: ",
                                       platform::error_text(dir.journal_path_error)});
        }
        buffer_print(report, {name_text, "\t renamed to ", converted_text, "\n"});
    }
    // The entry is not under exactly one of its two names: say where it is.
    if (outcome.left_as.size() == 1) {
        buffer_error_line(report, {"rename: '", name, "' is left as '", outcome.left_as[0],
                                   "' on the way to '", converted, "'"});
    } else if (outcome.left_as.size() == 2) {
        buffer_error_line(report,
                          {"rename: '", name, "' is left as both '", outcome.left_as[0], "' and '",
                           outcome.left_as[1], "' on the way to '", converted, "'"});
    }
    if (!outcome.stray.empty()) {
        buffer_error_line(report,
                          {"rename: an empty placeholder is left as '", outcome.stray, "'"});
    }
    for (const std::string& probe : outcome.stray_probes) {
        buffer_error_line(report, {"rename: a probe is left as '", probe, "'"});
    }
    if (!outcome.left_as.empty() || !outcome.stray.empty() || !outcome.stray_probes.empty()) {
        mark_run_failed();
    }
    return outcome.error == 0;
}

bool rename_and_report(const Renamer& renamer, const platform::Directory& base, const char* name,
                       const char* converted, platform::EntryKind kind, RenameDirectory& dir,
                       const char* keeping) {
    PartBuffer report(reserve_part());
    // Its intent is in the file before it begins.
    std::uint64_t number = NO_INTENT;
    if (!dir.journal_path.empty() && intends_change(name, converted)) {
        number = take_rename_numbers(1);
        std::string intent;
        record_rename_intent(intent, dir, number, name, converted);
        report.intents_piece = write_ahead(intent);
    }
    const bool renamed =
        rename_entry(renamer, base, name, converted, kind, dir, report, number, keeping);
    flush_buffer(report);
    finish_part(report.part);
    return renamed;
}

void learn_journal_path(const platform::Directory& base, std::string_view name,
                        RenameDirectory& dir) {
    if (!journal_kept()) return;
    const std::string_view part = platform::split_path(name).directory;
    const std::string directory = part.empty() ? "." : std::string(part);
    platform::Directory opened;
    dir.journal_path_error = platform::open_directory_to_rename_in(base, directory.c_str(), opened);
    if (dir.journal_path_error != 0) return;
    dir.journal_path_error = platform::directory_path(opened, dir.journal_path);
    if (dir.journal_path_error != 0) dir.journal_path.clear();
    platform::close_directory(opened);
}

void rename_to_case(Run& run, std::string& name, bool names_directory) {
    const std::string_view directory = platform::split_path(name).directory;
    auto found = std::find_if(run.named_directories.begin(), run.named_directories.end(),
                              [&](const auto& entry) { return entry.first == directory; });
    if (found == run.named_directories.end()) {
        run.named_directories.emplace_back(
            std::piecewise_construct, std::forward_as_tuple(directory), std::forward_as_tuple());
        found = std::prev(run.named_directories.end());
        learn_journal_path(platform::working_directory(), name, found->second);
    }
    check_name_length(name.c_str());
    ConvertedName converted;
    const std::size_t length = convert_name(name, run.change, converted, names_directory);
    rename_and_report(run.renamer, platform::working_directory(), name.c_str(), converted,
                      platform::EntryKind::Unknown, found->second,
                      option_keeping_letters(name, run.change, names_directory));
    name.assign(converted, length);
}
