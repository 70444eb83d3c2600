#include "dialogs/file_names.h"

#include "dialogs/console.h"
#include "run/named_files.h"
#include "run/run_log.h"
#include "run/run_state.h"

#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

// Only the first character of a confirmation is looked at; the rest of the line is dropped.
constexpr std::size_t ANSWER_CAPACITY = 1;

// Prints a refusal with the empty lines that set every message apart.
static int refuse(const char *message) {
    print("\n");
    print_paragraph(message);
    return NAMES_REJECTED;
}

// Where a name's last part starts: past its last folder separator.
static const char *base_name(const char *name) {
    const char *base = name;
    for (const char *p = name; *p != '\0'; p++) {
#ifdef _WIN32
        bool separator = *p == '\\' || *p == '/' || *p == ':';
#else
        bool separator = *p == '/';
#endif
        if (separator) {
            base = p + 1;
        }
    }
    return base;
}

#ifdef _WIN32
// "Copy as path", and a file dragged onto the console, give the name in double quotes, which
// no Windows name can hold: one pair around the whole name is dropped.
static void drop_quotes(char *name) {
    std::size_t length = std::strlen(name);
    if (length >= 2 && name[0] == '"' && name[length - 1] == '"') {
        std::memmove(name, name + 1, length - 2);
        name[length - 2] = '\0';
    }
}

// Whether name leads to one of the devices Windows keeps in every folder (NUL, CON, COM1, ...),
// whatever its folder, case or extension: reading one gives an empty model, and writing one
// loses the new model.
static bool names_device(const char *name) {
    static const char *const DEVICES[] = {"NUL",  "CON",  "PRN",  "AUX",  "COM1",   "COM2",
                                          "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",
                                          "COM9", "LPT1", "LPT2", "LPT3", "LPT4",   "LPT5",
                                          "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};
    const char *base = base_name(name);
    // The device name is what comes before the first dot, trailing spaces dropped.
    std::size_t length = std::strcspn(base, ".");
    while (length > 0 && base[length - 1] == ' ') {
        length--;
    }
    for (const char *device : DEVICES) {
        if (std::strlen(device) == length && _strnicmp(base, device, length) == 0) {
            return true;
        }
    }
    return false;
}
#endif

// Reads a file name, refusing one that could not be opened as typed: a name longer than the
// buffer, or one holding a NUL, would be cut and might then name, and empty, another file.
static int read_file_name(char *name) {
    std::size_t length = read_name_line(name, NAME_CAPACITY + 1);
    if (length > NAME_CAPACITY) {
        name[0] = '\0';
        print("\n");
        std::printf("That file name is too long, it can have at most %d characters\n",
                    static_cast<int>(NAME_CAPACITY));
        print("\n");
        return NAMES_REJECTED;
    }
    if (std::strlen(name) != length) {
        name[0] = '\0';
        return refuse("That file name holds a NUL character, no file can have that name\n");
    }
#ifdef _WIN32
    drop_quotes(name);
#endif
    return NAMES_ACCEPTED;
}

// Has the name just typed confirmed; only an answer starting with n or N says no.
static int confirm_name(const char *name, const char *before_reaction) {
    char answer[ANSWER_CAPACITY + 1] = "";
    print("\n");
    print("You file name you entered was: ");
    print_name(name);
    print("\n");
    print("\n");
    print_paragraph("Is that correct?  y or n:  \n");
    read_line(answer, sizeof answer);
    print(before_reaction);
    if (answer[0] == 'y' || answer[0] == 'Y') {
        print("\n");
        print("Great!");
        print("\n");
    }
    if (answer[0] == 'n' || answer[0] == 'N') {
        print("\n");
        print("Bummer!");
        print("\n");
        return NAMES_REJECTED;
    }
    return NAMES_ACCEPTED;
}

#ifdef _WIN32
// Where a name leads on Windows: the volume and file index, which every spelling, case and
// link of one file share. False when the name leads to no file.
static bool identify_file(const char *name, BY_HANDLE_FILE_INFORMATION *identity) {
    static wchar_t path[WIDE_PATH_CAPACITY];
    if (!wide_path(name, path)) {
        return false;
    }
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool known = GetFileInformationByHandle(file, identity) != 0;
    CloseHandle(file);
    return known;
}

static bool same_existing_file(const char *first, const char *second) {
    BY_HANDLE_FILE_INFORMATION first_identity;
    BY_HANDLE_FILE_INFORMATION second_identity;
    return identify_file(first, &first_identity) && identify_file(second, &second_identity) &&
           first_identity.dwVolumeSerialNumber == second_identity.dwVolumeSerialNumber &&
           first_identity.nFileIndexHigh == second_identity.nFileIndexHigh &&
           first_identity.nFileIndexLow == second_identity.nFileIndexLow;
}
#else
static bool same_existing_file(const char *first, const char *second) {
    struct stat first_status;
    struct stat second_status;
    return stat(first, &first_status) == 0 && stat(second, &second_status) == 0 &&
           first_status.st_dev == second_status.st_dev &&
           first_status.st_ino == second_status.st_ino;
}
#endif

// True when both names lead to one file, as the same text or through another spelling, a
// symbolic link or a hard link: creating the new model would then empty the original.
// An empty name leads to no file at all.
static bool names_same_file(const char *first, const char *second) {
    if (first[0] == '\0' || second[0] == '\0') {
        return false;
    }
    return std::strcmp(first, second) == 0 || same_existing_file(first, second);
}

// True when name leads to the run log: through a link to it, or as its name in the working
// folder, spelled any way, which holds even before the log exists.
static bool names_run_log(const char *name) {
    if (name[0] == '\0') {
        return false;
    }
    if (same_existing_file(name, RUN_LOG_NAME)) {
        return true;
    }
    const char *base = base_name(name);
#ifdef _WIN32
    bool same_base = _stricmp(base, RUN_LOG_NAME) == 0;
#else
    bool same_base = std::strcmp(base, RUN_LOG_NAME) == 0;
#endif
    if (!same_base) {
        return false;
    }
    static char folder[NAME_CAPACITY + 1];
    auto folder_length = static_cast<std::size_t>(base - name);
    std::memcpy(folder, name, folder_length);
    folder[folder_length] = '\0';
    return folder_length == 0 || same_existing_file(folder, ".");
}

int ask_file_names() {
    run_state.input_name[0] = '\0';
    run_state.output_name[0] = '\0';

    print_paragraph("Input the name of the RWX file you want to change\n");
    print_paragraph("Use the complete file name in the form 'mymodel.rwx'\n");
    print_paragraph("Exact matching of the case is important\n");
    if (read_file_name(run_state.input_name) == NAMES_REJECTED ||
        confirm_name(run_state.input_name, "") == NAMES_REJECTED) {
        return NAMES_REJECTED;
    }

    print("\n");
    print_paragraph("Input the name of the new RWX file you are creating\n");
    print_paragraph("Be sure the rwx file is in the same folder as Quendivar\n");
    print_paragraph("Use the complete file name in the form 'newmodel.rwx'\n");
    print_paragraph("Don't use the same as the original unless you want the original deleted'\n");
    print_paragraph("Exact matching of the case is important\n");
    if (read_file_name(run_state.output_name) == NAMES_REJECTED ||
        confirm_name(run_state.output_name, "\n") == NAMES_REJECTED) {
        return NAMES_REJECTED;
    }

#ifdef _WIN32
    // Judged by the names alone, before the same-file check opens anything.
    if (names_device(run_state.input_name) || names_device(run_state.output_name)) {
        run_state.output_name[0] = '\0';
        return refuse("That name is a Windows device, not a file, so no model can be kept there\n");
    }
#endif
    if (names_same_file(run_state.input_name, run_state.output_name)) {
        run_state.output_name[0] = '\0';
        return refuse("That is the file you are changing, writing it would delete the original\n");
    }
    if (names_run_log(run_state.output_name)) {
        run_state.output_name[0] = '\0';
        return refuse("That is the run log, writing the model there would lose its records\n");
    }
    return NAMES_ACCEPTED;
}
