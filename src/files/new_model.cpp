#include "files/new_model.h"

#include "files/named_files.h"
#include "files/new_model_platform.h"
#include "files/system.h"

namespace {

// The one new model of a run, from open_new_model until it is kept or discarded: a failure
// anywhere in the run discards it, with no handle of it at hand.
std::FILE *unfinished;
NewModelPlace place;
std::uint64_t room_at_open; // see room_beside
std::uint64_t written;      // by the stream, once it is closed

} // namespace

bool new_model_replaces_a_file() {
    return place.replaces_a_file;
}

std::FILE *open_new_model(const char *name, const char **refusing_folder) {
    place = {};
    *refusing_folder = nullptr;
    int opened = find_final_path(name, &place);
    if (opened == PLACE_OPENED && place.written_directly) {
        unfinished = open_named_file(name, "wb");
        return unfinished;
    }
    if (opened == PLACE_OPENED) {
        opened = open_temporary(&unfinished);
    }
    if (opened == PLACE_OPENED) {
        room_at_open = room_beside(unfinished);
    }
    // A folder that takes no new file still lets a file in it be written over: writing it in
    // place is the only way left to write that file.
    if (opened == PLACE_FOLDER_REFUSES && place.replaces_a_file) {
        place = {true, true, false};
        unfinished = open_in_place();
        opened = unfinished != nullptr ? PLACE_OPENED : PLACE_UNWRITABLE;
    }
    if (opened != PLACE_OPENED) {
        if (opened == PLACE_FOLDER_REFUSES) {
            *refusing_folder = final_folder_name();
        }
        remove_temporary();
        unfinished = nullptr;
    }
    return unfinished;
}

bool new_model_fits_alone(std::uint64_t rest) {
    if (unfinished != nullptr) {
        written = stream_position(unfinished);
    }
    return written <= room_at_open && rest <= room_at_open - written;
}

int keep_new_model(std::FILE *stream) {
    bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    if (!flushed) {
        note_failure_cause();
    }
    written = stream_position(stream);
    flushed = flushed && finish_writing(stream, place);
    bool closed = std::fclose(stream) == 0;
    if (!closed) {
        note_failure_cause();
    }
    unfinished = nullptr;
    int kept = NEW_MODEL_FAILED;
    if (flushed && closed) {
        kept = place.written_directly ? NEW_MODEL_KEPT : rename_temporary(place);
    }
    remove_temporary();
    return kept;
}

void discard_new_model() {
    if (unfinished != nullptr) {
        std::fclose(unfinished);
        unfinished = nullptr;
    }
    remove_temporary();
}
