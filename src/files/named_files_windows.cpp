#include "files/named_files.h"

#include "files/system.h"
#include "files/wide_names.h"

#include <cstring>
#include <cwchar>
#include <windows.h>

bool wide_name(const char *name, wchar_t *wide) {
    int capacity = static_cast<int>(WIDE_PATH_CAPACITY);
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
    if (full_length == 0 || full_length >= WIDE_PATH_CAPACITY - 8) {
        return false;
    }
    if (std::wcsncmp(full, L"\\\\", 2) == 0) {
        std::wcscpy(wide, LONG_UNC_FORM);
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

// Where a name leads: the volume and file index, which every spelling, case and link of one
// file share. False when the name leads to no file.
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

bool same_existing_file(const char *first, const char *second) {
    BY_HANDLE_FILE_INFORMATION first_identity;
    BY_HANDLE_FILE_INFORMATION second_identity;
    return identify_file(first, &first_identity) && identify_file(second, &second_identity) &&
           first_identity.dwVolumeSerialNumber == second_identity.dwVolumeSerialNumber &&
           first_identity.nFileIndexHigh == second_identity.nFileIndexHigh &&
           first_identity.nFileIndexLow == second_identity.nFileIndexLow;
}

std::size_t base_name_start(const char *name, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; i++) {
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') {
            start = i + 1;
        }
    }
    return start;
}

const char *base_name(const char *name) {
    return name + base_name_start(name, std::strlen(name));
}

bool same_name_in_folder(const char *first, const char *second) {
    return _stricmp(first, second) == 0;
}

bool names_device(const char *name) {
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

void take_pasted_name(char *name) {
    std::size_t length = std::strlen(name);
    if (length >= 2 && name[0] == '"' && name[length - 1] == '"') {
        std::memmove(name, name + 1, length - 2);
        name[length - 2] = '\0';
    }
}
