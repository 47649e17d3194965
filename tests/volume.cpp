/*
 * Mounts a real volume of one VolumeKind under a temporary work directory for a single test and
 * takes it down again. The constructor takes one of three paths: an SMB share (a loopback-only
 * smbd plus an smbnetfs client mount), one of the project's FUSE daemons over a backing directory,
 * or a sparse image made by a mkfs tool, attached to a loop device and mounted (tmpfs needs no
 * image). Every failure leaves a reason in unavailable_ instead of throwing, so a test can skip or
 * fail with it. Daemons run through start_background and stop through stop_background. The
 * destructor unmounts, then stops the processes, then detaches the loop device.
 */
#include "volume.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

// start_background copies this environment, with HOME swapped out, into every daemon it starts.
extern char** environ;

namespace {

// 128u << 20 is 134217728 bytes. resize_file only sets the size, so the image takes no disk space
// until it is written.
constexpr std::uintmax_t IMAGE_SIZE = 128u << 20;
// xfs wants at least 300 MB (the image is sparse).
constexpr std::uintmax_t XFS_IMAGE_SIZE = 320u << 20;
// Used both as the section name in smb.conf and as the last part of path_ below the smbnetfs
// mount.
constexpr const char* SHARE = "vol";
// Written into Samba's password database and into smbnetfs's auth line, so the client logs in with
// exactly what smbpasswd stored.
constexpr const char* SHARE_PASSWORD = "vorlane-test";
constexpr int SMB_PORT = 445;
// One share at a time on this machine: the port is the server's alone.
constexpr const char* SHARE_LOCK = "/tmp/vorlane-test-smb.lock";
// Bounds every wait_until poll, so a daemon that never comes up costs at most 20 s.
constexpr auto START_TIMEOUT = std::chrono::seconds(20);

// Strips only trailing newlines and spaces, so "/dev/loop3\n" from losetup becomes "/dev/loop3".
// Leading whitespace stays.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool listening(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return open;
}

// Each /proc/mounts line is read as device, mount point and the rest. getline drops the rest so
// the next line starts clean. The point must match exactly.
bool mounted_at(const std::string& point) {
    std::istringstream mounts(read_what_there_is("/proc/mounts"));
    for (std::string device, where, rest;
         mounts >> device >> where && std::getline(mounts, rest);) {
        if (where == point) return true;
    }
    return false;
}

// Polls every 50 ms and returns true at the first success, or false once START_TIMEOUT has passed,
// which is roughly 400 polls.
template <typename Condition>
bool wait_until(Condition ready) {
    const auto give_up = std::chrono::steady_clock::now() + START_TIMEOUT;
    while (std::chrono::steady_clock::now() < give_up) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The server's helpers outlive it, re-parented: found by the directory in
// their command line, stopped by process id.
// From a destructor: a process that ends while it is looked at is passed
// over, and nothing here throws.
void stop_helpers_of(const std::string& directory) noexcept {
    // The error_code overloads keep the walk from throwing. Any error ends the loop instead.
    std::error_code gone;
    for (auto entry = std::filesystem::directory_iterator("/proc", gone);
         !gone && entry != std::filesystem::directory_iterator(); entry.increment(gone)) {
        const std::string name = entry->path().filename().string();
        // Only all-digit names in /proc are processes. Entries such as "self" or "sys" are
        // skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = read_what_there_is(entry->path().string() + "/cmdline");
        // A substring match on the NUL-separated command line: any process with an argument
        // containing the work directory counts, smbd's config path included.
        if (command.find(directory) == std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        // The test process may carry the same path in its own arguments, so it is spared.
        if (pid != getpid()) kill(pid, SIGKILL);
    }
}

// The default branch serves SmbIgnoringCase, which keeps case but does not match on it.
std::string case_settings(VolumeKind kind) {
    switch (kind) {
        case VolumeKind::SmbCaseSensitive: return "case sensitive = yes\npreserve case = yes\n";
        case VolumeKind::SmbLowerCase:
            return "case sensitive = no\npreserve case = no\nshort preserve case = no\n"
                   "default case = lower\n";
        default: return "case sensitive = no\npreserve case = yes\n";
    }
}

bool is_share(VolumeKind kind) {
    return kind == VolumeKind::SmbIgnoringCase || kind == VolumeKind::SmbCaseSensitive ||
           kind == VolumeKind::SmbLowerCase;
}

}  // namespace

// Starts a program in the background with its output to `log`, `home` as
// its HOME; returns its process id, or 0.
pid_t start_background(const std::vector<std::string>& argv, const std::string& log,
                       const std::string& home) {
    // Every entry but HOME= is copied, then one HOME is added, so the child sees exactly one.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).rfind("HOME=", 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("HOME=" + home);
    // These pointers reach into environment's and words' buffers. Both vectors live until this
    // function returns, which is after posix_spawnp has used them.
    std::vector<char*> env_pointers, arg_pointers;
    for (std::string& entry : environment) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    // Copied because argv is const, while spawn wants mutable char* arrays.
    std::vector<std::string> words = argv;
    for (std::string& word : words) arg_pointers.push_back(word.data());
    arg_pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin from /dev/null, so a daemon never reads the test's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Takes effect after stdout is opened, so stderr lands in the same appended log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // A group of its own: a server that signals its whole group reaches
    // only itself and its helpers.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    // Searches PATH for argv[0]. pid is reset on failure because its value is not set then.
    if (posix_spawnp(&pid, arg_pointers[0], &actions, &attributes, arg_pointers.data(),
                     env_pointers.data()) != 0) {
        pid = 0;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A pid of 0 means nothing runs. Otherwise: SIGTERM, then non-blocking waitpid every 20 ms for up
// to 10 s, then SIGKILL and a blocking wait. A waitpid error also ends the loop. pid is 0 on every
// way out.
void stop_background(pid_t& pid) {
    if (pid == 0) return;
    kill(pid, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = 0;
}

Volume::Volume(VolumeKind kind) : kind_(kind) {
    // path_ starts at the mount point. start_share later moves it down to the share's directory.
    mount_point_ = path_ = work_ / "mnt";
    make_dir(mount_point_);
    // No root means nothing below can work, but the mount point still exists for path().
    if (geteuid() != 0) {
        unavailable_ = "mounting needs root";
        return;
    }
    if (is_share(kind)) {
        // start_share usually sets a precise reason itself. The generic one is used only when it
        // left none.
        if (!start_share(kind) && unavailable_.empty()) unavailable_ = "the share did not start";
        return;
    }
    if (kind == VolumeKind::FuseWithoutLinks || kind == VolumeKind::Fuse2IgnoringCase) {
        if (!start_fuse_volume(kind) && unavailable_.empty()) {
            unavailable_ = "the project's FUSE volume did not mount";
        }
        return;
    }
    std::string ignored;
    if (kind != VolumeKind::Tmpfs) {
        image_ = work_ / "volume.img";
        // An empty file stretched by resize_file: sparse, with 320 MiB for xfs and 128 MiB
        // otherwise.
        write_file(image_, "");
        std::filesystem::resize_file(image_, kind == VolumeKind::Xfs ? XFS_IMAGE_SIZE : IMAGE_SIZE);
        std::vector<std::string> make;
        switch (kind) {
            case VolumeKind::Ext4: make = {"mkfs.ext4", "-q", "-F", image_}; break;
            case VolumeKind::Btrfs: make = {"mkfs.btrfs", "-q", "-f", image_}; break;
            case VolumeKind::Xfs: make = {"mkfs.xfs", "-q", "-f", image_}; break;
            case VolumeKind::Exfat: make = {"mkfs.exfat", image_}; break;
            // Ntfs and NtfsIgnoringCase share one image format. They differ only in how they are
            // mounted.
            default: make = {"mkntfs", "-q", "-F", "-Q", image_}; break;
        }
        if (run_command(make, &ignored) != 0) {
            unavailable_ = make[0] + " failed or is missing";
            return;
        }
        // FUSE volumes on a block device unmount synchronously.
        if (run_command({"losetup", "-f", "--show", image_}, &loop_) != 0) {
            loop_.clear();
            unavailable_ = "losetup could not attach the image";
            return;
        }
        // losetup --show prints the device it picked, with a trailing newline.
        loop_ = trimmed(loop_);
    }
    // Tmpfs comes straight here with loop_ empty. Its command needs no device.
    if (!mount(kind)) unavailable_ = "the mount command failed or is missing";
}

bool Volume::start_share(VolumeKind kind) {
    // The exclusive flock blocks until any other test process holding the share releases it.
    // O_CLOEXEC keeps spawned daemons from inheriting the descriptor and holding the lock after
    // close.
    share_lock_ = open(SHARE_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (share_lock_ < 0 || flock(share_lock_, LOCK_EX) != 0) {
        unavailable_ = "cannot take the share lock";
        return false;
    }
    // Checked only while holding the lock, so a listener here is not another test's smbd. smbd
    // could not bind the port.
    if (listening(SMB_PORT)) {
        unavailable_ = "something already listens on 127.0.0.1:445";
        return false;
    }
    const std::string server = work_ / "server";
    backing_ = work_ / "share";
    // Every state, lock and cache directory lives under the work directory, so nothing system-wide
    // is touched and removal is complete.
    for (const char* dir : {"private", "lock", "state", "cache", "pid", "ncalrpc"}) {
        make_dir(server + "/" + dir);
    }
    make_dir(backing_);
    const std::string config = server + "/smb.conf";
    std::ostringstream text;
    text << "[global]\nserver role = standalone server\ninterfaces = lo\n"
         << "bind interfaces only = yes\nsmb ports = " << SMB_PORT << "\ndisable netbios = yes\n"
         << "private dir = " << server << "/private\nlock directory = " << server << "/lock\n"
         << "state directory = " << server << "/state\ncache directory = " << server
         << "/cache\npid directory = " << server << "/pid\nncalrpc dir = " << server
         << "/ncalrpc\nlog file = " << server << "/smbd.log\npassdb backend = tdbsam:" << server
         << "/passdb.tdb\nload printers = no\nprinting = bsd\nprintcap name = /dev/null\n"
         << "disable spoolss = yes\n[" << SHARE << "]\npath = " << backing_
         << "\nread only = no\nstore dos attributes = no\nea support = no\n"
         << case_settings(kind);
    write_file(config, text.str());
    const std::string password_file = server + "/password";
    // smbpasswd -s reads the new password and its confirmation as two lines from stdin.
    write_file(password_file, std::string(SHARE_PASSWORD) + "\n" + SHARE_PASSWORD + "\n");
    if (run_command({"sh", "-c",
                     "smbpasswd -c '" + config + "' -s -a root < '" + password_file + "'"}) != 0) {
        unavailable_ = "smbpasswd failed or samba is missing";
        return false;
    }
    // -F keeps smbd in the foreground, so server_ is smbd itself and stop_background can wait on
    // it.
    server_ = start_background({"smbd", "-F", "--no-process-group", "-s", config},
                               server + "/smbd.out", work_.path());
    if (server_ == 0 || !wait_until([] { return listening(SMB_PORT); })) {
        unavailable_ = "smbd did not start listening";
        return false;
    }
    // smbnetfs is started with this directory as HOME and reads its configuration from .smb below
    // it.
    const std::string home = work_ / "home";
    make_dir(home + "/.smb");
    write_file(home + "/.smb/smb.conf",
               "[global]\nworkgroup = WORKGROUP\ninterfaces = lo\nbind interfaces only = yes\n"
               "disable netbios = yes\nname resolve order = host\n"
               "client min protocol = SMB2_10\n");
    const std::string client_config = home + "/.smb/smbnetfs.conf";
    write_file(client_config, std::string("smb_query_browsers \"false\"\n") +
                                  "use_libsecret \"false\"\nstat_workaround_depth \"0\"\n" +
                                  "stat_workaround_enable_default_entries \"false\"\n" +
                                  "auth \"127.0.0.1\" \"root\" \"" + SHARE_PASSWORD + "\"\n" +
                                  "host \"127.0.0.1\" visible=true\n");
    // The file holds the password, so only its owner may read it.
    chmod(client_config.c_str(), 0600);
    client_ =
        start_background({"smbnetfs", mount_point_, "-f", "-o",
                          "config=" + client_config + ",log_file=" + server + "/smbnetfs.log"},
                         server + "/smbnetfs.out", home);
    if (client_ == 0 || !wait_until([this] { return mounted_at(mount_point_); })) {
        unavailable_ = "smbnetfs did not mount the share";
        return false;
    }
    // Set before the share is checked for, so the destructor still unmounts if that check times
    // out.
    mounted_ = true;
    path_ = mount_point_ + "/127.0.0.1/" + SHARE;
    if (!wait_until([this] { return std::filesystem::exists(path_); })) {
        unavailable_ = "the share did not appear below the mount";
        return false;
    }
    return true;
}

bool Volume::start_fuse_volume(VolumeKind kind) {
    backing_ = work_ / "backing";
    make_dir(backing_);
    std::vector<std::string> command;
    if (kind == VolumeKind::FuseWithoutLinks) {
#ifdef VORLANE_LATENCY_FS_BINARY
        const std::string program = VORLANE_LATENCY_FS_BINARY;
        command = {program, backing_, mount_point_, "0", "noflag", "foldcase", "nolink", "-f"};
#else
        unavailable_ = "the project's FUSE volume was not built (libfuse3-dev is missing)";
        return false;
#endif
    } else {
#ifdef VORLANE_FUSE2_BINARY
        // Slow enough for runs at once to meet in its path locks, as a
        // daemon in a slower language does.
        const std::string program = VORLANE_FUSE2_BINARY;
        command = {program, backing_, mount_point_, "foldcase", "nolink", "notype", "delay=1000"};
        command.push_back("-f");
#else
        unavailable_ = "the project's libfuse 2 volume was not built (libfuse-dev is missing)";
        return false;
#endif
    }
    // client_ holds the FUSE daemon, so kill_daemon and stop_share treat it like the SMB client.
    client_ = start_background(command, work_ / "fuse.log", work_.path());
    if (client_ == 0 || !wait_until([this] { return mounted_at(mount_point_); })) return false;
    mounted_ = true;
    return true;
}

// SIGKILL, then reap at once. client_ becomes 0, so stop_share skips it later. mounted_ stays
// true, so the mount point is still unmounted.
void Volume::kill_daemon() {
    if (client_ == 0) return;
    kill(client_, SIGKILL);
    waitpid(client_, nullptr, 0);
    client_ = 0;
}

// Client before server, then any re-parented helpers. For FUSE volumes server_ is 0, and only the
// daemon is stopped.
void Volume::stop_share() {
    stop_background(client_);
    stop_background(server_);
    stop_helpers_of(work_.path());
    // Closing the descriptor drops the flock, and the next test waiting for the share goes on.
    if (share_lock_ >= 0) close(share_lock_);
    share_lock_ = -1;
}

bool Volume::mount(VolumeKind kind) {
    std::vector<std::string> command;
    switch (kind) {
        case VolumeKind::Ext4: command = {"mount", "-t", "ext4", loop_, mount_point_}; break;
        case VolumeKind::Btrfs: command = {"mount", "-t", "btrfs", loop_, mount_point_}; break;
        case VolumeKind::Xfs: command = {"mount", "-t", "xfs", loop_, mount_point_}; break;
        case VolumeKind::Tmpfs:
            command = {"mount", "-t", "tmpfs", "-o", "size=512m", "tmpfs", mount_point_};
            break;
        case VolumeKind::Exfat: command = {"mount.exfat-fuse", loop_, mount_point_}; break;
        case VolumeKind::Ntfs: command = {"ntfs-3g", loop_, mount_point_}; break;
        case VolumeKind::NtfsIgnoringCase:
            command = {"lowntfs-3g", "-o", "ignore_case", loop_, mount_point_};
            break;
        // SMB and the project's FUSE kinds have no mount command here, so remount to them fails.
        default: return false;
    }
    std::string ignored;
    mounted_ = run_command(command, &ignored) == 0;
    return mounted_;
}

void Volume::unmount() {
    // If the plain unmount fails, a lazy unmount detaches the mount point anyway.
    if (mounted_ && run_command({"umount", mount_point_}) != 0) {
        run_command({"umount", "-l", mount_point_});
    }
    mounted_ = false;
}

std::map<std::string, std::string> Volume::stored(const std::string& dir, bool mount_back) {
    // Only the NTFS mount that ignores case hides stored spellings. Every other kind is read as it
    // is.
    if (kind_ != VolumeKind::NtfsIgnoringCase) return read_tree(dir);
    EXPECT_TRUE(remount(VolumeKind::Ntfs));
    std::map<std::string, std::string> tree = read_tree(dir);
    if (mount_back) {
        EXPECT_TRUE(remount(kind_));
    }
    return tree;
}

bool Volume::remount(VolumeKind kind) {
    unmount();
    return mount(kind);
}

Volume::~Volume() {
    // Unmount while the daemons still run, then stop them, then detach the loop device the mount
    // used.
    unmount();
    stop_share();
    if (!loop_.empty()) run_command({"losetup", "-d", loop_});
}

// Walks ALL_VOLUMES, so the result keeps its order whatever order kinds is given in. A kind absent
// from ALL_VOLUMES, like the FUSE kinds, is never returned.
std::vector<VolumeInfo> volumes_of(std::initializer_list<VolumeKind> kinds) {
    std::vector<VolumeInfo> volumes;
    for (const VolumeInfo& volume : ALL_VOLUMES) {
        if (std::find(kinds.begin(), kinds.end(), volume.kind) != kinds.end()) {
            volumes.push_back(volume);
        }
    }
    return volumes;
}
