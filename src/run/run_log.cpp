#include "run/run_log.h"

#include "run/named_files.h"
#include "run/run_state.h"

#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

// Room for a name in UTF-8: a character of the ANSI code page takes up to three bytes there.
constexpr std::size_t LOGGED_NAME_CAPACITY = 3 * NAME_CAPACITY + 1;

// Room for a whole record: the names in UTF-8, the answers and the fixed lines around them.
constexpr std::size_t RECORD_CAPACITY =
    2 * LOGGED_NAME_CAPACITY + 3 * (FACTOR_TEXT_CAPACITY + 1) + 256;

// The log is a text file: on Windows its lines end in CR LF.
#ifdef _WIN32
constexpr char LINE_END[] = "\r\n";
#else
constexpr char LINE_END[] = "\n";
#endif

struct Record {
    char text[RECORD_CAPACITY];
    std::size_t length;
};

// Adds text and a line end; every piece is bounded, so the record always has room.
static void add_line(Record *record, const char *text) {
    std::size_t length = std::strlen(text);
    std::memcpy(record->text + record->length, text, length);
    record->length += length;
    std::memcpy(record->text + record->length, LINE_END, sizeof LINE_END - 1);
    record->length += sizeof LINE_END - 1;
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

#ifdef _WIN32
constexpr wchar_t WIDE_RUN_LOG_NAME[] = L"QuendivarLog.txt";

static HANDLE log_file = INVALID_HANDLE_VALUE;

int open_run_log() {
    // Append access alone makes every write go to the end, whoever else is appending.
    log_file = CreateFileW(WIDE_RUN_LOG_NAME, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return log_file == INVALID_HANDLE_VALUE ? RUN_LOG_FAILED : RUN_LOG_DONE;
}

// Cuts the log back by the part of a record that went out; a handle that may set the end of
// the file is needed for that.
static void take_back(DWORD written) {
    LARGE_INTEGER size;
    if (written == 0 || !GetFileSizeEx(log_file, &size)) {
        return;
    }
    HANDLE cutting =
        CreateFileW(WIDE_RUN_LOG_NAME, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (cutting == INVALID_HANDLE_VALUE) {
        return;
    }
    size.QuadPart -= written;
    if (SetFilePointerEx(cutting, size, nullptr, FILE_BEGIN)) {
        SetEndOfFile(cutting);
    }
    CloseHandle(cutting);
}

int append_run_log() {
    static Record record;
    compose_record(&record);
    DWORD written = 0;
    bool whole =
        WriteFile(log_file, record.text, static_cast<DWORD>(record.length), &written, nullptr) &&
        written == record.length;
    if (!whole) {
        take_back(written);
    }
    bool closed = CloseHandle(log_file) != 0;
    log_file = INVALID_HANDLE_VALUE;
    return whole && closed ? RUN_LOG_DONE : RUN_LOG_FAILED;
}
#else
static int log_file = -1;

int open_run_log() {
    log_file = open(RUN_LOG_NAME, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    return log_file < 0 ? RUN_LOG_FAILED : RUN_LOG_DONE;
}

// Cuts the log back by the part of a record that went out: an appending write leaves the
// offset at the end of what it wrote. Returns whether it was cut back; nothing more can be
// done for the log when it was not, and the run reports its failure either way.
static bool take_back(ssize_t written) {
    off_t end = lseek(log_file, 0, SEEK_CUR);
    return end >= written && ftruncate(log_file, end - written) == 0;
}

int append_run_log() {
    static Record record;
    compose_record(&record);
    ssize_t written = write(log_file, record.text, record.length);
    bool whole = written == static_cast<ssize_t>(record.length);
    if (!whole && written > 0) {
        take_back(written);
    }
    bool closed = close(log_file) == 0;
    log_file = -1;
    return whole && closed ? RUN_LOG_DONE : RUN_LOG_FAILED;
}
#endif
