#include "run/run_log.h"

#include "files/appending_file.h"
#include "files/named_files.h"
#include "files/system.h"
#include "run/run_state.h"

#include <cstring>
#include <initializer_list>

namespace {

// Room for a name in UTF-8: a character of the ANSI code page takes up to three bytes there.
constexpr std::size_t LOGGED_NAME_CAPACITY = 3 * NAME_CAPACITY + 1;

// Room for a whole record: the names in UTF-8, the answers and the fixed lines around them.
constexpr std::size_t RECORD_CAPACITY =
    2 * LOGGED_NAME_CAPACITY + 3 * (FACTOR_TEXT_CAPACITY + 1) + 256;

// The text of this run's record as it is composed, and how much of it is written so far.
struct RunRecordText {
    char text[RECORD_CAPACITY];
    std::size_t length;
};

// Adds text and a line end (the log is a text file: CR LF on Windows); every piece is
// bounded, so the record always has room.
void add_line(RunRecordText *record, const char *text) {
    for (const char *piece : {text, TEXT_LINE_END}) {
        std::size_t length = std::strlen(piece);
        std::memcpy(record->text + record->length, piece, length);
        record->length += length;
    }
}

// Adds a value line: the text indented by two spaces.
void add_value(RunRecordText *record, const char *text) {
    std::memcpy(record->text + record->length, "  ", 2);
    record->length += 2;
    add_line(record, text);
}

// Writes the record of this run: each heading with the name or the answer under it.
void compose_record(RunRecordText *record) {
    // Names are logged in UTF-8, whatever they were typed in.
    static char name[LOGGED_NAME_CAPACITY];
    record->length = 0;
    // The program's own headings, byte for byte: scripts that read the log match them.
    add_line(record, "Read From File");
    name_in_utf8(run_state.input_name, name, sizeof name);
    add_value(record, name);
    add_line(record, "Write To File");
    name_in_utf8(run_state.output_name, name, sizeof name);
    add_value(record, name);
    add_line(record, "X Changes");
    add_value(record, run_state.x_text);
    add_line(record, "Y Changes");
    add_value(record, run_state.y_text);
    add_line(record, "Z Changes");
    add_value(record, run_state.z_text);
    // Three empty lines set one record apart from the next.
    for (int i = 0; i < 3; i++) {
        add_line(record, "");
    }
}

// Whether the run log and the new model, their links followed, are one place for a file,
// which the new model would take when it is written.
bool run_log_leads_to_new_model() {
    static char log_place[FOLLOWED_NAME_CAPACITY];
    static char model_place[FOLLOWED_NAME_CAPACITY];
    return follow_links(RUN_LOG_NAME, log_place, sizeof log_place) &&
           follow_links(run_state.output_name, model_place, sizeof model_place) &&
           same_place(log_place, model_place);
}

} // namespace

int open_run_log() {
    // Judged before the open, which creates a missing log: at the end of a link that would be
    // a file of the original's or the new model's name.
    if (same_existing_file(RUN_LOG_NAME, run_state.input_name)) {
        return RUN_LOG_IS_ORIGINAL;
    }
    if (run_log_leads_to_new_model()) {
        return RUN_LOG_IS_NEW_MODEL;
    }
    switch (open_appending_file(RUN_LOG_NAME)) {
    case APPENDING_OPENED:
        return RUN_LOG_DONE;
    case APPENDING_TO_FOLDER:
        return RUN_LOG_IS_FOLDER;
    case APPENDING_TO_PIPE:
        return RUN_LOG_IS_PIPE;
    default:
        return RUN_LOG_FAILED;
    }
}

const char *run_log_hint(int opened) {
    switch (opened) {
    case RUN_LOG_IS_ORIGINAL:
        return "It leads to the model you are changing, so the record of this run would be "
               "written into the model; rename it and retry\n";
    case RUN_LOG_IS_NEW_MODEL:
        return "It leads to the new file, so the new model would take the place of its "
               "records; rename it and retry\n";
    case RUN_LOG_IS_FOLDER:
        return "It is a folder, not a file, so no record of this run can be kept in it; rename "
               "it and retry\n";
    default:
        return "It is a named pipe, not a file, so no record of this run can be kept in it; "
               "rename it and retry\n";
    }
}

int append_run_log() {
    static RunRecordText record;
    compose_record(&record);
    bool whole = append_whole(record.text, record.length);
    bool closed = close_appending_file();
    return whole && closed ? RUN_LOG_DONE : RUN_LOG_FAILED;
}
