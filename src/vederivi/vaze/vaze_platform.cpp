// The Linux platform of the Fibre Channel link, and the seam that replaces it in tests.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "vaze/vaze_link.hpp"

namespace {

// Hands the link's requests to the Linux system calls and lets another implementation take their
// place at run time. vaze_platform() returns the installed object or, when none is installed, the
// one static Linux object. That object keeps no state between calls, so threads can share it
// without a lock. Its device calls return -1 and leave errno to the caller, while list_dir returns
// the errno of the failed open itself.
class LinuxPlatform final : public VazePlatform {
  public:
    int list_dir(const char* path, std::vector<VazeDirEntry>* entries, int* read_errno) override {
        *read_errno = 0;
        DIR* dir = opendir(path);
        if (dir == nullptr) return errno;
        for (;;) {
            // readdir returns null both at the end and on an error; only an errno cleared
            // beforehand tells the two apart.
            errno = 0;
            const dirent* e = readdir(dir);
            if (e == nullptr) {
                *read_errno = errno;
                break;
            }
            bool chr = e->d_type == DT_CHR;
            // Some file systems leave the type unknown, so the entry is looked up with stat, which
            // follows symbolic links.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                const std::string full = std::string(path) + "/" + e->d_name;
                chr = stat(full.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
            }
            // Copying the name or growing the vector can throw; caught here, the directory still
            // gets closed and earlier entries stay.
            try {
                entries->push_back({e->d_name, chr});
            } catch (const std::bad_alloc&) {
                *read_errno = ENOMEM;
                break;
            }
        }
        closedir(dir);
        return 0;
    }
    int read_small_file(const char* path, char* buffer, std::size_t size) override {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || size == 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        const ssize_t n = ::read(fd, buffer, size - 1);
        ::close(fd);
        if (n < 0) return -1;
        buffer[n] = '\0';
        return static_cast<int>(n);
    }
    int open_device(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int close_device(int fd) override { return ::close(fd); }
    int get_version(int fd, int* version) override { return ::ioctl(fd, SG_GET_VERSION_NUM, version); }
    int set_reserved_size(int fd, int size) override { return ::ioctl(fd, SG_SET_RESERVED_SIZE, &size); }
    int get_reserved_size(int fd, int* size) override { return ::ioctl(fd, SG_GET_RESERVED_SIZE, size); }
    int sg_io(int fd, sg_io_hdr_t* hdr) override { return ::ioctl(fd, SG_IO, hdr); }
    int set_lock(int fd, struct flock* lock) override { return ::fcntl(fd, F_SETLK, lock); }
};

LinuxPlatform g_linux;
std::atomic<VazePlatform*> g_platform{nullptr};

}  // namespace

VazePlatform* vaze_set_platform(VazePlatform* platform) {
    // Null means the Linux platform was in use, so passing the result back restores the earlier
    // state.
    VazePlatform* previous = g_platform.exchange(platform);
    return previous != nullptr ? previous : nullptr;
}

VazePlatform& vaze_platform() {
    VazePlatform* p = g_platform.load();
    return p != nullptr ? *p : g_linux;
}
