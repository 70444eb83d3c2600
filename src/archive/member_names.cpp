#include "archive/member_names.h"

#include "common/characters.h"
#include "files/named_files.h"

#include <cstring>

bool has_extension(const char *name, const char *extension) {
    std::size_t length = std::strlen(name);
    std::size_t extension_length = std::strlen(extension);
    // Keeps the unsigned subtraction below from wrapping.
    if (length < extension_length) {
        return false;
    }
    for (std::size_t i = 0; i < extension_length; i++) {
        if (lower_case(name[length - extension_length + i]) != extension[i]) {
            return false;
        }
    }
    return true;
}

bool is_model(const ZipEntry &entry) {
    return has_extension(entry.name, ".rwx");
}

namespace {

// Where the last part of a member's name starts: after its last '/' or backslash (which some
// Windows tools write), on every system alike; a file's name follows the system's own rule.
std::size_t member_base_start(const char *name, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; i++) {
        if (name[i] == '/' || name[i] == '\\') {
            start = i + 1;
        }
    }
    return start;
}

// Where the stem of name[0, length), whose last part starts at start, ends: at the last part's
// extension, or at its end.
std::size_t stem_end(const char *name, std::size_t start, std::size_t length) {
    for (std::size_t i = length; i > start; i--) {
        if (name[i - 1] == '.') {
            return i - 1;
        }
    }
    return length;
}

// The stem of a file's name, as [*start, *end).
void file_stem(const char *name, std::size_t length, std::size_t *start, std::size_t *end) {
    *start = base_name_start(name, length);
    *end = stem_end(name, *start, length);
}

// The stem of a member's name, as [*start, *end).
void member_stem(const ZipEntry &entry, std::size_t *start, std::size_t *end) {
    *start = member_base_start(entry.name, entry.name_length);
    *end = stem_end(entry.name, *start, entry.name_length);
}

// Whether a name is plain ASCII, which every reader takes as it is, whatever the UTF-8 flag.
bool is_ascii(const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

bool named_after(const ZipEntry &entry, const char *archive_name) {
    std::size_t start = 0;
    std::size_t end = 0;
    file_stem(archive_name, std::strlen(archive_name), &start, &end);
    std::size_t model_start = 0;
    std::size_t model_end = 0;
    member_stem(entry, &model_start, &model_end);
    // Equal lengths let one index walk both stems: "models/Chair.rwx" and "chair.zip" both have 5.
    if (model_end - model_start != end - start) {
        return false;
    }
    for (std::size_t i = 0; i < end - start; i++) {
        if (lower_case(entry.name[model_start + i]) != lower_case(archive_name[start + i])) {
            return false;
        }
    }
    return true;
}

bool new_member_name(const char *new_name, const ZipEntry &entry, char *renamed,
                     std::size_t *length) {
    static char utf8[3 * NAME_CAPACITY + 1];
    name_in_utf8(new_name, utf8, sizeof utf8);
    std::size_t new_start = 0;
    std::size_t new_end = 0;
    file_stem(utf8, std::strlen(utf8), &new_start, &new_end);
    std::size_t old_start = 0;
    std::size_t old_end = 0;
    member_stem(entry, &old_start, &old_end);
    std::size_t stem_length = new_end - new_start;
    const char *extension = entry.name_length > 0 ? entry.name + old_end : ".rwx";
    std::size_t extension_length = std::strlen(extension);
    if (old_start + stem_length + extension_length > ZIP_FIELD_CAPACITY) {
        return false;
    }
    std::memcpy(renamed, entry.name, old_start);
    std::memcpy(renamed + old_start, utf8 + new_start, stem_length);
    std::memcpy(renamed + old_start + stem_length, extension, extension_length);
    *length = old_start + stem_length + extension_length;
    renamed[*length] = '\0';
    return true;
}

void give_member_name(const char *name, std::size_t length, ZipEntry *entry) {
    std::memcpy(entry->name, name, length + 1);
    entry->name_length = length;
    if (!is_ascii(entry->name, entry->name_length)) {
        entry->flags |= ZIP_UTF8_NAME;
    }
    name_unicode_paths(entry);
}
