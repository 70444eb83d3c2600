#include "files/new_model.h"

#include "files/named_files.h"
#include "files/new_model_platform.h"

static std::FILE *unfinished; // the stream open_new_model gave, until it is kept or discarded
static NewModelPlace place;

bool new_model_replaces_a_file() {
    return place.replaces_a_file;
}

std::FILE *open_new_model(const char *name) {
    place = {};
    if (!find_final_path(name, &place)) {
        return nullptr;
    }
    unfinished = place.written_directly ? open_named_file(name, "wb") : open_temporary();
    return unfinished;
}

int keep_new_model(std::FILE *stream) {
    bool written = std::fflush(stream) == 0 && !std::ferror(stream);
    bool closed = std::fclose(stream) == 0;
    unfinished = nullptr;
    if (place.written_directly) {
        return written && closed ? NEW_MODEL_KEPT : NEW_MODEL_FAILED;
    }
    if (!written || !closed || !rename_temporary()) {
        remove_temporary();
        return NEW_MODEL_FAILED;
    }
    return NEW_MODEL_KEPT;
}

std::FILE *open_scratch_file() {
    return open_scratch_beside(place);
}

void discard_new_model() {
    if (unfinished != nullptr) {
        std::fclose(unfinished);
        unfinished = nullptr;
    }
    remove_temporary();
}
