#include "run/run_log.h"

#include "files/appending_file.h"
#include "files/named_files.h"
#include "files/system.h"
#include "run/run_state.h"

#include <cstring>
#include <initializer_list>

// Room for a name in UTF-8: a character of the ANSI code page takes up to three bytes there.
constexpr std::size_t LOGGED_NAME_CAPACITY = 3 * NAME_CAPACITY + 1;

// Room for a whole record: the names in UTF-8, the answers and the fixed lines around them.
constexpr std::size_t RECORD_CAPACITY =
    2 * LOGGED_NAME_CAPACITY + 3 * (FACTOR_TEXT_CAPACITY + 1) + 256;

struct Record {
    char text[RECORD_CAPACITY];
    std::size_t length;
};

// Adds text and a line end (the log is a text file: CR LF on Windows); every piece is
// bounded, so the record always has room.
static void add_line(Record *record, const char *text) {
    for (const char *piece : {text, TEXT_LINE_END}) {
        std::size_t length = std::strlen(piece);
        std::memcpy(record->text + record->length, piece, length);
        record->length += length;
    }
}

// Adds a value line: the text indented by two spaces.
static void add_value(Record *record, const char *text) {
    std::memcpy(record->text + record->length, "  ", 2);
    record->length += 2;
    add_line(record, text);
}

static void compose_record(Record *record) {
    // Names are logged in UTF-8, whatever they were typed in.
    static char name[LOGGED_NAME_CAPACITY];
    record->length = 0;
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

int open_run_log() {
    return open_appending_file(RUN_LOG_NAME) ? RUN_LOG_DONE : RUN_LOG_FAILED;
}

int append_run_log() {
    static Record record;
    compose_record(&record);
    bool whole = append_whole(record.text, record.length);
    bool closed = close_appending_file();
    return whole && closed ? RUN_LOG_DONE : RUN_LOG_FAILED;
}
