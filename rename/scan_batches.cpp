#include "rename/scan_batches.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/names.h"
#include "rename/rename_pool.h"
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

// Room for the fold of any listed name, on the stack.
constexpr std::size_t FOLD_ROOM = platform::mapped_room(platform::LONGEST_LISTED_NAME);

// Names with one fold hash alike; the fold is made on the stack.
std::uint64_t folded_hash(std::string_view name) {
    char room[FOLD_ROOM];
    std::string longer;
    char* out = room;
    if (platform::mapped_room(name.size()) > FOLD_ROOM) {
        longer.resize(platform::mapped_room(name.size()));
        out = longer.data();
    }
    const std::size_t length = platform::fold_into(name, out);
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<unsigned char>(out[i])) * 1099511628211ull;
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

struct Batch {
    std::shared_ptr<Place> place;
    std::vector<std::uint32_t> entries;
    ReportPart part = 0;
};

// The intents of a batch's renames reach the journal file ahead of them, a
// stretch of entries at a time: one write for each, before the first rename
// of the stretch begins. A stretch's records fit this many bytes, so that a
// journal near its size limit still holds what was done before it.
constexpr std::size_t INTENTS_BYTES = 1 << 14;

// Writes the intents of the batch's entries from `from` on, as many as fit
// INTENTS_BYTES, numbered `first` plus their place in the batch; the lines
// reported from here on carry the piece they went into. Returns where the
// next stretch begins.
std::size_t write_intents(const Batch& batch, CaseChange change, std::uint64_t first,
                          std::size_t from, PartBuffer& report) {
    Place& place = *batch.place;
    // The lines before carry the piece of their own stretch.
    flush_buffer(report);
    std::string intents;
    ConvertedName converted;
    std::size_t i = from;
    for (; i < batch.entries.size() && intents.size() < INTENTS_BYTES; ++i) {
        const char* name = place.listing.name(place.listing.entries[batch.entries[i]]);
        convert_name(name, change, converted);
        if (std::strcmp(name, converted) != 0) {
            record_rename_intent(intents, place.directory, first + i, name, converted);
        }
    }
    report.intents_piece = write_ahead(intents);
    return i;
}

void run_batch(const Renamer& renamer, const Batch& batch, CaseChange change) {
    Place& place = *batch.place;
    PartBuffer report(batch.part);
    ConvertedName converted;
    const bool journaled = !place.directory.journal_path.empty();
    const std::uint64_t first = journaled ? take_rename_numbers(batch.entries.size()) : NO_INTENT;
    std::size_t intents_end = 0;
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
        const std::uint32_t entry = batch.entries[i];
        const char* name = place.listing.name(place.listing.entries[entry]);
        convert_name(name, change, converted);
        const std::uint64_t number =
            !journaled || std::strcmp(name, converted) == 0 ? NO_INTENT : first + i;
        // Once the run is to wind down, what is not begun is left alone.
        if (rename_pool::stop_requested()) {
            if (number != NO_INTENT && i < intents_end) {
                record_cancel(report.records, place.directory.journal_path, number);
            }
            place.mark_done(entry);
            continue;
        }
        if (journaled && i == intents_end) {
            intents_end = write_intents(batch, change, first, i, report);
        }
        place.wait_for_earlier_variants(entry);
        // The walk hands out only what its listing, or a status call where
        // the listing did not say, showed not to be a directory.
        rename_entry(renamer, place.handle, name, converted, platform::EntryKind::Other,
                     place.directory, report, number, option_keeping_letters(name, change));
        place.mark_done(entry);
    }
    flush_buffer(report);
    finish_part(batch.part);
}

}  // namespace

Place::~Place() {
    const int error = platform::close_directory(handle);
    if (!close_reported) return;
    if (error != 0) part_error(close_part, "Unable to close directory", error);
    finish_part(close_part);
}

void Place::mark_done(std::uint32_t entry) {
    if (!done) return;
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

int open_place(const Renamer& renamer, const platform::Directory& base, const char* name,
               bool named_by_user, Place& place) {
    const auto open = [&] {
        return named_by_user ? renamer.open_named(renamer, base, name, place.handle)
                             : platform::open_directory(base, name, false, place.handle);
    };
    int error = open();
    if (error == EMFILE || error == ENFILE) {
        // The renames in flight hold descriptors of their own.
        rename_pool::finish_all();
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
    if (renamer.previews() || !rename_pool::parallel()) place.lane = platform::RenameLane::Walk;
    return 0;
}

int list_place(Place& place) {
    const int error = platform::read_directory(place.handle, place.listing);
    place.directory.dir_case.listing = &place.listing;
    // Renamed by the walk itself, one at a time in listing order.
    if (place.lane == platform::RenameLane::Walk) return error;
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
        part_ = reserve_part();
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
    if (lane == platform::RenameLane::Walk) return run_batch(run.renamer, ready, run.change);
    const Run* whole = &run;
    rename_pool::submit(
        [whole, ready = std::move(ready)] { run_batch(whole->renamer, ready, whole->change); },
        lane);
}

void Batches::before_own_output() {
    hand_out();
    if (rename_pool::stop_requested()) end_run();
    wait_for_report(MAX_HELD_PARTS);
}

void Batches::release(std::shared_ptr<Place>& place) {
    before_own_output();
    place->close_part = reserve_part();
    place->close_reported = true;
    place.reset();
}
