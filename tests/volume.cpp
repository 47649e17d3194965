#include "volume.h"

#include <unistd.h>

#include <filesystem>

namespace {

constexpr std::uintmax_t IMAGE_SIZE = 128u << 20;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

Volume::Volume(VolumeKind kind) {
    mount_point_ = work_ / "mnt";
    make_dir(mount_point_);
    if (geteuid() != 0) {
        unavailable_ = "mounting needs root";
        return;
    }
    std::string ignored;
    if (kind != VolumeKind::Tmpfs) {
        image_ = work_ / "volume.img";
        write_file(image_, "");
        std::filesystem::resize_file(image_, IMAGE_SIZE);
        const std::vector<std::string> make =
            kind == VolumeKind::Ext4 ? std::vector<std::string>{"mkfs.ext4", "-q", "-F", image_}
            : kind == VolumeKind::Exfat
                ? std::vector<std::string>{"mkfs.exfat", image_}
                : std::vector<std::string>{"mkntfs", "-q", "-F", "-Q", image_};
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
        loop_ = trimmed(loop_);
    }
    if (!mount(kind)) unavailable_ = "the mount command failed or is missing";
}

bool Volume::mount(VolumeKind kind) {
    std::vector<std::string> command;
    switch (kind) {
        case VolumeKind::Ext4: command = {"mount", "-t", "ext4", loop_, mount_point_}; break;
        case VolumeKind::Tmpfs:
            command = {"mount", "-t", "tmpfs", "-o", "size=512m", "tmpfs", mount_point_};
            break;
        case VolumeKind::Exfat: command = {"mount.exfat-fuse", loop_, mount_point_}; break;
        case VolumeKind::Ntfs: command = {"ntfs-3g", loop_, mount_point_}; break;
        case VolumeKind::NtfsIgnoringCase:
            command = {"lowntfs-3g", "-o", "ignore_case", loop_, mount_point_};
            break;
    }
    std::string ignored;
    mounted_ = run_command(command, &ignored) == 0;
    return mounted_;
}

void Volume::unmount() {
    if (mounted_) run_command({"umount", mount_point_});
    mounted_ = false;
}

bool Volume::remount(VolumeKind kind) {
    unmount();
    return mount(kind);
}

Volume::~Volume() {
    unmount();
    if (!loop_.empty()) run_command({"losetup", "-d", loop_});
}
