#include "rename/listed_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/fs.h"
#include "platform/names.h"
#include "rename/named_rename.h"
#include "rename/rename_step.h"
#include "rename/version_control.h"

namespace {

// The list is read this much at a time, and handled as it comes.
constexpr std::size_t LIST_CHUNK = 1 << 16;
// The longest name a list may hold: a longer one is reported, not held.
constexpr std::size_t LONGEST_LISTED_PATH = 1 << 16;
// Files of one directory renamed together, their intents written ahead
// together, as a scan's batch is.
constexpr std::size_t FILES_TOGETHER = 256;
// How much of a name too long to hold its report shows.
constexpr std::size_t SHOWN_OF_TOO_LONG = 80;

// What separates the parts of a listed path: '/', and on Windows '\' too.
std::string_view separators() { return platform::path_separator() == '\\' ? "/\\" : "/"; }

// The name of version control that a listed path passes through (a
// directory of it) or ends in, or empty: the path's kind is not learned
// for this, so its last part is taken as either.
std::string_view kept_by_version_control(std::string_view directory, std::string_view last) {
    std::string_view kept = version_control_name(last, true);
    if (kept.empty()) kept = version_control_name(last, false);
    while (kept.empty() && !directory.empty()) {
        const std::size_t end = directory.find_first_of(separators());
        kept = version_control_name(directory.substr(0, end), true);
        directory.remove_prefix(end == std::string_view::npos ? directory.size() : end + 1);
    }
    return kept;
}

// A run from a list, between one name and the next: the directories it
// renamed, and the directory part it met last.
struct ListRun {
    Run& run;
    // In the directory of that device and inode, a directory once named
    // `from` (the map's key) was renamed to the value.
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::string>, std::string> renamed{};
    // The directory part met last, as listed and as named now, opened
    // (or the error met opening it), and what is known of it.
    bool directory_met = false;
    std::string listed_directory{}, now_directory{};
    platform::Directory opened{};
    int open_error = 0;
    platform::EntryIdentity identity{};
    RenameDirectory* dir = nullptr;
    // Files of that directory gathered to be renamed together, as a scan's
    // batch is: their names as the listing of a scan holds them, and each as
    // listed.
    platform::Listing files{};
    std::vector<std::string> files_listed{};

    ~ListRun() {
        if (opened.handle != -1) platform::close_directory(opened);
    }
};

// The identity of the directory `path` reaches now (through the renames a
// preview predicted), or an unknown one.
platform::EntryIdentity identity_now(const Run& run, const std::string& path) {
    platform::EntryIdentity identity;
    platform::Directory directory;
    if (run.renamer.open_named(run.renamer, platform::working_directory(),
                               path.empty() ? "." : path.c_str(), directory) != 0) {
        return identity;
    }
    if (platform::directory_identity(directory, "", identity) != 0) identity = {};
    platform::close_directory(directory);
    return identity;
}

// The directory part `listed` as this run has named it: each part that
// names a directory the run renamed earlier in the list, where it was
// renamed, takes its new name.
std::string named_now(const ListRun& list, std::string_view listed) {
    if (list.renamed.empty()) return std::string(listed);
    std::string now;
    std::size_t at = platform::root_length(listed);
    now.append(listed.substr(0, at));
    while (at < listed.size()) {
        std::size_t end = listed.find_first_of(separators(), at);
        if (end == std::string_view::npos) end = listed.size();
        std::string part(listed.substr(at, end - at));
        if (!part.empty() && part != "." && part != "..") {
            const platform::EntryIdentity in = identity_now(list.run, now);
            if (in.known()) {
                const auto found = list.renamed.find({in.device, in.inode, part});
                if (found != list.renamed.end()) part = found->second;
            }
        }
        now.append(part);
        const std::size_t next = listed.find_first_not_of(separators(), end);
        now.append(
            listed.substr(end, (next == std::string_view::npos ? listed.size() : next) - end));
        at = next == std::string_view::npos ? listed.size() : next;
    }
    return now;
}

// The files gathered are renamed, in list order, their intents written
// ahead a stretch at a time, their lines in one part of the report.
void rename_files(ListRun& list) {
    platform::Listing& files = list.files;
    if (files.entries.empty()) return;
    Run& run = list.run;
    RenameDirectory& dir = *list.dir;
    PartBuffer report(run.output.report, reserve_part(run.output.report));
    std::vector<std::uint32_t> order(files.entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const bool journaled = !dir.journal_path.empty();
    const std::uint64_t first =
        journaled ? take_rename_numbers(run.output.journal, order.size()) : NO_INTENT;
    BatchStretch stretch;
    bool stopped = false;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string_view name = files.name_at(i);
        const StepEntry entry{list.opened,
                              name.data(),
                              platform::EntryKind::Other,
                              dir,
                              false,
                              list.files_listed[i].c_str(),
                              list.now_directory};
        const StepReport where{&report, journaled ? first + i : NO_INTENT};
        // Once the run is to wind down, what is not begun is left alone.
        stopped = stopped || run_stopping(run.output.report);
        if (stopped) {
            leave_in_stretch(entry, stretch, i, where);
            continue;
        }
        if (i == stretch.end) begin_stretch(run, dir, files, order, first, i, stretch, report);
        if (!rename_in_stretch(run, entry, name, stretch, i, where)) {
            mark_run_failed(run.output.report);
        }
    }
    finish_buffer(report);
    files.names.clear();
    files.entries.clear();
    list.files_listed.clear();
    if (stopped) end_run(run.output);
}

// Opens the directory part of the name at hand, unless it is the one met
// last and no directory was renamed since.
void meet_directory(ListRun& list, std::string_view listed) {
    if (list.directory_met && listed == list.listed_directory) return;
    rename_files(list);
    if (list.opened.handle != -1) platform::close_directory(list.opened);
    list.directory_met = true;
    list.listed_directory.assign(listed);
    list.now_directory = named_now(list, listed);
    const Renamer& renamer = list.run.renamer;
    list.open_error = renamer.open_named(
        renamer, platform::working_directory(),
        list.now_directory.empty() ? "." : list.now_directory.c_str(), list.opened);
    if (list.open_error != 0) return;
    list.dir = &directory_opened(list.run, list.opened, list.identity);
}

// A name of the list that cannot be renamed: said, and the run ends with
// status 1.
void refuse_name(ListRun& list, std::string_view listed, std::string_view why) {
    rename_files(list);
    report_line(list.run.output.report, {"vorlane: '", listed, "': ", why});
    ++list.run.output.report.failed_renames;
    mark_run_failed(list.run.output.report);
}

// One name of the list, whole.
void take_name(ListRun& list, std::string_view listed) {
    Run& run = list.run;
    if (run_stopping(run.output.report)) {
        rename_files(list);
        end_run(run.output);
    }
    std::string_view path = listed;
    while (path.size() > 1 && separators().find(path.back()) != std::string_view::npos) {
        path.remove_suffix(1);
    }
    const std::size_t cut = path.find_last_of(separators());
    const std::string_view directory = cut == std::string_view::npos ? "" : path.substr(0, cut + 1);
    const std::string last(cut == std::string_view::npos ? path : path.substr(cut + 1));
    // The starting point find lists first, a parent, and the tool's own
    // entries, which a scan passes over too.
    if (last.empty() || last == "." || last == ".." || platform::is_tool_name(last)) return;
    // What version control keeps was found, not meant: find lists
    // ./.git/HEAD as it lists the rest.
    if (run.leaves_version_control) {
        if (const std::string_view kept = kept_by_version_control(directory, last); !kept.empty()) {
            return note_left_alone(run.output.closing, kept);
        }
    }
    meet_directory(list, directory);
    if (list.open_error != 0) {
        return refuse_name(list, listed, platform::error_text(list.open_error));
    }
    platform::EntryKind kind = platform::EntryKind::Unknown;
    if (const int error = platform::entry_kind(list.opened, last.c_str(), kind)) {
        return refuse_name(list, listed, platform::error_text(error));
    }
    // The length rule is the last part's; a list is the user's input, and
    // a name too long in it ends nothing.
    if (last.size() > MAX_NAME_LENGTH) {
        return refuse_name(list, listed, platform::error_text(ENAMETOOLONG));
    }
    const bool is_directory = kind == platform::EntryKind::Directory;
    if (!is_directory) {
        platform::Listing& files = list.files;
        files.entries.push_back(
            {static_cast<std::uint32_t>(files.names.size()), platform::EntryKind::Other});
        files.names.insert(files.names.end(), last.begin(), last.end());
        files.names.push_back('\0');
        list.files_listed.emplace_back(listed);
        if (files.entries.size() == FILES_TOGETHER) rename_files(list);
        return;
    }
    // A directory is renamed alone, after the files before it: the paths
    // after it may lead through it.
    rename_files(list);
    const std::string shown(listed);
    Converted converted;
    const bool renamed = rename_step(run,
                                     {list.opened, last.c_str(), kind, *list.dir, is_directory,
                                      shown.c_str(), list.now_directory},
                                     converted);
    if (!renamed) {
        mark_run_failed(run.output.report);
        return;
    }
    const std::string_view now(converted.name, converted.length);
    if (is_directory && now != last && list.identity.known()) {
        list.renamed[{list.identity.device, list.identity.inode, last}] = std::string(now);
        // Paths met before may lead through it.
        list.directory_met = false;
    }
}

// The names of a list as its bytes come, each handed over whole.
struct NameSplitter {
    char separator;
    std::string pending{};  // a name cut by the end of what was read
    bool too_long = false;

    template <typename Take>
    void add(std::string_view bytes, Take take) {
        while (!bytes.empty()) {
            const std::size_t end = bytes.find(separator);
            const std::string_view piece = bytes.substr(0, end);
            if (too_long) {
                // Nothing more of it is kept.
            } else if (pending.size() + piece.size() > LONGEST_LISTED_PATH) {
                too_long = true;
                pending.append(piece.substr(0, SHOWN_OF_TOO_LONG));
                pending.resize(std::min(pending.size(), SHOWN_OF_TOO_LONG));
            } else {
                pending.append(piece);
            }
            if (end == std::string_view::npos) return;
            finish(take);
            bytes.remove_prefix(end + 1);
        }
    }

    template <typename Take>
    void finish(Take take) {
        // A line's CR, as a list written on Windows ends it.
        if (separator == '\n' && !too_long && !pending.empty() && pending.back() == '\r') {
            pending.pop_back();
        }
        if (!pending.empty()) take(pending, too_long);
        pending.clear();
        too_long = false;
    }
};

}  // namespace

void rename_listed(Run& run, platform::ListInput& input, char separator, const std::string& shown) {
    ListRun list{run};
    NameSplitter names{separator};
    const auto take = [&](std::string_view name, bool too_long) {
        if (too_long) {
            return refuse_name(list, std::string(name) + "...", platform::error_text(ENAMETOOLONG));
        }
        take_name(list, name);
    };
    std::vector<char> chunk(LIST_CHUNK);
    for (;;) {
        std::size_t got = 0;
        if (const int error = platform::read_list(input, chunk.data(), chunk.size(), got)) {
            rename_files(list);
            // A signal ends the run by itself.
            if (run_stopping(run.output.report)) end_run(run.output);
            report_line(run.output.report, {"vorlane: the list '", shown,
                                            "' cannot be read: ", platform::error_text(error)});
            end_run_fatally(run.output);
        }
        if (got == 0) break;
        names.add({chunk.data(), got}, take);
        // Nothing waits on the list's writer: what has come is renamed.
        rename_files(list);
    }
    names.finish(take);
    rename_files(list);
    platform::close_list(input);
}
