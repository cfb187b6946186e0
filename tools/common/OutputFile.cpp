#include "tools/common/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// As many links as the kernel follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

#if defined(__linux__)
constexpr long kProcSuperMagic = 0x9FA0;
#endif

std::string Reason(int error) {
    return std::strerror(error);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The links in /proc/PID/fd (behind /dev/stdout and /dev/fd/N) name open
// files, not paths: what they lead to can only be reached through them.
bool InProcFileSystem(const std::string& folder) {
#if defined(__linux__)
    struct statfs info {};
    return statfs(folder.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kProcSuperMagic;
#else
    (void)folder;
    return false;
#endif
}

// The kernel follows a link in a shared folder (sticky and writable by
// all, like /tmp) only when the link belongs to the follower or to the
// folder's owner (fs.protected_symlinks); a link resolved here by hand must
// not lead where an open would refuse to go.
bool MayFollow(const std::string& link, const struct stat& linkInfo) {
    struct stat folder {};
    if (stat(FolderOf(link).c_str(), &folder) != 0) {
        return false;
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || linkInfo.st_uid == geteuid() || linkInfo.st_uid == folder.st_uid;
}

// Where the links of path's last part lead: target is the first thing that
// is not a link (or does not exist), or the first link into /proc (then
// viaProc). The folders on the way are left to the kernel.
bool ResolveLinks(const std::string& path, std::string& target, bool& viaProc, std::string& error) {
    target = path;
    viaProc = false;
    for (int links = 0;; ++links) {
        struct stat info {};
        if (lstat(target.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return true;  // a new file; a missing folder shows when it is created
            }
            error = "cannot write " + path + ": " + Reason(errno);
            return false;
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        if (InProcFileSystem(FolderOf(target))) {
            viaProc = true;
            return true;
        }
        if (links == kMaxLinks) {
            error = "cannot write " + path + ": " + Reason(ELOOP);
            return false;
        }
        if (!MayFollow(target, info)) {
            error = "cannot write " + path + ": the link " + target +
                    " in a shared folder belongs to another user";
            return false;
        }
        std::string content(4096, '\0');
        const ssize_t size = readlink(target.c_str(), content.data(), content.size());
        if (size < 0 || static_cast<std::size_t>(size) >= content.size()) {
            error = "cannot write " + path + ": " + Reason(size < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        content.resize(static_cast<std::size_t>(size));
        target = content.front() == '/' ? content : FolderOf(target) + "/" + content;
    }
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path,
              std::string& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = "cannot write " + path + ": " + Reason(written < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// A new file in the target's own folder, renamed over the target once it is
// complete: a failed write leaves neither a partial file nor a changed old
// one. existing is the file replaced, or null for a new one.
bool ReplaceFile(const std::string& path, const std::string& target, const struct stat* existing,
                 const std::vector<std::uint8_t>& bytes, std::string& error) {
    // mkostemp creates the name with O_EXCL, so nothing planted under it is
    // opened; the process id keeps parallel runs apart.
    std::string temporary = target + "." + std::to_string(getpid()) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create " + path + ": " + Reason(errno);
        return false;
    }
    // mkostemp makes the file private. A replaced file keeps its mode (and
    // its owner, where the process may give it); a new one gets what a
    // plain create of 0644 would.
    if (existing != nullptr) {
        if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
            if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
                // Not permitted: the new file stays ours, as a write by a
                // plain user into its own copy would.
            }
        }
        fchmod(fd, existing->st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0644 & ~mask);
    }
    if (!WriteAll(fd, bytes, path, error)) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    if (close(fd) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
        error = "cannot write " + path + ": " + Reason(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A device, a FIFO or an open file behind /proc: written where it is. The
// open does not wait: a FIFO without a reader fails at once (ENXIO), and a
// terminal does not wait for its carrier.
bool WriteInPlace(const std::string& path, const std::string& target, bool viaProc,
                  const std::vector<std::uint8_t>& bytes, std::string& error) {
    // The real target is opened without following a link that may have
    // taken its place since; behind /proc the link is the way in. There a
    // regular file is appended to, as a write to that open file would be.
    const int flags =
        O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (viaProc ? O_APPEND : O_NOFOLLOW);
    const int fd = open(target.c_str(), flags);
    if (fd < 0) {
        error = "cannot write " + path + ": " +
                (errno == ENXIO ? std::string("no program is reading it") : Reason(errno));
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && !viaProc)) {
        // A regular file came in its place meanwhile: it is replaced instead.
        close(fd);
        return ReplaceFile(path, target, &info, bytes, error);
    }
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        error = "cannot write " + path + ": " + Reason(errno);
        close(fd);
        return false;
    }
    const bool written = WriteAll(fd, bytes, path, error);
    if (close(fd) != 0 && written) {
        error = "cannot write " + path + ": " + Reason(errno);
        return false;
    }
    return written;
}

}  // namespace

bool IsStandardOutput(const std::string& path) {
    if (path == "-") {
        return true;
    }
    struct stat output {};
    struct stat named {};
    return fstat(STDOUT_FILENO, &output) == 0 && stat(path.c_str(), &named) == 0 &&
           output.st_dev == named.st_dev && output.st_ino == named.st_ino;
}

bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error) {
    // Whatever the program printed before comes first, should the bytes go
    // the same way.
    std::fflush(stdout);
    if (path == "-") {
        return WriteAll(STDOUT_FILENO, bytes, "standard output", error);
    }
    std::string target;
    bool viaProc = false;
    if (!ResolveLinks(path, target, viaProc, error)) {
        return false;
    }
    if (viaProc) {
        return WriteInPlace(path, target, true, bytes, error);
    }
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            error = "cannot write " + path + ": " + Reason(errno);
            return false;
        }
        return ReplaceFile(path, target, nullptr, bytes, error);
    }
    if (S_ISREG(info.st_mode)) {
        return ReplaceFile(path, target, &info, bytes, error);
    }
    if (S_ISDIR(info.st_mode)) {
        error = "cannot write " + path + ": " + Reason(EISDIR);
        return false;
    }
    return WriteInPlace(path, target, false, bytes, error);
}
