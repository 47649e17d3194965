#include "platform/volume_lock.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "platform/names.h"
#include "platform/process.h"
#include "platform/volume_rules.h"

namespace platform {
namespace {

// How often a thread waiting for the run's own holders looks for a signal.
constexpr auto SIGNAL_LOOK = std::chrono::milliseconds(50);

// Whether runs at once take turns on the volume, learned once for it: the
// top directory is opened, and its identity kept, by the first rename on it.
bool takes_turns(const RenamePrimitives& fs, const Directory& base, const std::string& directory,
                 VolumeFacts& volume) {
    if (volume.takes_turns != -1) return volume.takes_turns == 1;
    const std::lock_guard<std::mutex> holding(volume.turns_holding);
    if (volume.takes_turns != -1) return volume.takes_turns == 1;
    Directory top;
    EntryIdentity identity;
    // A top directory that cannot be opened or told leaves no lock to take:
    // the run goes on without, as without a step lock it cannot have.
    if (fs.open_volume_top(base, directory.c_str(), top) == 0 && top.handle != -1) {
        if (fs.identity(top, ".", false, identity) == 0) {
            volume.top = top;
            volume.top_device = identity.device;
            volume.top_inode = identity.inode;
        } else {
            fs.close(top);
        }
    }
    volume.takes_turns = volume.top.handle != -1 ? 1 : 0;
    return volume.takes_turns == 1;
}

// Whether the directory is the volume's top directory, learned once for it.
bool at_top(const RenamePrimitives& fs, const Directory& base, const std::string& directory,
            DirCase& dir, const VolumeFacts& volume) {
    if (dir.at_volume_top == -1) {
        EntryIdentity identity;
        const std::string path = directory.empty() ? "." : directory + ".";
        const bool top = fs.identity(base, path.c_str(), false, identity) == 0 &&
                         identity.device == volume.top_device && identity.inode == volume.top_inode;
        dir.at_volume_top = top ? 1 : 0;
    }
    return dir.at_volume_top == 1;
}

}  // namespace

// The run's threads share one hold of the kernel's lock: the first holder
// takes it, in the mode it needs, and the last one out lets it go. An
// exclusive hold serves every holder; a shared one serves only shared
// holders, and a thread that needs it exclusively waits until the run's own
// holders are out (new shared ones wait behind it), since changing the mode
// of a held lock lets it go first.
VolumeLock::VolumeLock(const RenamePrimitives& fs, const Directory& base, const char* path,
                       EntryKind kind, DirCase& dir)
    : primitives(fs) {
    VolumeFacts& facts = volume_facts(fs, base, path, dir);
    // Known to take no turns, as most volumes: nothing more to learn.
    if (facts.takes_turns == 0) return;
    const std::string directory(split_path(path).directory);
    if (!takes_turns(fs, base, directory, facts)) return;
    bool exclusive = at_top(fs, base, directory, dir, facts);
    if (!exclusive && kind == EntryKind::Unknown) fs.entry_kind(base, path, kind);
    exclusive = exclusive || kind == EntryKind::Directory;

    std::unique_lock<std::mutex> holding(facts.turns_holding);
    if (exclusive) ++facts.exclusive_waiting;
    const auto own_holders_in_the_way = [&] {
        if (facts.held_exclusively) return false;
        return exclusive ? facts.turn_holders > 0 : facts.exclusive_waiting > 0;
    };
    while (own_holders_in_the_way()) {
        if (noted_signal() != 0) {
            refusal = EINTR;
            break;
        }
        facts.turns_changed.wait_for(holding, SIGNAL_LOOK);
    }
    if (refusal == 0 && facts.turn_holders == 0) {
        const int bound = facts.turns_held_elsewhere ? 0 : STEP_LOCK_WAIT_SECONDS;
        const int error = fs.take_volume_lock(facts.top, exclusive, bound);
        if (error == EWOULDBLOCK) {
            waited = bound;
            facts.turns_held_elsewhere = true;
        }
        // Any other failure leaves no lock to take, as above.
        if (error == EWOULDBLOCK || error == EINTR) refusal = error;
        if (error == 0) facts.held_exclusively = exclusive;
    }
    if (exclusive) --facts.exclusive_waiting;
    if (refusal == 0) {
        ++facts.turn_holders;
        volume = &facts;
    }
    // Shared holders waiting behind this one go on once it is settled.
    facts.turns_changed.notify_all();
}

VolumeLock::~VolumeLock() {
    if (volume == nullptr) return;
    const std::lock_guard<std::mutex> holding(volume->turns_holding);
    if (--volume->turn_holders == 0) {
        primitives.let_go_lock(volume->top);
        volume->held_exclusively = false;
        volume->turns_changed.notify_all();
    }
}

RenameOutcome VolumeLock::refused() const {
    RenameOutcome outcome(refusal);
    outcome.lock_not_had = refusal == EWOULDBLOCK;
    outcome.lock_of_volume = true;
    outcome.lock_waited = waited;
    return outcome;
}

bool holds_volume_exclusively(VolumeFacts& volume) {
    const std::lock_guard<std::mutex> holding(volume.turns_holding);
    return volume.turn_holders > 0 && volume.held_exclusively;
}

}  // namespace platform
