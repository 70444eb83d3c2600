#include "files/new_model_platform.h"

#include "files/named_files.h"
#include "files/system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

namespace {

// Links followed from the new model's name before it counts as a loop, as the system counts.
constexpr int MOST_LINKS = 40;

#ifdef O_PATH
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The signals whose default ends the program, which it may catch: each removes the temporary
// file first. Faults (SIGSEGV and the like) are left to the system and to sanitizers.
const int ENDING_SIGNALS[] = {
    SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM,
    SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Read by the signal handlers, which may come at any moment: whether the temporary file is
// there, its folder and its name in that folder. The folder is held by a descriptor
// (AT_FDCWD for the working folder), so that names in it stay short however long the path to
// it is.
volatile std::sig_atomic_t has_temporary;
int folder = -1;
char temporary_base[NAME_MAX + 1];

// The rest of what find_final_path finds, kept for the steps new_model.cpp takes after it on
// the run's one new model, up to remove_temporary.
char final_base[NAME_MAX + 1];
int existing = -1; // the file to replace, open for writing until the temporary is made
struct stat existing_status;
mode_t final_mode;
mode_t temporary_mode;      // the bits finish_writing gives the temporary file
char folder_name[PATH_MAX]; // as the user knows it: see final_folder_name
sigset_t ending_set;

// Removes the temporary file, then ends the program as the signal would have. Every thread a
// signal reaches removes the file before the default is put back: a second signal (Ctrl-C
// twice, or a signal sent to the program and to its process group, as timeout sends it) may
// reach another thread while the first is here, and must not end the program before the file
// is gone.
void remove_on_signal(int signal) {
    if (has_temporary) {
        unlinkat(folder, temporary_base, 0);
    }
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    sigaction(signal, &by_default, nullptr);
    raise(signal);
}

// Catches every ending signal left to its default, once: one that is ignored (under nohup, or
// in a shell's background job) stays ignored. Ignores SIGXFSZ, so that a write past a limit
// on file sizes fails and is reported.
void watch_signals() {
    static bool watched = false;
    if (watched) {
        return;
    }
    watched = true;
    std::signal(SIGXFSZ, SIG_IGN);
    sigemptyset(&ending_set);
    struct sigaction action = {};
    action.sa_handler = remove_on_signal;
    // While the handler runs, other ending signals to its thread wait, and the one it raises
    // again ends the run as it returns.
    sigemptyset(&action.sa_mask);
    for (int signal : ENDING_SIGNALS) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int signal : ENDING_SIGNALS) {
        struct sigaction was;
        if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_DFL) {
            sigaction(signal, &action, nullptr);
            sigaddset(&ending_set, signal);
        }
    }
}

// Copies text[0, length) into out, of capacity bytes, as a string; false when it does not fit.
bool copy_name(const char *text, std::size_t length, char *out, std::size_t capacity) {
    if (length >= capacity) {
        return false;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

// Moves the folder to the one path[0, length) names from it, and its name for reports along:
// a link's target names its folder from the link's own, or from the root.
bool enter_folder(const char *path, std::size_t length) {
    static char part[PATH_MAX];
    if (length == 0) {
        return true;
    }
    if (!copy_name(path, length, part, sizeof part)) {
        return false;
    }
    int entered = openat(folder, part, FOLDER_FLAGS);
    if (entered < 0) {
        note_failure_cause();
        return false;
    }
    if (folder >= 0) {
        close(folder);
    }
    folder = entered;
    // The name for reports is only shown, so a long one may be cut.
    std::size_t named = part[0] == '/' ? 0 : std::strlen(folder_name);
    if (named > 0 && folder_name[named - 1] != '/' && named + 1 < sizeof folder_name) {
        folder_name[named++] = '/';
    }
    std::size_t taken = std::min(length, sizeof folder_name - 1 - named);
    std::memcpy(folder_name + named, part, taken);
    named += taken;
    if (named > 1 && folder_name[named - 1] == '/') {
        named--;
    }
    folder_name[named] = '\0';
    return true;
}

// Sets the folder and final_base to where path[0, length) leads from the folder.
bool follow(const char *path, std::size_t length) {
    std::size_t base = base_name_start(path, length);
    return base < length && copy_name(path + base, length - base, final_base, sizeof final_base) &&
           enter_folder(path, base);
}

// Opens the file of the final name to write over, which also tells whether it can be written
// at all. A folder that refuses it and takes no new file either is told apart for the hint.
int open_existing(NewModelPlace *place) {
    // Not blocking: a FIFO put there meanwhile refuses the open rather than wait for a reader.
    existing = openat(folder, final_base, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (existing < 0) {
        note_failure_cause();
        bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
        return refused && faccessat(folder, ".", W_OK, AT_EACCESS) != 0 ? PLACE_FOLDER_REFUSES
                                                                        : PLACE_UNWRITABLE;
    }
    if (fstat(existing, &existing_status) != 0 || !S_ISREG(existing_status.st_mode)) {
        return PLACE_UNWRITABLE;
    }
    place->replaces_a_file = true;
    final_mode = existing_status.st_mode & 07777;
    return PLACE_OPENED;
}

// Whether this program may override the owners of files as the system's rules for sticky
// folders allow: CAP_FOWNER on Linux, root elsewhere.
bool may_override_owners() {
#ifdef __linux__
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_FOWNER / 32].effective & (1U << (CAP_FOWNER % 32))) != 0;
#else
    return geteuid() == 0;
#endif
}

// Whether the link of status, in the folder, may be followed: in a sticky folder that everyone
// may write in, users plant links for one another, so there the system follows one only when
// it is the user's own or the folder owner's (Linux's protected_symlinks). The program follows
// the new model's links itself, so it keeps that rule whatever the system is set to. A folder
// that cannot be looked at is taken as shared.
bool may_follow(const struct stat &link) {
    struct stat shared;
    if (link.st_uid == geteuid()) {
        return true;
    }
    if (fstatat(folder, ".", &shared, 0) != 0) {
        return false;
    }
    constexpr mode_t OPEN_TO_ALL = S_ISVTX | S_IWOTH;
    return (shared.st_mode & OPEN_TO_ALL) != OPEN_TO_ALL || link.st_uid == shared.st_uid;
}

// Whether the folder lets this user replace the file of status: a sticky folder lets only the
// file's owner, its own owner and a user who may override owners remove or replace a file, so
// the rename at the end would be refused; and writing such a file in place is what
// protected_regular forbids. A folder that cannot be looked at leaves it to the rename.
bool may_replace(const struct stat &file) {
    struct stat holding;
    if (file.st_uid == geteuid() || fstatat(folder, ".", &holding, 0) != 0) {
        return true;
    }
    return (holding.st_mode & S_ISVTX) == 0 || holding.st_uid == geteuid() || may_override_owners();
}

} // namespace

int find_final_path(const char *name, NewModelPlace *place) {
    watch_signals();
    remove_temporary();
    note_cause(CAUSE_UNNAMED);
    existing_status = {};
    folder_name[0] = '\0';
    folder = AT_FDCWD;
    if (!follow(name, std::strlen(name))) {
        return PLACE_UNWRITABLE;
    }
    for (int links = 0;; links++) {
        struct stat status;
        if (fstatat(folder, final_base, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return PLACE_UNWRITABLE;
            }
            // A new file, or the missing target of a link, gets the bits any file this user
            // creates would get.
            mode_t mask = umask(0);
            umask(mask);
            final_mode = 0666 & ~mask;
            return PLACE_OPENED;
        }
        if (S_ISDIR(status.st_mode)) {
            return PLACE_UNWRITABLE;
        }
        if (S_ISREG(status.st_mode) && !may_replace(status)) {
            note_cause(CAUSE_OWNER_ONLY);
            return PLACE_UNWRITABLE;
        }
        if (S_ISREG(status.st_mode)) {
            return open_existing(place);
        }
        if (!S_ISLNK(status.st_mode)) {
            place->written_directly = true;
            return PLACE_OPENED;
        }
        if (!may_follow(status)) {
            note_cause(CAUSE_SHARED_LINK);
            return PLACE_UNWRITABLE;
        }
        char target[PATH_MAX];
        ssize_t length = readlinkat(folder, final_base, target, sizeof target);
        if (links == MOST_LINKS || length <= 0 || length == sizeof target ||
            !follow(target, static_cast<std::size_t>(length))) {
            return PLACE_UNWRITABLE;
        }
    }
}

namespace {

// Creates the temporary file in the folder `in`, named name[0, length) and six characters no
// other file's name has there. The ending signals are held back meanwhile, so that none comes
// between the file appearing and has_temporary saying so. Returns its descriptor, or -1.
int create_unique(int in, char *name, std::size_t length, int access) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long unique = static_cast<unsigned long long>(now.tv_nsec) ^
                                (static_cast<unsigned long long>(getpid()) << 32) ^
                                static_cast<unsigned long long>(now.tv_sec);
    sigset_t was;
    pthread_sigmask(SIG_BLOCK, &ending_set, &was);
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; attempt++) {
        unique = unique * 6364136223846793005ULL + 1442695040888963407ULL;
        for (int i = 0; i < 6; i++) {
            name[length + i] = LETTERS[(unique >> (16 + 6 * i)) % (sizeof LETTERS - 1)];
        }
        name[length + 6] = '\0';
        descriptor = openat(in, name, access | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != EEXIST) {
            break;
        }
    }
    int created = errno;
    if (descriptor >= 0) {
        has_temporary = 1;
    }
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    errno = created;
    return descriptor;
}

// Gives the temporary file the owner and group of the file it replaces, where the system lets
// it, and its extended attributes (Linux; a file system without them is no failure). Returns
// the permission bits it is to have: set-user-ID and set-group-ID only when it has the
// replaced file's owner and group.
mode_t take_what_is_kept(int temporary) {
    struct stat made;
    if (fstat(temporary, &made) != 0) {
        return final_mode & 0777;
    }
    bool same_owners =
        made.st_uid == existing_status.st_uid && made.st_gid == existing_status.st_gid;
    if (!same_owners) {
        same_owners = fchown(temporary, existing_status.st_uid, existing_status.st_gid) == 0;
    }
#ifdef __linux__
    static char names[XATTR_LIST_MAX];
    static char value[XATTR_SIZE_MAX];
    ssize_t listed = flistxattr(existing, names, sizeof names);
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        ssize_t size = fgetxattr(existing, names + at, value, sizeof value);
        if (size >= 0) {
            fsetxattr(temporary, names + at, value, static_cast<std::size_t>(size), 0);
        }
    }
#endif
    return same_owners ? final_mode : final_mode & ~static_cast<mode_t>(S_ISUID | S_ISGID);
}

} // namespace

int open_temporary(std::FILE **stream) {
    *stream = nullptr;
    std::size_t base_length = std::strlen(final_base);
    if (base_length > TEMPORARY_BASE_LENGTH) {
        base_length = TEMPORARY_BASE_LENGTH;
    }
    temporary_base[0] = '.';
    std::memcpy(temporary_base + 1, final_base, base_length);
    temporary_base[base_length + 1] = '.';
    int descriptor = create_unique(folder, temporary_base, base_length + 2, O_WRONLY);
    if (descriptor < 0) {
        note_failure_cause();
        return errno == EACCES || errno == EPERM || errno == EROFS ? PLACE_FOLDER_REFUSES
                                                                   : PLACE_UNWRITABLE;
    }
    temporary_mode = existing >= 0 ? take_what_is_kept(descriptor) : final_mode;
    *stream = fdopen(descriptor, "wb");
    if (*stream == nullptr) {
        note_failure_cause();
        close(descriptor);
        return PLACE_UNWRITABLE;
    }
    close(existing);
    existing = -1;
    return PLACE_OPENED;
}

std::FILE *open_in_place() {
    if (fcntl(existing, F_SETFL, 0) != 0) {
        return nullptr;
    }
    std::FILE *stream = fdopen(existing, "wb");
    if (stream != nullptr) {
        existing = -1;
    }
    return stream;
}

bool finish_writing(std::FILE *stream, const NewModelPlace &place) {
    if (!place.written_directly) {
        return fchmod(fileno(stream), temporary_mode) == 0;
    }
    if (!place.in_place) {
        return true;
    }
    off_t end = ftello(stream);
    return end >= 0 && ftruncate(fileno(stream), end) == 0;
}

int rename_temporary(const NewModelPlace &) {
    if (renameat(folder, temporary_base, folder, final_base) == 0) {
        has_temporary = 0;
        return NEW_MODEL_KEPT;
    }
    note_failure_cause();
    return errno == ENOSPC || errno == EDQUOT || errno == EIO ? NEW_MODEL_FAILED
                                                              : NEW_MODEL_NAME_TAKEN;
}

std::uint64_t room_beside(std::FILE *stream) {
    struct statvfs disk;
    if (fstatvfs(fileno(stream), &disk) != 0) {
        return UINT64_MAX;
    }
    // Blocks kept back for the system are free to root.
    std::uint64_t blocks = geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    return blocks * disk.f_frsize + static_cast<std::uint64_t>(existing_status.st_size);
}

const char *final_folder_name() {
    if (folder_name[0] == '\0' && getcwd(folder_name, sizeof folder_name) == nullptr) {
        std::strcpy(folder_name, ".");
    }
    return folder_name;
}

void remove_temporary() {
    if (has_temporary) {
        unlinkat(folder, temporary_base, 0);
        has_temporary = 0;
    }
    if (existing >= 0) {
        close(existing);
        existing = -1;
    }
    if (folder >= 0) {
        close(folder);
    }
    folder = -1;
}
