// The lock by which runs of the tool on one machine take turns on a FUSE
// volume. A daemon on libfuse 2's high-level API locks paths itself, and a
// directory renamed while a rename below it waits for its path can hang the
// daemon for good: the waiting rename holds one of its two paths, the
// directory's rename marks the directory wanted, and neither ever gets the
// rest. A run keeps its own renames out of that pattern; this lock keeps
// runs at once out of it. Renames of entries hold it shared, renames of
// directories exclusively: no directory of the volume is renamed while
// another run's rename is in flight on it.
//
// It is the kernel's lock on the volume's top directory, which every run
// reaches whatever its state directory, held by one open description per
// run: the run's threads share it. A rename in the top directory holds it
// exclusively, so that it serves there as the directory's step lock too,
// which the same directory could not give beside it.
#pragma once

#include <string>

#include "platform/no_replace_rename.h"

namespace platform {

// Holds the volume lock for one step, where the volume of `path`'s
// directory has one; other volumes take nothing. A wait is bounded by
// STEP_LOCK_WAIT_SECONDS, and once a wait on the volume has lasted that
// long, later ones are asked for once; a held signal ends a wait at once.
// A refused lock (`refusal` EWOULDBLOCK or EINTR) allows no step.
struct VolumeLock {
    const RenamePrimitives& primitives;
    VolumeFacts* volume = nullptr;  // set while held
    int refusal = 0;
    int waited = 0;  // the seconds waited before an EWOULDBLOCK

    VolumeLock(const RenamePrimitives& fs, const Directory& base, const char* path, EntryKind kind,
               DirCase& dir);
    ~VolumeLock();
    RenameOutcome refused() const;
    VolumeLock(const VolumeLock&) = delete;
    VolumeLock& operator=(const VolumeLock&) = delete;
};

// Whether this run holds the volume lock of `volume` exclusively: a step
// lock of the top directory is then had already.
bool holds_volume_exclusively(VolumeFacts& volume);

}  // namespace platform
