#include "rename/undo.h"

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/names.h"
#include "platform/process.h"
#include "rename/case_rename.h"
#include "rename/rename_pool.h"
#include "report/journal.h"
#include "report/report.h"

namespace {

struct Record {
    std::string_view directory, from, to;
};

struct Journal {
    std::string text;
    std::vector<Record> records;
};

bool is_bare_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos &&
           name.find(platform::path_separator()) == std::string_view::npos;
}

// Reads and checks a journal; an empty result is fine, a message says what
// is damaged.
std::string read_journal(const std::string& path, Journal& journal) {
    if (const int error = platform::read_whole_file(path, journal.text)) {
        return platform::error_text(error);
    }
    std::vector<std::string_view> fields;
    const std::string_view text = journal.text;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) return "it ends within a field";
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 5 || fields[0] != JOURNAL_MAGIC) return "it is not a journal";
    if (fields[1] != JOURNAL_VERSION) return "its format is unknown";
    std::size_t at = 5 + std::strtoul(std::string(fields[4]).c_str(), nullptr, 10);
    if (at > fields.size()) return "its header is cut short";
    const std::string_view directory_tag(&DIRECTORY_TAG, 1), rename_tag(&RENAME_TAG, 1);
    std::string_view directory;
    while (at < fields.size()) {
        if (fields[at] == directory_tag && fields.size() - at >= 2) {
            directory = fields[at + 1];
            if (!platform::is_absolute_path(directory)) return "a directory is not absolute";
            at += 2;
            continue;
        }
        if (fields[at] != rename_tag || fields.size() - at < 3) return "a record is cut short";
        if (directory.empty()) return "a rename comes before its directory";
        const Record record{directory, fields[at + 1], fields[at + 2]};
        if (!is_bare_name(record.from) || !is_bare_name(record.to) || record.from == record.to ||
            !platform::same_but_ascii_case(record.from, record.to)) {
            return "a record is not a change of letter case";
        }
        journal.records.push_back(record);
        at += 3;
    }
    return {};
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The newest journal not yet undone that records a rename.
std::string newest_journal(Journal& journal) {
    const auto kept = journals_kept();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!ends_with(it->first, JOURNAL_SUFFIX)) continue;
        const std::string path = journal_directory() + platform::path_separator() + it->first;
        Journal candidate;
        if (!read_journal(path, candidate).empty()) return path;  // damaged: said when read again
        if (candidate.records.empty()) continue;
        journal = std::move(candidate);
        return path;
    }
    return {};
}

// Renames back the records of one directory, newest first.
void undo_in(const std::string& directory, const std::vector<const Record*>& records) {
    print({"+ Rename files in directory: '", directory, "' +\n"});
    platform::Directory opened;
    if (const int error = platform::open_directory(platform::working_directory(), directory.c_str(),
                                                   true, opened)) {
        report_error("Unable to open directory", error);
        mark_run_failed();
        return;
    }
    platform::DirCase dir;
    for (const Record* record : records) {
        if (run_stopping()) exit_success();
        const std::string from(record->to), to(record->from);
        PartBuffer report(reserve_part());
        if (!rename_into_report(opened, from.c_str(), to.c_str(), dir, report)) mark_run_failed();
        flush_buffer(report);
        finish_part(report.part);
    }
    if (const int error = platform::close_directory(opened)) {
        report_error("Unable to close directory", error);
    }
    print({"- '", directory, "' is scaned -\n"});
}

}  // namespace

void undo_journal(const std::string& chosen, bool preview) {
    rename_pool::keep_to_one_thread();
    Journal journal;
    std::string path = chosen;
    if (path.empty()) {
        path = newest_journal(journal);
        if (path.empty()) {
            report_line({"vorlane: no journal to undo in '", journal_directory(), "'"});
            leave(1);
        }
    }
    if (journal.records.empty()) {
        if (const std::string damage = read_journal(path, journal); !damage.empty()) {
            report_line({"vorlane: journal '", path, "' is damaged: ", damage});
            leave(1);
        }
    }
    // Newest first; the records of one directory in a row are taken together.
    for (std::size_t end = journal.records.size(); end > 0;) {
        const std::string directory(journal.records[end - 1].directory);
        std::vector<const Record*> group;
        while (end > 0 && journal.records[end - 1].directory == directory) {
            group.push_back(&journal.records[--end]);
        }
        undo_in(directory, group);
    }
    if (!preview && ends_with(path, JOURNAL_SUFFIX)) {
        const std::string undone =
            path.substr(0, path.size() - JOURNAL_SUFFIX.size()) + std::string(UNDONE_SUFFIX);
        if (const int error = platform::rename_file(path, undone)) {
            report_line({"vorlane: journal '", path,
                         "' cannot be marked undone: ", platform::error_text(error)});
            mark_run_failed();
        }
    }
    exit_success();
}
