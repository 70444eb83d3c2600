// Runs the real program in a folder of its own, feeding it answers, and captures what it
// printed, the files it left and its exit status, byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// A file name given in UTF-8, as a path on any system.
std::filesystem::path utf8_path(const std::string &name);

// A fresh folder under the system's temporary folder, removed again with the object. Names
// of files in it are given in UTF-8.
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
    int status;    // the exit status, or -1 when it was not started or a signal ended it
    long peak_kib; // the program's own peak memory, where the system tells it (Linux)
};

// Starts program directly, not through a shell, in folder.work with answers as its standard
// input, calls once_started (if given) while it runs, and waits for its end. A launch that
// fails (the program never ran) is tried again a few times, as a loaded system can refuse one
// for a moment; if it still fails, the test fails saying the program could not be started.
Transcript run_program(const std::string &program, const TestFolder &folder,
                       const std::string &answers,
                       const std::function<void()> &once_started = nullptr);

// Starts quendivar so.
Transcript run_quendivar(const TestFolder &folder, const std::string &answers);

// The bytes a text-mode file or the console holds for text: on Windows every line end is
// CR LF (a CR LF already there stays one), elsewhere the text is as it is.
std::string as_text(const std::string &text);

// Reads or writes a whole file in binary, so every byte is compared.
std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &content);

// The program's own texts, composed as a run prints them. Inline, so tables of cases built
// from them at start-up find them made.
namespace says {
inline const std::string INPUT_PROMPT = "Input the name of the RWX file you want to change\n\n"
                                        "Use the complete file name in the form 'mymodel.rwx'\n\n"
                                        "Exact matching of the case is important\n\n";
inline const std::string OUTPUT_PROMPT =
    "\nInput the name of the new RWX file you are creating\n\n"
    "Be sure the rwx file is in the same folder as Quendivar\n\n"
    "Use the complete file name in the form 'newmodel.rwx'\n\n"
    "Don't use the same as the original unless you want the original deleted'\n\n"
    "Exact matching of the case is important\n\n";
inline const std::string GREAT = "\nGreat!\n";
inline const std::string BUMMER = "\nBummer!\n";
inline const std::string TRY_AGAIN = "Try once more\n";
inline const std::string X_PROMPT = "How do you want to change the X coordinate\n\n"
                                    "From the top view, that's how wide the thing is'\n\n"
                                    "Use -1 if you want to reverse it\n\n"
                                    "Use 1 if you want it left unchange it\n\n"
                                    "Don't use Zero, the thing won't crash, but hey!\n\n";
inline const std::string Y_PROMPT = "\nHow do you want to change the Y coordinate\n\n"
                                    "From the front view, that's how tall it is'\n\n";
inline const std::string Z_PROMPT = "\nHow do you want to change the Z coordinate\n\n"
                                    "From the top view, that's how deep ( up/down ) it is'\n\n";
inline const std::string NO_ZERO =
    "\nUh....sorry, no zero, change has been set to 1, or no change. :-P\n\n";
inline const std::string UNUSABLE =
    "\nUh....sorry, that number can't be used, change has been set to 1, or no change. :-P\n\n";
inline const std::string END_OF_DIALOG = "\n\n";
inline const std::string MODEL_FILE_HINT =
    "Check the file name, it's extension, spelling and case and retry\n";
inline const std::string RUN_LOG_HINT = "Is the file open some place?\n";
inline const std::string WRITE_HINT = "Check that the disk is not full and retry\n";
inline const std::string WRITE_BESIDE_HINT =
    "The new model is written beside the file it replaces until it is whole, so the disk needs "
    "room for both; free some room and retry\n";
inline const std::string RECORD_HINT = "The new model was written in full; only the record of "
                                       "this run is missing. Check that the disk is not full\n";
inline const std::string NAMES_GIVEN_UP =
    "\nNo file names were accepted, so no file was opened or changed\n\n"
    "Press Enter to exit\n\n";

// "You file name you entered was" and the y/n question.
std::string echo(const std::string &name);
// Both names typed and confirmed with y.
std::string names_accepted(const std::string &input, const std::string &output);
// The three factor questions with the no-zero message after those that gave zero.
// The factor dialog, with what each answer brought after it: nothing, NO_ZERO or UNUSABLE.
std::string factors(const std::string &after_x = "", const std::string &after_y = "",
                    const std::string &after_z = "");
// What a size answer says: the model's extent and which measure it is ("wide", "tall" or
// "deep"), and the factor that makes the size.
std::string measured(const std::string &extent, const std::string &measure,
                     const std::string &factor);
// "That number can't be used" after a size answer, with its reason (a line) right after it.
std::string unusable_size(const std::string &reason);
// A failure report and its wait.
std::string failure(const std::string &action, const std::string &name, const std::string &hint);
std::string refusal(const std::string &message);
} // namespace says

// The records around the one member of a ZIP archive, size bytes with that CRC, stored or
// deflated into stored_size bytes: the local header goes before the member's stored bytes, the
// directory (central header and end record) after.
struct OneMemberArchive {
    std::string local_header;
    std::string directory;
};
OneMemberArchive one_member_archive(const std::string &name, std::uint32_t crc, std::uint64_t size,
                                    bool deflated = false, std::uint64_t stored_size = 0);

// One run-log record as the program writes it.
std::string log_record(const std::string &input, const std::string &output, const std::string &x,
                       const std::string &y, const std::string &z);
