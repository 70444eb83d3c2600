#include "transcript.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

TestFolder::TestFolder() {
    static std::mt19937_64 names{std::random_device{}()};
    root = fs::temp_directory_path() / ("quendivar-test-" + std::to_string(names()));
    work = root / "work";
    fs::create_directories(work);
}

TestFolder::~TestFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

fs::path utf8_path(const std::string &name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

void TestFolder::write(const std::string &name, const std::string &content) const {
    write_file(work / utf8_path(name), content);
}

std::string TestFolder::read(const std::string &name) const {
    return read_file(work / utf8_path(name));
}

bool TestFolder::exists(const std::string &name) const {
    return fs::exists(fs::symlink_status(work / utf8_path(name)));
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const fs::path &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string as_text(const std::string &text) {
#ifdef _WIN32
    std::string crlf;
    for (std::size_t i = 0; i < text.size(); i++) {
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

Transcript run_quendivar(const TestFolder &folder, const std::string &answers) {
    write_file(folder.root / "answers", answers);
    std::string answers_path = (folder.root / "answers").string();
    std::string transcript_path = (folder.root / "transcript").string();
#ifdef _WIN32
    // cmd.exe wants the whole command quoted once more around its own quotes.
    std::string command = "\"cd /d \"" + folder.work.string() +
                          "\" && \"" QUENDIVAR_PATH "\" < \"" + answers_path + "\" > \"" +
                          transcript_path + "\"\"";
    int status = std::system(command.c_str());
#else
    std::string command = "cd '" + folder.work.string() + "' && '" QUENDIVAR_PATH "' < '" +
                          answers_path + "' > '" + transcript_path + "'";
    int wait_status = std::system(command.c_str());
    int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
#endif
    return {read_file(folder.root / "transcript"), status};
}

namespace says {
std::string echo(const std::string &name) {
    return "\nYou file name you entered was: " + name + "\n\nIs that correct?  y or n:  \n\n";
}

std::string names_accepted(const std::string &input, const std::string &output) {
    return INPUT_PROMPT + echo(input) + GREAT + OUTPUT_PROMPT + echo(output) + "\n" + GREAT;
}

std::string factors(const std::string &after_x, const std::string &after_y,
                    const std::string &after_z) {
    return X_PROMPT + after_x + Y_PROMPT + after_y + Z_PROMPT + after_z + END_OF_DIALOG;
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
