// Runs the real program in a folder of its own, feeding it answers, and captures what it
// printed, the files it left and its exit status, byte for byte.
#pragma once

#include <filesystem>
#include <string>

// A fresh folder under the system's temporary folder, removed again with the object.
struct TestFolder {
    std::filesystem::path root; // holds the answers, the transcript and the work folder
    std::filesystem::path work; // the program's working directory
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    void write(const std::string &name, const std::string &content) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;
};

struct Transcript {
    std::string printed;
    int status;
};

// Starts quendivar in folder.work with answers as its standard input.
Transcript run_quendivar(const TestFolder &folder, const std::string &answers);

// The bytes a text-mode file or the console holds for text: on Windows every line end is
// CR LF (a CR LF already there stays one), elsewhere the text is as it is.
std::string as_text(const std::string &text);

// Reads or writes a whole file in binary, so every byte is compared.
std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &content);

// The program's own texts, composed as a run prints them.
namespace says {
extern const std::string INPUT_PROMPT;
extern const std::string OUTPUT_PROMPT;
extern const std::string GREAT;
extern const std::string BUMMER;
extern const std::string TRY_AGAIN;
extern const std::string X_PROMPT;
extern const std::string Y_PROMPT;
extern const std::string Z_PROMPT;
extern const std::string NO_ZERO;
extern const std::string END_OF_DIALOG;
extern const std::string MODEL_FILE_HINT;
extern const std::string RUN_LOG_HINT;
extern const std::string WRITE_HINT;
extern const std::string READ_HINT;

// "You file name you entered was" and the y/n question.
std::string echo(const std::string &name);
// Both names typed and confirmed with y.
std::string names_accepted(const std::string &input, const std::string &output);
// The three factor questions with the no-zero message after those that gave zero.
std::string factors(bool x_zero = false, bool y_zero = false, bool z_zero = false);
// A failure report and its wait.
std::string failure(const std::string &action, const std::string &name, const std::string &hint);
std::string refusal(const std::string &message);
extern const std::string NAMES_GIVEN_UP;
} // namespace says

// One run-log record as the program writes it.
std::string log_record(const std::string &input, const std::string &output, const std::string &x,
                       const std::string &y, const std::string &z);
