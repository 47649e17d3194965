#include "rename/scan_batches.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/names.h"
#include "platform/volume_rules.h"
#include "rename/rename_pool.h"
#include "rename/rename_step.h"
#include "report/journal.h"

// Each batch writes to a part of the report reserved where the walk meets
// it, so the
// report is the one-at-a-time run's, byte for byte. Renames of names that
// differ only in case run in listing order, so which one wins never depends
// on timing. A place stays open while the walk is in it or a batch in it is
// queued or running; the pool keeps that number bounded.
namespace {

// Renames handed out together where renames in one directory overlap; where
// they do not (a local disk), a batch runs to the next subdirectory.
constexpr std::size_t OVERLAPPING_BATCH = 128;
// Report parts held back before the walk waits for renames to catch up.
constexpr std::size_t MAX_HELD_PARTS = 1024;

// Links each entry to the last one before it whose name's fold hashes
// alike, the names that may differ only in case, found through a table of
// the hashes met so far, by open addressing; and marks the entries that
// another follows.
void chain_case_variants(Place& place) {
    const std::size_t count = place.listing.entries.size();
    unsigned slot_bits = 4;
    while ((std::size_t{1} << slot_bits) < count + count / 2) ++slot_bits;
    const std::size_t slots = std::size_t{1} << slot_bits;
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t last = NO_ENTRY;
    };
    std::vector<Slot> table(slots);
    place.before.assign(count, NO_ENTRY);
    place.followed.assign(count, false);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t hash = platform::folded_hash(place.listing.name_at(i));
        // The hash's high bits, stirred (Fibonacci hashing), choose the slot.
        constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;
        for (std::size_t at = (hash * GOLDEN) >> (64 - slot_bits);; at = (at + 1) & (slots - 1)) {
            Slot& slot = table[at];
            if (slot.last == NO_ENTRY) {
                slot = {hash, i};
                break;
            }
            if (slot.hash == hash) {
                place.before[i] = slot.last;
                place.followed[slot.last] = true;
                slot.last = i;
                break;
            }
        }
    }
    place.done = std::make_unique<std::atomic<bool>[]>(count);
}

struct Batch {
    std::shared_ptr<Place> place;
    std::vector<std::uint32_t> entries;
    ReportPart part = 0;
};

// The intents of a batch's renames reach the journal file ahead of them, a
// stretch of entries at a time: one write for each, before the first rename
// of the stretch begins (begin_stretch).
void run_batch(const Run& run, const Batch& batch) {
    Place& place = *batch.place;
    PartBuffer report(run.output.report, batch.part);
    const bool journaled = !place.directory.journal_path.empty();
    const std::uint64_t first =
        journaled ? take_rename_numbers(run.output.journal, batch.entries.size()) : NO_INTENT;
    BatchStretch stretch;
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
        const std::uint32_t entry = batch.entries[i];
        const std::string_view name = place.listing.name_at(entry);
        // The walk hands out only what its listing, or a status call where
        // the listing did not say, showed not to be a directory.
        const StepEntry step{place.handle,
                             name.data(),
                             platform::EntryKind::Other,
                             place.directory,
                             false,
                             nullptr,
                             {},
                             place.shown,
                             true};
        // Once the run is to wind down, what is not begun is left alone.
        const StepReport where{&report, journaled ? first + i : NO_INTENT};
        if (run_stopping(run.output.report)) {
            leave_in_stretch(step, stretch, i, where);
            place.mark_done(entry);
            continue;
        }
        if (i == stretch.end) {
            begin_stretch(run, place.directory, place.listing, batch.entries, first, i, stretch,
                          report);
        }
        place.wait_for_earlier_variants(entry);
        rename_in_stretch(run, step, name, stretch, i, where);
        place.mark_done(entry);
    }
    finish_buffer(report);
}

}  // namespace

Place::~Place() {
    const int error = platform::close_directory(handle);
    if (close_report == nullptr) return;
    if (error != 0) part_error(*close_report, close_part, "Unable to close directory", error);
    finish_part(*close_report, close_part);
}

void Place::mark_done(std::uint32_t entry) {
    // Only an entry another follows is waited for.
    if (!done || !followed[entry]) return;
    {
        std::lock_guard<std::mutex> lock(done_lock);
        done[entry] = true;
    }
    done_changed.notify_all();
}

// An entry waits for every entry before it in its chain, not only the one
// next to it: an entry the walk passes over, or a directory it scans, is
// done whenever the walk is done with it, which can be before the rename
// ahead of it in the chain has run.
void Place::wait_for_earlier_variants(std::uint32_t entry) {
    if (!done || before[entry] == NO_ENTRY) return;
    std::unique_lock<std::mutex> lock(done_lock);
    for (std::uint32_t ahead = before[entry]; ahead != NO_ENTRY; ahead = before[ahead]) {
        done_changed.wait(lock, [&] { return done[ahead].load(); });
    }
}

int open_place(Run& run, const platform::Directory& base, const char* name, bool named_by_user,
               Place& place) {
    const Renamer& renamer = run.renamer;
    const auto open = [&] {
        return named_by_user ? renamer.open_named(renamer, base, name, place.handle)
                             : platform::open_directory(base, name, false, place.handle);
    };
    int error = open();
    if (error == EMFILE || error == ENFILE) {
        // The renames in flight hold descriptors of their own.
        rename_pool::finish_all(run.pool);
        error = open();
    }
    if (error != 0) return error;
    // What is known of the volume is learned once for all its directories.
    std::uint64_t volume = 0;
    platform::VolumeFacts* facts = nullptr;
    if (platform::volume_of(place.handle, volume) == 0) {
        facts = &platform::facts_of_volume(volume);
        place.directory.dir_case.volume = facts;
    }
    if (facts == nullptr || facts->lane == -1) {
        const platform::RenameLane lane = platform::rename_lane(place.handle);
        if (facts != nullptr) {
            facts->case_shared = platform::case_rules_shared(place.handle) ? 1 : 0;
            facts->lane = static_cast<signed char>(lane);
        }
        place.lane = lane;
    } else {
        place.lane = static_cast<platform::RenameLane>(facts->lane.load());
    }
    if (!run.pool_widths.parallel()) place.lane = platform::RenameLane::OneAtATime;
    return 0;
}

int list_place(Place& place) {
    const int error = platform::read_directory(place.handle, place.listing);
    place.directory.dir_case.listing = &place.listing;
    // Renamed by the walk itself, one at a time in listing order.
    if (place.lane == platform::RenameLane::OneAtATime) return error;
    // One batch for the whole directory needs no chains: it renames in
    // listing order by itself, and the walk renames nothing in it. The
    // directory's own entries, "." and "..", are passed over.
    const platform::Listing& listing = place.listing;
    const bool one_batch =
        place.lane != platform::RenameLane::Waiting &&
        std::none_of(listing.entries.begin(), listing.entries.end(),
                     [&](const platform::Listing::Entry& e) {
                         const std::string_view name = listing.name(e);
                         return e.kind != platform::EntryKind::Other && name != "." && name != "..";
                     });
    if (!one_batch) chain_case_variants(place);
    return error;
}

void Batches::add(const std::shared_ptr<Place>& place, std::uint32_t entry) {
    if (entries_.empty()) {
        place_ = place;
        part_ = reserve_part(run.output.report);
    }
    entries_.push_back(entry);
    if (place->lane == platform::RenameLane::Waiting && entries_.size() == OVERLAPPING_BATCH) {
        hand_out();
    }
}

void Batches::hand_out() {
    if (entries_.empty()) return;
    Batch ready{std::move(place_), std::move(entries_), part_};
    place_ = nullptr;
    entries_ = {};
    const platform::RenameLane lane = ready.place->lane;
    if (lane == platform::RenameLane::OneAtATime) return run_batch(run, ready);
    const Run* whole = &run;
    rename_pool::submit(
        run.pool, run.pool_widths, run.output,
        [whole, ready = std::move(ready)] { run_batch(*whole, ready); }, lane);
}

void Batches::before_own_output() {
    hand_out();
    if (run_stopping(run.output.report)) end_run(run.output);
    wait_for_report(run.output.report, MAX_HELD_PARTS);
}

void Batches::release(std::shared_ptr<Place>& place) {
    before_own_output();
    place->close_part = reserve_part(run.output.report);
    place->close_report = &run.output.report;
    place.reset();
}
