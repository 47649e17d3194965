#include "rename/rename_step.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/names.h"
#include "platform/process.h"
#include "report/journal.h"

void check_name_length(RunOutput& output, const char* name) {
    if (std::strlen(name) <= MAX_NAME_LENGTH) return;
    print_aside(output.report, {"file or directory ", name, " has more then 80 symbols!\n"});
    end_run_fatally(output);
}

namespace {

// A rename not made whose intent is written ahead: undo never acts on it.
void cancel_intent(const RenameDirectory& dir, std::uint64_t number, PartBuffer& report) {
    if (number != NO_INTENT) record_cancel(report.records, dir.journal_path, number);
}

// The last part of `name`: the whole of a scan's bare names, found fast.
std::string_view last_part(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) return name;
    if (slash + 1 != name.size()) return name.substr(slash + 1);
    return platform::split_path(name).base;
}

// The name a step's lines give the entry: as listed, or as named.
std::string_view shown_name(const StepEntry& entry) {
    return entry.listed != nullptr ? entry.listed : entry.name;
}

// "rename: error text", after the path as listed where there is one, or,
// in a report of changes, the path from where the run started.
void report_rename_error(const StepEntry& entry, PartBuffer& report, int error) {
    if (entry.listed != nullptr || report.report.changes_only) {
        buffer_error_line(report, {"vorlane: '", entry.scan_directory, shown_name(entry),
                                   "': rename: ", platform::error_text(error)});
        return;
    }
    buffer_error(report, "rename", error);
}

// Where a part of the name is kept, whether the directory shows what it
// stores there; where it does not, the entry is left, and that is said.
bool keeps_as_stored(const Renamer& renamer, const StepEntry& entry, const char* keeping,
                     PartBuffer& report) {
    bool shown = true;
    std::vector<std::string> strays;
    const int error =
        renamer.shows_stored_spellings(renamer, entry.base, entry.name, entry.dir, shown, strays);
    for (const std::string& probe : strays) {
        buffer_error_line(report, {"rename: a probe is left as '", probe, "'"});
    }
    if (!strays.empty()) mark_run_failed(report.report);
    if (error != 0) {
        report_rename_error(entry, report, error);
        return false;
    }
    if (shown) return true;
    buffer_error_line(report, {"vorlane: '", shown_name(entry), "' is left as it is: ", keeping,
                               " keeps part of it as stored, and this volume does not show "
                               "the spelling it stores"});
    mark_run_failed(report.report);
    return false;
}

// Says what the outcome of a rename that was not made as asked leaves.
void report_what_is_left(const StepEntry& entry, const char* to,
                         const platform::RenameOutcome& outcome, PartBuffer& report) {
    // The entry is not under exactly one of its two names: say where it is.
    if (outcome.left_as().size() == 1) {
        buffer_error_line(report, {"rename: '", shown_name(entry), "' is left as '",
                                   outcome.left_as()[0], "' on the way to '", to, "'"});
    } else if (outcome.left_as().size() == 2) {
        buffer_error_line(
            report, {"rename: '", shown_name(entry), "' is left as both '", outcome.left_as()[0],
                     "' and '", outcome.left_as()[1], "' on the way to '", to, "'"});
    }
    if (!outcome.stray().empty()) {
        buffer_error_line(report,
                          {"rename: an empty placeholder is left as '", outcome.stray(), "'"});
    }
    for (const std::string& probe : outcome.stray_probes()) {
        buffer_error_line(report, {"rename: a probe is left as '", probe, "'"});
    }
    if (!outcome.left_as().empty() || !outcome.stray().empty() || !outcome.stray_probes().empty()) {
        mark_run_failed(report.report);
    }
}

void report_lock_not_had(const StepEntry& entry, const platform::RenameOutcome& outcome,
                         PartBuffer& report) {
    const std::string_view of = outcome.lock_of_volume ? "volume" : "directory";
    if (outcome.lock_waited > 0) {
        buffer_error_line(report, {"rename: '", shown_name(entry),
                                   "' is left as it is: another process held the lock of its ", of,
                                   " for ", std::to_string(outcome.lock_waited), " s"});
    } else {
        buffer_error_line(report, {"rename: '", shown_name(entry),
                                   "' is left as it is: another process holds the lock of its ", of,
                                   ", and the run waits no more"});
    }
    mark_run_failed(report.report);
    // Said now, not when the renames handed out with it are done.
    flush_buffer(report);
}

// Renames the entry to `to`, records the outcome under `number` where the
// directory is journaled (the intent is written ahead already, or
// NO_INTENT), and reports it. `keeping`: the option that keeps a part of
// the name that holds a letter (option_keeping_letters), or null.
bool rename_and_record(const Renamer& renamer, const JournalWriter& journal, const StepEntry& entry,
                       std::string_view name, std::string_view to,
                       platform::NameDifference difference, std::uint64_t number,
                       const char* keeping, PartBuffer& report) {
    RenameDirectory& dir = entry.dir;
    Report& whole = report.report;
    // Unicode letters can make a name longer than any name the tool gives.
    if (to.size() > MAX_NAME_LENGTH) {
        report_rename_error(entry, report, ENAMETOOLONG);
        cancel_intent(dir, number, report);
        ++whole.failed_renames;
        return false;
    }
    // A name that converts to itself is renamed onto itself, which writes
    // nothing over what is stored.
    if (keeping != nullptr && difference != platform::NameDifference::None &&
        !keeps_as_stored(renamer, entry, keeping, report)) {
        cancel_intent(dir, number, report);
        ++whole.failed_renames;
        return false;
    }
    const platform::RenameOutcome outcome =
        renamer.rename(renamer, entry.base, entry.name, to.data(), difference, entry.kind, dir);
    // An entry left under a name of the tool's own keeps its intent
    // unsettled, so that an undo finds it there.
    if ((outcome.lock_not_had || outcome.error != 0) && outcome.left_as().empty()) {
        cancel_intent(dir, number, report);
    }
    if (outcome.lock_not_had) {
        report_lock_not_had(entry, outcome, report);
        ++whole.failed_renames;
    } else if (outcome.error != 0) {
        report_rename_error(entry, report, outcome.error);
        ++whole.failed_renames;
    } else {
        // Recorded before it is reported, as the spelling on disk before
        // and after: a rename that changed no spelling has nothing to take
        // back.
        const std::string_view before = !outcome.listed_from().empty() ? outcome.listed_from()
                                        : entry.bare                   ? name
                                                                       : last_part(name);
        const std::string_view after = entry.bare ? to : last_part(to);
        // A name changed exactly where the journal records it. A bare name
        // changed where its conversion did.
        const bool changed = entry.bare && outcome.listed_from().empty()
                                 ? difference != platform::NameDifference::None
                                 : before != after;
        ++(changed ? whole.changed : whole.already_in_case);
        if (!changed) {
            cancel_intent(dir, number, report);
        } else if (!dir.journal_path.empty()) {
            record_made(report.records, dir.journal_path, number, before, after);
        } else if (journal_kept(journal)) {
            buffer_error_line(report, {"vorlane: the rename of '", shown_name(entry),
                                       "' cannot be undone: the path of its directory cannot be "
                                       "read: ",
                                       platform::error_text(dir.journal_path_error)});
        }
        // A report of changes has a line for a change alone, under the
        // path of a scan's directory.
        const std::string_view scanned_in = whole.changes_only ? entry.scan_directory : "";
        if (changed || !whole.changes_only) {
            const std::string_view shown = entry.listed != nullptr ? entry.listed : name;
            if (scanned_in.empty()) {
                buffer_rename_line(report, {}, shown, entry.listed_directory_now, to);
            } else {
                buffer_rename_line(report, scanned_in, shown, scanned_in, to);
            }
        }
    }
    report_what_is_left(entry, to.data(), outcome, report);
    return outcome.error == 0;
}

// A rename in a part of the report of its own, reserved now: its lines
// stand where a run of one rename at a time would write them. Its intent
// is in the file before it begins, where the directory is journaled and
// the rename can change a spelling on disk.
bool rename_in_own_part(const Renamer& renamer, RunOutput& output, const StepEntry& entry,
                        std::string_view name, std::string_view to,
                        platform::NameDifference difference, const char* keeping) {
    PartBuffer report(output.report, reserve_part(output.report));
    std::uint64_t number = NO_INTENT;
    const std::string_view from_part = last_part(name), to_part = last_part(to);
    if (!entry.dir.journal_path.empty() && from_part != to_part) {
        number = take_rename_numbers(output.journal, 1);
        std::string intent;
        record_intent(intent, entry.dir.journal_path, number, from_part, to_part);
        report.intents_piece = write_ahead(output.journal, intent);
    }
    const bool renamed = rename_and_record(renamer, output.journal, entry, name, to, difference,
                                           number, keeping, report);
    finish_buffer(report);
    return renamed;
}

}  // namespace

namespace {

// Counts a name converted without --unicode that --unicode would have
// converted otherwise, for the closing notice. ASCII letters alone change
// without it, so the new name holds the bytes beyond ASCII the old one did.
void note_if_unicode_differs(const Run& run, const StepEntry& entry, std::string_view name,
                             std::string_view to) {
    if (run.change.letters != Letters::Ascii || platform::is_ascii(to)) return;
    CaseChange unicode = run.change;
    unicode.letters = Letters::Unicode;
    Converted other;
    convert_name(name, unicode, other, entry.names_directory);
    if (other.view() != to) note_beyond_ascii(run.output.report, to);
}

}  // namespace

bool rename_step(const Run& run, const StepEntry& entry, Converted& converted, StepReport where) {
    const std::string_view name = entry.name;
    convert_name(name, run.change, converted, entry.names_directory);
    return rename_converted(run, entry, name, converted.view(), converted.difference, where);
}

bool rename_converted(const Run& run, const StepEntry& entry, std::string_view name,
                      std::string_view to, platform::NameDifference difference, StepReport where) {
    note_if_unicode_differs(run, entry, name, to);
    const char* keeping = run.change.part == NamePart::Whole
                              ? nullptr
                              : option_keeping_letters(name, run.change, entry.names_directory);
    if (where.batch == nullptr) {
        return rename_in_own_part(run.renamer, run.output, entry, name, to, difference, keeping);
    }
    // A name that converts to itself had no intent written ahead.
    const std::uint64_t number =
        difference == platform::NameDifference::None ? NO_INTENT : where.number;
    return rename_and_record(run.renamer, run.output.journal, entry, name, to, difference, number,
                             keeping, *where.batch);
}

void begin_stretch(const Run& run, const RenameDirectory& dir, const platform::Listing& listing,
                   std::span<const std::uint32_t> entries, std::uint64_t first, std::size_t from,
                   BatchStretch& stretch, PartBuffer& report) {
    // A stretch's records fit this many bytes, so that a journal near its
    // size limit still holds what was done before it.
    constexpr std::size_t INTENTS_BYTES = 1 << 14;
    // The names kept converted at once, at most: more than a stretch of
    // the shortest intents holds.
    constexpr std::size_t STRETCH_NAMES = 2048;
    const bool journaled = !dir.journal_path.empty();
    // The intents follow the outcomes of the stretch before, which reach
    // the file with them, in one write.
    std::string& records = report.records;
    const std::size_t outcomes = records.size();
    stretch.changed.clear();
    stretch.names.clear();
    stretch.next = 0;
    Converted converted;
    std::size_t i = from;
    for (; i < entries.size() && records.size() - outcomes < INTENTS_BYTES &&
           stretch.changed.size() < STRETCH_NAMES;
         ++i) {
        const std::string_view name = listing.name_at(entries[i]);
        convert_name(name, run.change, converted);
        if (converted.difference == platform::NameDifference::None) continue;
        stretch.changed.push_back(
            {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(stretch.names.size()),
             static_cast<std::uint32_t>(converted.length), converted.difference});
        // With its NUL: the rename takes it as a C string.
        stretch.names.append(converted.name, converted.length + 1);
        if (journaled) {
            record_intent(records, dir.journal_path, first + i, name, converted.view());
        }
    }
    stretch.end = i;
    // Outcomes with no intents after them wait for the next hand-over.
    report.intents_piece = records.size() > outcomes ? write_ahead(run.output.journal, records) : 0;
}

bool rename_in_stretch(const Run& run, const StepEntry& entry, std::string_view name,
                       BatchStretch& stretch, std::size_t place, StepReport where) {
    if (stretch.next < stretch.changed.size() && stretch.changed[stretch.next].place == place) {
        const BatchStretch::Changed& changed = stretch.changed[stretch.next++];
        return rename_converted(run, entry, name,
                                {stretch.names.data() + changed.offset, changed.length},
                                changed.difference, where);
    }
    return rename_converted(run, entry, name, name, platform::NameDifference::None, where);
}

void leave_in_stretch(const StepEntry& entry, BatchStretch& stretch, std::size_t place,
                      StepReport where) {
    if (place >= stretch.end || stretch.next >= stretch.changed.size() ||
        stretch.changed[stretch.next].place != place) {
        return;
    }
    ++stretch.next;
    if (where.batch != nullptr) cancel_intent(entry.dir, where.number, *where.batch);
}

bool rename_back(const Renamer& renamer, RunOutput& output, const platform::Directory& base,
                 const char* from, const char* to, platform::NameDifference difference,
                 RenameDirectory& dir) {
    const StepEntry entry{base, from, platform::EntryKind::Unknown, dir};
    return rename_in_own_part(renamer, output, entry, from, to, difference, nullptr);
}
