// The bookkeeping that lets a scan's renames run on the pool while the walk
// reads on, and still leaves everything as one rename at a time would: the
// directories in hand and how long each stays open, the batches of files
// handed out, and the order in which renames of names that differ only in
// case must run. The walk (dir_scan.cpp) decides what is renamed and where
// each line of the report goes; this only carries it out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "rename/run.h"
#include "report/report.h"

// No entry of a directory's listing.
inline constexpr std::uint32_t NO_ENTRY = UINT32_MAX;

// A directory whose entries are being handled, shared by the walk and the
// renames in flight in it. Whichever lets go last closes it and reports a
// failure to close where the one-at-a-time run would.
struct Place {
    platform::Directory handle;
    platform::Listing listing;
    RenameDirectory directory;
    // The path the directory has now, absolute.
    std::string path;
    // Its path from where the run started, as the run has named it, with
    // a '/' after it; empty for the working directory.
    std::string shown;
    // How renames in it are made: one at a time by the walk, or by which
    // lane of the pool.
    platform::RenameLane lane = platform::RenameLane::OneAtATime;

    // Entries whose names may differ only in case form a chain in listing
    // order: each entry's rename waits until every entry before it in its
    // chain is done. The walk marks every entry done that it passes over or
    // scans, and the batches every one they rename or leave: an entry never
    // marked would hold up the rest of its chain for good.
    std::vector<std::uint32_t> before;
    // Whether another entry follows this one in its chain: only such an
    // entry is waited for.
    std::vector<bool> followed;
    std::unique_ptr<std::atomic<bool>[]> done;
    std::mutex done_lock;
    std::condition_variable done_changed;

    // Where its failure to close is reported, once the walk is done with it.
    Report* close_report = nullptr;
    ReportPart close_part = 0;

    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();

    // Entry `entry` of the listing is renamed, or passed over.
    void mark_done(std::uint32_t entry);
    // Waits until every entry before this one in its chain of case
    // variants is done.
    void wait_for_earlier_variants(std::uint32_t entry);
    // Whether an entry before this one in the listing may differ from it
    // only in case (chains are kept where renames in the place may run in
    // more than one batch).
    bool follows_a_variant(std::uint32_t entry) const {
        return done && before[entry] != UINT32_MAX;
    }
};

// Opens `name`, relative to `base`, as a place, with what is known of its
// volume: a directory the user named, through the renamer (a preview
// follows it through the renames it predicted), or one a scan found, never
// through a link. Where descriptors have run out, the pool first finishes
// what it holds open, and the open is tried once more.
int open_place(Run& run, const platform::Directory& base, const char* name, bool named_by_user,
               Place& place);

// Reads the place's entries; sets up the order that renames in it keep when
// they may run in more than one batch.
int list_place(Place& place);

// Files of one directory, gathered by the walk in listing order and handed
// to the pool together.
struct Batches {
    explicit Batches(Run& whole) : run(whole) {}
    // The run the renames are made for; it outlives every batch.
    Run& run;

    // Adds a file to the batch being gathered.
    void add(const std::shared_ptr<Place>& place, std::uint32_t entry);
    // Hands what is gathered to the pool.
    void hand_out();
    // Before the walk writes or waits: what is gathered goes out, the run
    // leaves here if it is to wind down, and the report held back until
    // the parts before it are written stays bounded.
    void before_own_output();
    // The walk is done with the place: it closes once the renames in it are.
    void release(std::shared_ptr<Place>& place);

   private:
    std::shared_ptr<Place> place_;
    std::vector<std::uint32_t> entries_;
    ReportPart part_ = 0;
};
