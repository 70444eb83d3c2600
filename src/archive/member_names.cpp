#include "archive/member_names.h"

#include "files/named_files.h"
#include "rewrite/characters.h"
#include "run/run_state.h"

#include <cstring>

bool has_extension(const char *name, const char *extension) {
    std::size_t length = std::strlen(name);
    std::size_t extension_length = std::strlen(extension);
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

// The stem of name[0, length): its last part without the extension, as [*start, *end).
static void stem_of(const char *name, std::size_t length, std::size_t *start, std::size_t *end) {
    *start = base_name_start(name, length);
    *end = length;
    for (std::size_t i = length; i > *start; i--) {
        if (name[i - 1] == '.') {
            *end = i - 1;
            break;
        }
    }
}

bool named_after(const ZipEntry &entry, const char *archive_name) {
    std::size_t start = 0;
    std::size_t end = 0;
    stem_of(archive_name, std::strlen(archive_name), &start, &end);
    std::size_t model_start = 0;
    std::size_t model_end = 0;
    stem_of(entry.name, entry.name_length, &model_start, &model_end);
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

static bool is_ascii(const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

void name_after(const char *new_name, ZipEntry *entry) {
    static char utf8[3 * NAME_CAPACITY + 1];
    name_in_utf8(new_name, utf8, sizeof utf8);
    std::size_t stem_start = 0;
    std::size_t stem_end = 0;
    stem_of(utf8, std::strlen(utf8), &stem_start, &stem_end);
    std::size_t old_start = 0;
    std::size_t old_end = 0;
    stem_of(entry->name, entry->name_length, &old_start, &old_end);
    static char renamed[ZIP_FIELD_CAPACITY + 1];
    std::size_t stem_length = stem_end - stem_start;
    const char *extension = entry->name_length > 0 ? entry->name + old_end : ".rwx";
    std::size_t extension_length = std::strlen(extension);
    if (old_start + stem_length + extension_length > ZIP_FIELD_CAPACITY) {
        return;
    }
    std::memcpy(renamed, entry->name, old_start);
    std::memcpy(renamed + old_start, utf8 + stem_start, stem_length);
    std::memcpy(renamed + old_start + stem_length, extension, extension_length);
    entry->name_length = old_start + stem_length + extension_length;
    std::memcpy(entry->name, renamed, entry->name_length);
    entry->name[entry->name_length] = '\0';
    if (!is_ascii(entry->name, entry->name_length)) {
        entry->flags |= ZIP_UTF8_NAME;
    }
}
