/*
 * Launches a console program as a child process with files as its standard input and output, and
 * composes the texts and bytes that tests can compare or feed in. run_program writes the answers
 * under a TestFolder's root, launch starts the child in work, and once the child has ended the
 * transcript is read back. Answers and transcript lie beside work, not in it, so they stay apart
 * from the files the child handles there. Windows and POSIX have separate launch and run_program
 * bodies with the same retry loop. The text, log and archive builders at the end touch no files.
 */
#include "transcript.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

TestFolder::TestFolder() {
    // One generator serves every folder of the process, so successive folders get different names;
    // the random seed keeps test processes running side by side apart.
    static std::mt19937_64 names{std::random_device{}()};
    root = fs::temp_directory_path() / ("quendivar-test-" + std::to_string(names()));
    work = root / "work";
    fs::create_directories(work);
}

TestFolder::~TestFolder() {
    // The overload taking an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test process.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

fs::path utf8_path(const std::string &name) {
    // Going through u8string makes the path read the bytes as UTF-8; from a plain std::string,
    // Windows would read them in its own narrow code page.
    return fs::path(std::u8string(name.begin(), name.end()));
}

void TestFolder::write(const std::string &name, const std::string &content) const {
    write_file(work / utf8_path(name), content);
}

std::string TestFolder::read(const std::string &name) const {
    return read_file(work / utf8_path(name));
}

bool TestFolder::exists(const std::string &name) const {
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(work / utf8_path(name)));
}

std::string read_file(const fs::path &path) {
    // A file that can't be opened gives an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path &path, const std::string &content) {
    // An existing file is emptied first. The stream closes on return, so the content is handed to
    // the system before a child is launched to read it.
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string as_text(const std::string &text) {
#ifdef _WIN32
    std::string crlf;
    for (std::size_t i = 0; i < text.size(); i++) {
        // Looking back one character keeps an existing pair whole: "a\nb\r\n" becomes
        // "a\r\nb\r\n".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            crlf += '\r';
        }
        crlf += text[i];
    }
    return crlf;
#else
    return text;
#endif
}

// A launch refused for a moment is tried this often, this long apart.
constexpr int LAUNCH_ATTEMPTS = 5;
// No pause precedes the first attempt, so five refusals cost four pauses, 800 ms in all.
constexpr int LAUNCH_PAUSE_MS = 200;

#ifdef _WIN32
// Starts program with its standard input and output on the files; false when it never ran.
static bool launch(const fs::path &program, const fs::path &folder, const fs::path &answers,
                   const fs::path &transcript, PROCESS_INFORMATION *process, DWORD *error) {
    // TRUE makes the two file handles inheritable; CreateProcessW must also be told to inherit, or
    // the child could not use them.
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE in = CreateFileW(answers.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = CreateFileW(transcript.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // The quotes keep a path with spaces as one argument. The string is a local, writable one
    // because CreateProcessW may modify its command line buffer.
    std::wstring command = L"\"" + program.wstring() + L"\"";
    bool started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                   CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, folder.c_str(), &startup, process);
    *error = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    return started;
}

Transcript run_program(const std::string &program, const TestFolder &folder,
                       const std::string &answers, const std::function<void()> &once_started) {
    write_file(folder.root / "answers", answers);
    PROCESS_INFORMATION process;
    DWORD error = 0;
    bool started = false;
    for (int attempt = 0; attempt < LAUNCH_ATTEMPTS && !started; attempt++) {
        if (attempt > 0) {
            Sleep(LAUNCH_PAUSE_MS);
        }
        started = launch(fs::path(program), folder.work, folder.root / "answers",
                         folder.root / "transcript", &process, &error);
    }
    if (!started) {
        ADD_FAILURE() << program << " could not be started: error " << error;
        return {"", -1, 0};
    }
    if (once_started) {
        once_started();
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    // Exit codes are unsigned here, so one with the top bit set turns negative in the Transcript:
    // 0xC0000005 becomes -1073741819.
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return {read_file(folder.root / "transcript"), static_cast<int>(status), 0};
}
#else
// Starts program with its standard input and output on the files; returns its pid, or -1 with
// the reason in *error when it never ran (an exec that fails says why through a pipe).
static pid_t launch(const std::string &program, const fs::path &folder, const fs::path &answers,
                    const fs::path &transcript, int *error) {
    // Close-on-exec keeps these descriptors out of the new program; the copies dup2 makes do not
    // carry the flag, so standard input and output survive the exec.
    int in = open(answers.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int exec_failed[2] = {-1, -1};
    pid_t child = -1;
    // The pipe is close-on-exec too: a successful exec closes the child's write end and the parent
    // reads end of file, while a failure sends an errno value through it.
    if (in >= 0 && out >= 0 && pipe2(exec_failed, O_CLOEXEC) == 0) {
        child = fork();
    }
    if (child == 0) {
        if (dup2(in, STDIN_FILENO) >= 0 && dup2(out, STDOUT_FILENO) >= 0 &&
            chdir(folder.c_str()) == 0) {
            execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        }
        int reason = errno;
        (void)!write(exec_failed[1], &reason, sizeof reason);
        // _exit skips the exit handlers and stream buffers copied from the test process, which
        // exit would run and flush a second time.
        _exit(127);
    }
    *error = errno;
    // The parent's own write end has to be closed before the read below, or end of file would
    // never come and the read would block after a successful exec.
    for (int fd : {in, out, exec_failed[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    // A full int means the exec or a step before it failed. The child is then reaped so that no
    // zombie remains, and -1 lets the caller try again.
    if (child > 0 && read(exec_failed[0], error, sizeof *error) == sizeof *error) {
        waitpid(child, nullptr, 0);
        child = -1;
    }
    if (exec_failed[0] >= 0) {
        close(exec_failed[0]);
    }
    return child;
}

Transcript run_program(const std::string &program, const TestFolder &folder,
                       const std::string &answers, const std::function<void()> &once_started) {
    write_file(folder.root / "answers", answers);
    int error = 0;
    pid_t child = -1;
    for (int attempt = 0; attempt < LAUNCH_ATTEMPTS && child < 0; attempt++) {
        if (attempt > 0) {
            usleep(LAUNCH_PAUSE_MS * 1000);
        }
        child = launch(program, folder.work, folder.root / "answers", folder.root / "transcript",
                       &error);
    }
    if (child < 0) {
        ADD_FAILURE() << program << " could not be started: " << std::strerror(error);
        return {"", -1, 0};
    }
    if (once_started) {
        once_started();
    }
    int wait_status = 0;
    rusage usage = {};
    // wait4 reports the usage of this one child, where getrusage would give the largest peak of
    // all children waited for so far.
    wait4(child, &wait_status, 0, &usage);
    int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return {read_file(folder.root / "transcript"), status, usage.ru_maxrss};
}
#endif

Transcript run_quendivar(const TestFolder &folder, const std::string &answers) {
    return run_program(QUENDIVAR_PATH, folder, answers);
}

namespace says {
std::string echo(const std::string &name) {
    return "\nYou file name you entered was: " + name + "\n\nIs that correct?  y or n:  \n\n";
}

std::string names_accepted(const std::string &input, const std::string &output) {
    // The second confirmation has one more line end before GREAT than the first.
    return INPUT_PROMPT + echo(input) + GREAT + OUTPUT_PROMPT + echo(output) + "\n" + GREAT;
}

std::string factors(const std::string &after_x, const std::string &after_y,
                    const std::string &after_z) {
    return X_PROMPT + after_x + Y_PROMPT + after_y + Z_PROMPT + after_z + END_OF_DIALOG;
}

std::string measured(const std::string &extent, const std::string &measure,
                     const std::string &factor) {
    return "\nThe model is " + extent + " " + measure + ", so that is a factor of " + factor +
           "\n\n";
}

std::string unusable_size(const std::string &reason) {
    // UNUSABLE ends in two line ends; dropping one puts the reason on the very next line instead
    // of after a blank one.
    return UNUSABLE.substr(0, UNUSABLE.size() - 1) + reason + "\n\n";
}

std::string failure(const std::string &action, const std::string &name, const std::string &hint) {
    return "\n" + action + name + "\n\n" + hint + "\nPress Enter to exit\n\n";
}

std::string refusal(const std::string &message) {
    return "\n" + message + "\n";
}
} // namespace says

std::string log_record(const std::string &input, const std::string &output, const std::string &x,
                       const std::string &y, const std::string &z) {
    return "Read From File\n  " + input + "\nWrite To File\n  " + output + "\nX Changes\n  " + x +
           "\nY Changes\n  " + y + "\nZ Changes\n  " + z + "\n\n\n\n";
}

// Puts value in bytes little-endian bytes; past the eighth, zeros (a run of zero fields).
static void put_le(std::string *record, std::uint64_t value, int bytes) {
    // The lowest byte goes first, so 300 in 2 bytes gives 2c 01, and higher bytes that don't fit
    // are dropped. The test against 8 also avoids shifting a 64-bit value by 64 or more, which is
    // undefined.
    for (int i = 0; i < bytes; i++) {
        record->push_back(i < 8 ? static_cast<char>(value >> (8 * i)) : '\0');
    }
}

OneMemberArchive one_member_archive(const std::string &name, std::uint32_t crc, std::uint64_t size,
                                    bool deflated, std::uint64_t stored_size) {
    // A stored member takes as many bytes as its content, so the stored_size argument counts only
    // when deflated.
    stored_size = deflated ? stored_size : size;
    OneMemberArchive archive;
    std::string &local = archive.local_header;
    put_le(&local, 0x04034b50, 4);
    put_le(&local, 20, 2);
    put_le(&local, 0, 2);
    // Method 8 is deflate and 0 is stored; the central header must repeat the same method, CRC and
    // sizes.
    put_le(&local, deflated ? 8 : 0, 2);
    put_le(&local, 0, 4); // time and date
    put_le(&local, crc, 4);
    put_le(&local, stored_size, 4);
    put_le(&local, size, 4);
    put_le(&local, name.size(), 2);
    put_le(&local, 0, 2);
    local += name;
    std::string central;
    put_le(&central, 0x02014b50, 4);
    put_le(&central, 20, 2);
    put_le(&central, 20, 2);
    put_le(&central, 0, 2); // flags
    put_le(&central, deflated ? 8 : 0, 2);
    put_le(&central, 0, 4); // time and date
    put_le(&central, crc, 4);
    put_le(&central, stored_size, 4);
    put_le(&central, size, 4);
    put_le(&central, name.size(), 2);
    put_le(&central, 0, 12); // extra, comment, disk, attributes
    put_le(&central, 0, 4);  // offset
    central += name;
    std::string &directory = archive.directory;
    // Copied rather than built in place, because the end record needs the length of the central
    // header alone, without the end record's own bytes.
    directory = central;
    put_le(&directory, 0x06054b50, 4);
    put_le(&directory, 0, 4);
    put_le(&directory, 1, 2);
    put_le(&directory, 1, 2);
    put_le(&directory, central.size(), 4);
    // The directory starts after the local header and the member's bytes: a 5-letter name makes a
    // 35-byte local header, so with 100 stored bytes the offset is 135.
    put_le(&directory, local.size() + stored_size, 4);
    put_le(&directory, 0, 2);
    return archive;
}
