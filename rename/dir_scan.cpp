#include "rename/dir_scan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "rename/rename_pool.h"
#include "report/report.h"

// The scan reads directories in the order the one-at-a-time walk would and
// writes its own lines at their turn, on this thread. Renames go to the pool
// in batches of consecutive files; each batch writes to a part of the report
// reserved at its turn, so the report is the one-at-a-time run's, byte for
// byte. Every check that can end the run (a name too long, a directory that
// cannot be opened, a path too long) is made here, in walk order, before any
// rename that comes after it is handed out. Renames of names that differ only
// in case run in listing order, so which one wins never depends on timing.
namespace {

// The tool's own executable, which a scan leaves alone.
constexpr std::string_view SELF_NAME = "vorlane.exe";

// Renames handed out together where renames in one directory overlap; where
// they do not (a local disk), a batch runs to the next subdirectory.
constexpr std::size_t OVERLAPPING_BATCH = 128;
// Report parts held back before the walk waits for renames to catch up.
constexpr std::size_t MAX_HELD_PARTS = 1024;

constexpr std::uint32_t NO_ENTRY = UINT32_MAX;

struct Scan {
    ScanMode scan_mode;
    CaseMode case_mode;
    NameMask mask;
};

// A directory whose entries are being handled, shared by the walk and the
// renames in flight in it. Whichever lets go last closes it and reports a
// failure to close at the close's turn.
struct Place {
    platform::Directory handle;
    platform::Listing listing;
    platform::DirCase dir_case;
    std::size_t path_length = 0;
    bool batches_overlap = false;

    // Renames whose names differ only in case wait for the one before.
    std::vector<std::uint32_t> before;
    std::unique_ptr<std::atomic<bool>[]> done;
    std::mutex done_lock;
    std::condition_variable done_changed;

    bool close_reported = false;
    ReportPart close_part = 0;

    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
        const int error = platform::close_directory(handle);
        if (!close_reported) return;
        if (error != 0) part_error(close_part, "Unable to close directory", error);
        finish_part(close_part);
    }

    void mark_done(std::uint32_t entry) {
        if (!done) return;
        {
            std::lock_guard<std::mutex> lock(done_lock);
            done[entry] = true;
        }
        done_changed.notify_all();
    }

    void wait_for_turn(std::uint32_t entry) {
        if (!done || before[entry] == NO_ENTRY) return;
        std::unique_lock<std::mutex> lock(done_lock);
        done_changed.wait(lock, [&] { return done[before[entry]].load(); });
    }
};

std::uint64_t folded_hash(const char* name) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (; *name != '\0'; ++name) {
        const char c = *name >= 'A' && *name <= 'Z' ? static_cast<char>(*name + 32) : *name;
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// Links each entry to the one before it whose name may differ only in case.
void chain_case_variants(Place& place) {
    const std::size_t count = place.listing.entries.size();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        keys[i] = {folded_hash(place.listing.name(place.listing.entries[i])), i};
    }
    std::sort(keys.begin(), keys.end());
    place.before.assign(count, NO_ENTRY);
    for (std::size_t i = 1; i < count; ++i) {
        if (keys[i].first == keys[i - 1].first) place.before[keys[i].second] = keys[i - 1].second;
    }
    place.done = std::make_unique<std::atomic<bool>[]>(count);
}

// Files of one directory to rename, in listing order, and their part.
struct Batch {
    std::shared_ptr<Place> place;
    std::vector<std::uint32_t> entries;
    ReportPart part = 0;
};

void run_batch(const Batch& batch, CaseMode mode) {
    Place& place = *batch.place;
    PartBuffer report(batch.part);
    char converted[MAX_NAME_LENGTH + 1];
    for (std::uint32_t entry : batch.entries) {
        // Once a signal came, what is not begun is left alone.
        if (rename_pool::stop_requested()) {
            place.mark_done(entry);
            continue;
        }
        place.wait_for_turn(entry);
        const char* name = place.listing.name(place.listing.entries[entry]);
        const std::size_t length = std::strlen(name);
        convert_case({name, length}, mode, converted);
        converted[length] = '\0';
        rename_into_report(place.handle, name, converted, place.dir_case, report);
        place.mark_done(entry);
        // One at a time, a signal held during this rename acts now; on a pool
        // the signals stay held for the run.
        if (!rename_pool::parallel()) let_held_signals_act(report);
    }
    flush_buffer(report);
    finish_part(batch.part);
}

struct Walk {
    const Scan& how;
    Batch batch;

    // Hands the batch being gathered to the pool.
    void hand_out() {
        if (batch.entries.empty()) return;
        Batch ready = std::move(batch);
        batch = Batch{};
        const CaseMode mode = how.case_mode;
        rename_pool::submit([ready = std::move(ready), mode] { run_batch(ready, mode); });
    }

    // Before this thread writes or waits: what is gathered goes out, a signal
    // held meanwhile acts once the renames in flight are done, and the held
    // report stays bounded.
    void before_own_output() {
        hand_out();
        if (rename_pool::stop_requested()) exit_success();
        wait_for_report(MAX_HELD_PARTS);
    }

    void add(const std::shared_ptr<Place>& place, std::uint32_t entry) {
        if (batch.entries.empty()) {
            batch.place = place;
            batch.part = reserve_part();
        }
        batch.entries.push_back(entry);
        if (place->batches_overlap && batch.entries.size() == OVERLAPPING_BATCH) hand_out();
    }

    void scan(char* directory, const std::shared_ptr<Place>& parent, std::uint32_t entry);
    void handle_entries(const std::shared_ptr<Place>& place);
};

[[noreturn]] void fatal(const char* label, int error) {
    report_error(label, error);
    exit_fatal();
}

// Step 6 of a scan: every entry of the directory, in listing order.
void Walk::handle_entries(const std::shared_ptr<Place>& place) {
    platform::Listing& listing = place->listing;
    for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
        char* name = listing.name(listing.entries[i]);
        // The entry's status: from the listing where it says, by a call only
        // where it does not. A link is never followed.
        platform::EntryKind kind = listing.entries[i].kind;
        if (kind == platform::EntryKind::Unknown) {
            if (int error = platform::entry_kind(place->handle, name, kind)) {
                before_own_output();
                report_error("stat", error);
                place->mark_done(i);
                continue;
            }
        }
        const std::string_view bare(name);
        const bool passed_over =
            // the directory itself and its parent
            bare == "." || bare == ".." ||
            // probes and temporary names of this tool, this run's or another's
            platform::is_tool_name(bare) ||
            (kind == platform::EntryKind::Directory
                 ? how.scan_mode == ScanMode::FilesOnly
                 : bare == SELF_NAME || !passes_mask(bare, how.mask));
        if (passed_over) {
            place->mark_done(i);
            continue;
        }
        // Subdirectories: entered in the recursive modes only.
        if (kind == platform::EntryKind::Directory) {
            before_own_output();
            scan(name, place, i);
            if (how.scan_mode != ScanMode::RecursiveAll) place->mark_done(i);
            continue;
        }
        // Everything else is a file candidate.
        if (bare.size() > MAX_NAME_LENGTH) {
            before_own_output();
            check_name_length(name);
        }
        add(place, i);
    }
    hand_out();
}

// One scan. `parent` is null for a directory named on the command line.
void Walk::scan(char* directory, const std::shared_ptr<Place>& parent, std::uint32_t entry) {
    // 1. Opening line.
    print({"+ Rename files in directory: '", directory, "' +\n"});

    // 2. Open it. A directory the scan found itself is opened only if it still is one,
    // not a link put in its place.
    auto place = std::make_shared<Place>();
    const platform::Directory base = parent ? parent->handle : platform::working_directory();
    if (int error = platform::open_directory(base, directory, !parent, place->handle)) {
        fatal("Unable to open directory", error);
    }

    // 3. In RecursiveAll, rename the directory itself, in the directory it
    // lies in. From here on the name is the converted one; the parent's
    // listing keeps the old one for the rename in flight.
    char converted[MAX_NAME_LENGTH + 1];
    std::string_view now_named = directory;
    if (how.scan_mode == ScanMode::RecursiveAll) {
        if (!parent) {
            platform::DirCase unknown;
            rename_to_case(base, directory, how.case_mode, unknown);
        } else {
            check_name_length(directory);
            add(parent, entry);
            hand_out();
            convert_case(now_named, how.case_mode, converted);
            now_named = {converted, now_named.size()};
        }
    }

    // 4. The working directory of a one-at-a-time scan would be the parent:
    // its path must fit CWD_BUFFER_SIZE. Names change only in case, so the
    // lengths of paths below it follow from it.
    if (!parent) {
        char saved_path[CWD_BUFFER_SIZE];
        if (int error = platform::check_working_directory(saved_path, sizeof saved_path)) {
            fatal("getcwd", error);
        }
        if (platform::path_length(place->handle, place->path_length) != 0) {
            place->path_length = std::strlen(saved_path) + 1 + std::strlen(directory);
        }
    } else {
        if (parent->path_length + 1 > CWD_BUFFER_SIZE) fatal("getcwd", ERANGE);
        place->path_length =
            parent->path_length + (parent->path_length > 1 ? 1 : 0) + std::strlen(directory);
    }

    // 5. Names in it must be reachable: a directory that can be read but not
    // searched is reported as one that cannot be entered.
    if (int error = platform::check_searchable(place->handle)) {
        report_error("chdir", error);
        return;
    }

    // 6. The entries are read in full first: renames may reorder the
    // enumeration, and no entry must be handled twice.
    if (int error = platform::read_directory(place->handle, place->listing)) {
        report_error("Unable to read directory", error);
        // Out of memory, the run cannot go on sensibly.
        if (error == ENOMEM) exit_fatal();
    }
    place->dir_case.listing = &place->listing;
    if (rename_pool::parallel()) {
        place->batches_overlap = platform::renames_overlap_in_one_directory(place->handle);
        // One batch for the whole directory needs no chains: it renames in
        // listing order by itself.
        const bool one_batch =
            !place->batches_overlap &&
            std::none_of(place->listing.entries.begin(), place->listing.entries.end(),
                         [](const platform::Listing::Entry& e) {
                             return e.kind != platform::EntryKind::Other;
                         });
        if (!one_batch) chain_case_variants(*place);
    }
    handle_entries(place);

    // 7. Nothing to return to: the walk works by handles, not by changing
    // the working directory.

    // 8. Release the directory once its renames are done.
    before_own_output();
    place->close_part = reserve_part();
    place->close_reported = true;
    place.reset();

    // 9. Closing line, with the name as it now is.
    print({"- '", now_named, "' is scaned -\n"});
}

}  // namespace

std::string_view name_suffix(std::string_view name) {
    const std::size_t dot = name.find('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool passes_mask(std::string_view name, NameMask mask) {
    if (!mask) return true;
    const std::string_view suffix = name_suffix(name);
    return mask->size() == suffix.size() + 1 && mask->front() == '*' && mask->substr(1) == suffix;
}

void scan_directory(char* directory, ScanMode scan_mode, CaseMode case_mode, NameMask mask) {
    rename_pool::start();
    const Scan how{scan_mode, case_mode, mask};
    Walk walk{how, {}};
    walk.scan(directory, nullptr, NO_ENTRY);
}
