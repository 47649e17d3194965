// Real volumes for the tests: ext4 on a loop device, tmpfs, exFAT through
// FUSE, NTFS through ntfs-3g (tells cases apart) and through lowntfs-3g with
// ignore_case (ignores case and lists every name in lower case). A volume is
// mounted for one test and unmounted, its loop device detached, on every way
// out. Mounting needs root; outside CI a test without it skips and says why,
// under CI=true it fails.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

enum class VolumeKind { Ext4, Tmpfs, Exfat, Ntfs, NtfsIgnoringCase };

struct VolumeInfo {
    VolumeKind kind;
    const char* name;
    bool folds_case;     // lookups ignore case
    bool lists_lowered;  // every name is listed in lower case
};

inline void PrintTo(const VolumeInfo& volume, std::ostream* out) { *out << volume.name; }

inline constexpr VolumeInfo ALL_VOLUMES[] = {
    {VolumeKind::Ext4, "ext4", false, false},
    {VolumeKind::Tmpfs, "tmpfs", false, false},
    {VolumeKind::Exfat, "exfat", true, false},
    {VolumeKind::Ntfs, "ntfs", false, false},
    {VolumeKind::NtfsIgnoringCase, "ntfs_ignore_case", true, true},
};

class Volume {
   public:
    explicit Volume(VolumeKind kind);
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // Empty when mounted; otherwise why not.
    const std::string& unavailable() const { return unavailable_; }
    const std::string& path() const { return mount_point_; }
    // NTFS only: mounts the same volume again the other way, so that the
    // spellings stored on disk can be read where the other mount hides them.
    bool remount(VolumeKind kind);

   private:
    bool mount(VolumeKind kind);
    void unmount();

    TempDir work_;
    std::string image_, loop_, mount_point_, unavailable_;
    bool mounted_ = false;
};

// Skips (or, under CI, fails) the current test when the volume is not there.
#define REQUIRE_VOLUME(volume)                                                       \
    do {                                                                             \
        if (!(volume).unavailable().empty()) {                                       \
            if (running_in_ci())                                                     \
                FAIL() << "volume unavailable under CI: " << (volume).unavailable(); \
            GTEST_SKIP() << "volume unavailable: " << (volume).unavailable();        \
        }                                                                            \
    } while (false)
