// Real volumes for the tests: ext4, btrfs and xfs on loop devices, tmpfs, exFAT through
// FUSE, NTFS through ntfs-3g (tells cases apart) and through lowntfs-3g with
// ignore_case (ignores case and lists every name in lower case), and an SMB
// share: Samba's smbd on 127.0.0.1 only, mounted with smbnetfs, in three
// case settings. A volume is mounted for one test and unmounted (its loop
// device detached, its servers stopped by process id) on every way out.
// Mounting needs root; outside CI a test without it skips and says why,
// under CI=true it fails.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

enum class VolumeKind {
    Ext4,
    Btrfs,
    Xfs,
    Tmpfs,
    Exfat,
    Ntfs,
    NtfsIgnoringCase,
    SmbIgnoringCase,   // case sensitive = no, preserve case = yes
    SmbCaseSensitive,  // case sensitive = yes
    SmbLowerCase,      // preserve case = no, default case = lower
    // The project's own FUSE volume (bench/latency_fs.cpp) with rules no
    // other mount here has: lookups ignore case, a case-only rename keeps
    // the old spelling, the exclusive rename is refused, and every link is
    // answered "read-only file system".
    FuseWithoutLinks,
    // The project's pass-through volume on libfuse 2's high-level API
    // (bench/fuse2_passthrough.cpp) as many FUSE volumes are: lookups ignore
    // case, a case-only rename stores the new spelling, no exclusive rename,
    // every link answered "read-only file system", and the library's own
    // path locks, which a directory renamed while a rename below it waits
    // can hang for good.
    Fuse2IgnoringCase,
};

struct VolumeInfo {
    VolumeKind kind;
    const char* name;
    bool folds_case;     // lookups ignore case
    bool lists_lowered;  // every name is listed (and on SMB stored) in lower case
    // The daemon answers several requests at once on libfuse 2's path locks:
    // a directory renamed by one process while another renames below it can
    // hang it for good (runs of the tool take turns by the volume lock).
    bool locks_paths;
};

inline void PrintTo(const VolumeInfo& volume, std::ostream* out) { *out << volume.name; }

// The name of a test on a volume: the volume's.
inline std::string volume_name(const ::testing::TestParamInfo<VolumeInfo>& info) {
    return info.param.name;
}

inline constexpr VolumeInfo ALL_VOLUMES[] = {
    {VolumeKind::Ext4, "ext4", false, false, false},
    {VolumeKind::Btrfs, "btrfs", false, false, false},
    {VolumeKind::Xfs, "xfs", false, false, false},
    {VolumeKind::Tmpfs, "tmpfs", false, false, false},
    {VolumeKind::Exfat, "exfat", true, false, false},
    {VolumeKind::Ntfs, "ntfs", false, false, false},
    {VolumeKind::NtfsIgnoringCase, "ntfs_ignore_case", true, true, false},
    {VolumeKind::SmbIgnoringCase, "smb_ignore_case", true, false, true},
    {VolumeKind::SmbCaseSensitive, "smb_case_sensitive", false, false, true},
    {VolumeKind::SmbLowerCase, "smb_lower_case", true, true, true},
};

// Starts a program in the background with its output to `log`, `home` as
// its HOME, in a process group of its own; returns its process id, or 0.
pid_t start_background(const std::vector<std::string>& argv, const std::string& log,
                       const std::string& home);
// Stops it: SIGTERM, then SIGKILL after 10 s; `pid` becomes 0.
void stop_background(pid_t& pid);

// The volumes of ALL_VOLUMES of these kinds, in its order.
std::vector<VolumeInfo> volumes_of(std::initializer_list<VolumeKind> kinds);

class Volume {
   public:
    explicit Volume(VolumeKind kind);
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // Empty when mounted; otherwise why not.
    const std::string& unavailable() const { return unavailable_; }
    const std::string& path() const { return path_; }
    // SMB and the project's FUSE volume: the directory served, on the
    // local disk, where fixtures the volume itself cannot make (two
    // spellings of one name) are made, and the spellings stored can be read.
    const std::string& backing() const { return backing_; }
    // The project's FUSE volumes: the daemon's process id, 0 once stopped.
    pid_t daemon() const { return client_; }
    // Stops the daemon now, whatever it is doing: processes waiting on the
    // volume then get an error instead of waiting for good.
    void kill_daemon();
    // NTFS only: mounts the same volume again the other way, so that the
    // spellings stored on disk can be read where the other mount hides them.
    bool remount(VolumeKind kind);
    // The tree below `dir` as stored: NTFS mounted to ignore case lists every
    // name in lower case, so it is mounted the other way to read it, and left
    // so unless `mount_back` says to mount it as it was again.
    std::map<std::string, std::string> stored(const std::string& dir, bool mount_back = false);

   private:
    bool mount(VolumeKind kind);
    void unmount();
    bool start_share(VolumeKind kind);
    bool start_fuse_volume(VolumeKind kind);
    void stop_share();

    TempDir work_;
    VolumeKind kind_;
    std::string image_, loop_, mount_point_, path_, backing_, unavailable_;
    bool mounted_ = false;
    pid_t server_ = 0, client_ = 0;
    int share_lock_ = -1;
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

// A test on the volume of its parameter, mounted for it alone.
class VolumeTest : public ::testing::TestWithParam<VolumeInfo> {
   protected:
    void SetUp() override { REQUIRE_VOLUME(volume_); }
    Volume volume_{GetParam().kind};
};
