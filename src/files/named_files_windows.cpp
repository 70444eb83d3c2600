#include "files/named_files.h"

#include "files/system.h"
#include "files/wide_names.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <windows.h>
#include <winioctl.h>

bool wide_name(const char *name, wchar_t *wide) {
    int capacity = static_cast<int>(WIDE_PATH_CAPACITY);
    // MB_ERR_INVALID_CHARS makes bytes that are not UTF-8 fail here instead of becoming
    // replacement characters, so the code page gets its turn. The length -1 converts the
    // terminator too.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, capacity) > 0) {
        return true;
    }
    return MultiByteToWideChar(CP_ACP, 0, name, -1, wide, capacity) > 0;
}

bool wide_path(const char *name, wchar_t *wide) {
    static wchar_t typed[WIDE_PATH_CAPACITY];
    if (!wide_name(name, typed)) {
        return false;
    }
    std::size_t length = std::wcslen(typed);
    // MAX_PATH is 260, so a name of up to 247 characters goes on as typed.
    if (length < MAX_PATH - 12) {
        std::wcscpy(wide, typed);
        return true;
    }
    // Past MAX_PATH, only the \\?\ form of the full path reaches every file, whatever the
    // system's long-path setting; GetFullPathNameW first does what the plain form would.
    constexpr wchar_t LONG_FORM[] = L"\\\\?\\";
    constexpr wchar_t LONG_UNC_FORM[] = L"\\\\?\\UNC";
    static wchar_t full[WIDE_PATH_CAPACITY];
    DWORD full_length = GetFullPathNameW(typed, WIDE_PATH_CAPACITY, full, nullptr);
    // Zero is a failure, and a buffer too small returns the size needed. The 8 places kept free
    // hold the prefix, which adds at most 6 characters.
    if (full_length == 0 || full_length >= WIDE_PATH_CAPACITY - 8) {
        return false;
    }
    if (std::wcsncmp(full, L"\\\\", 2) == 0) {
        std::wcscpy(wide, LONG_UNC_FORM);
        // Skipping one of the two leading backslashes turns \\server\share into
        // \\?\UNC\server\share.
        std::wcscat(wide, full + 1);
    } else {
        std::wcscpy(wide, LONG_FORM);
        std::wcscat(wide, full);
    }
    return true;
}

std::FILE *open_named_file(const char *name, const char *mode) {
    static wchar_t path[WIDE_PATH_CAPACITY];
    wchar_t wide_mode[8];
    if (!wide_path(name, path) || MultiByteToWideChar(CP_ACP, 0, mode, -1, wide_mode,
                                                      sizeof wide_mode / sizeof *wide_mode) == 0) {
        note_cause(CAUSE_UNNAMED);
        return nullptr;
    }
    std::FILE *file = _wfopen(path, wide_mode);
    if (file == nullptr) {
        note_failure_cause();
    }
    return file;
}

void name_in_utf8(const char *name, char *out, std::size_t capacity) {
    static wchar_t wide[WIDE_PATH_CAPACITY];
    out[0] = '\0';
    if (wide_name(name, wide) &&
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(capacity), nullptr,
                            nullptr) == 0) {
        out[0] = '\0';
    }
}

namespace {

// Where a name leads: the volume and file index, which every spelling, case and link of one
// file share. False when the name leads to no file.
bool identify_file(const char *name, BY_HANDLE_FILE_INFORMATION *identity) {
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

} // namespace

bool same_existing_file(const char *first, const char *second) {
    BY_HANDLE_FILE_INFORMATION first_identity;
    BY_HANDLE_FILE_INFORMATION second_identity;
    return identify_file(first, &first_identity) && identify_file(second, &second_identity) &&
           first_identity.dwVolumeSerialNumber == second_identity.dwVolumeSerialNumber &&
           first_identity.nFileIndexHigh == second_identity.nFileIndexHigh &&
           first_identity.nFileIndexLow == second_identity.nFileIndexLow;
}

namespace {

// Links followed from a name before it counts as a loop, as Windows counts.
constexpr int MOST_LINKS = 63;

// The part of a symbolic link's reparse data that names its target, as Windows lays it out.
struct SymbolicLinkData {
    ULONG tag;
    USHORT data_length;
    USHORT reserved;
    USHORT substitute_offset;
    USHORT substitute_length;
    USHORT print_offset;
    USHORT print_length;
    ULONG flags;
    WCHAR names[1];
};

// A target given relative to the link's own folder.
constexpr ULONG RELATIVE_TARGET = 1;

// Reads the target of the symbolic link at path into target, in UTF-8, and whether it is
// relative. False when path is no symbolic link (another kind of reparse point is where it
// stands) or its target cannot be read.
bool read_link(const wchar_t *path, char *target, std::size_t capacity, bool *relative) {
    HANDLE link = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) {
        return false;
    }
    alignas(SymbolicLinkData) static unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD returned = 0;
    bool read = DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, sizeof data,
                                &returned, nullptr) != 0;
    CloseHandle(link);
    const auto *symbolic = reinterpret_cast<const SymbolicLinkData *>(data);
    if (!read || returned < sizeof(SymbolicLinkData) || symbolic->tag != IO_REPARSE_TAG_SYMLINK) {
        return false;
    }
    // The name as shown is the target as made; the name for the system, in the \??\ form,
    // stands in when there is none.
    USHORT offset = symbolic->print_offset;
    USHORT length = symbolic->print_length;
    if (length == 0) {
        offset = symbolic->substitute_offset;
        length = symbolic->substitute_length;
    }
    if (offsetof(SymbolicLinkData, names) + offset + length > returned) {
        return false;
    }
    const wchar_t *name = symbolic->names + offset / sizeof(wchar_t);
    int characters = length / sizeof(wchar_t);
    if (symbolic->print_length == 0 && characters >= 4 && std::wcsncmp(name, L"\\??\\", 4) == 0) {
        name += 4;
        characters -= 4;
    }
    int written = WideCharToMultiByte(CP_UTF8, 0, name, characters, target,
                                      static_cast<int>(capacity) - 1, nullptr, nullptr);
    if (written <= 0) {
        return false;
    }
    target[written] = '\0';
    *relative = (symbolic->flags & RELATIVE_TARGET) != 0;
    return true;
}

} // namespace

bool follow_links(const char *name, char *followed, std::size_t capacity) {
    // Kept in UTF-8 throughout, so that the folder of the name and a link's target join up.
    name_in_utf8(name, followed, capacity);
    if (followed[0] == '\0' && name[0] != '\0') {
        return false;
    }
    static wchar_t path[WIDE_PATH_CAPACITY];
    static char target[FOLLOWED_NAME_CAPACITY];
    for (int links = 0;; links++) {
        if (!wide_path(followed, path)) {
            return false;
        }
        // A name that cannot be looked at, is missing, or is no link leads where it stands.
        DWORD attributes = GetFileAttributesW(path);
        bool relative = false;
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
            !read_link(path, target, sizeof target, &relative)) {
            return true;
        }
        if (links == MOST_LINKS) {
            return false;
        }
        std::size_t folder = relative ? base_name_start(followed, std::strlen(followed)) : 0;
        std::size_t length = std::strlen(target);
        if (folder + length >= capacity) {
            return false;
        }
        std::memcpy(followed + folder, target, length + 1);
    }
}

std::size_t base_name_start(const char *name, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; i++) {
        // The last separator wins: C:\a/b gives 5 and C:b gives 2.
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') {
            start = i + 1;
        }
    }
    return start;
}

bool same_name_in_folder(const char *first, const char *second) {
    return _stricmp(first, second) == 0;
}

bool names_device(const char *name) {
    static const char *const DEVICES[] = {"NUL",  "CON",  "PRN",  "AUX",  "COM1",   "COM2",
                                          "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",
                                          "COM9", "LPT1", "LPT2", "LPT3", "LPT4",   "LPT5",
                                          "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$"};
    const char *base = name + base_name_start(name, std::strlen(name));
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

void take_pasted_name(char *name) {
    std::size_t length = std::strlen(name);
    if (length >= 2 && name[0] == '"' && name[length - 1] == '"') {
        // The ranges overlap, hence memmove. A quoted name of 5 bytes moves 3 and ends at index 3;
        // two quotes alone leave an empty name.
        std::memmove(name, name + 1, length - 2);
        name[length - 2] = '\0';
    }
}
