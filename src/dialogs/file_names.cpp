#include "dialogs/file_names.h"

#include "dialogs/console.h"
#include "files/named_files.h"
#include "run/run_state.h"

#include <cstdio>
#include <cstring>

namespace {

// Only the first character of a confirmation is looked at; the rest of the line is dropped.
constexpr std::size_t ANSWER_CAPACITY = 1;

// Prints a refusal with the empty lines that set every message apart.
NamesOutcome reject_names(const char *message) {
    print("\n");
    print_paragraph(message);
    return NAMES_REJECTED;
}

// Reads a file name, refusing one that could not be opened as typed: a name longer than the
// buffer, or one holding a NUL, would be cut and might then name, and empty, another file.
NamesOutcome read_file_name(char *name) {
    std::size_t length = read_name_line(name, NAME_CAPACITY + 1);
    if (length > NAME_CAPACITY) {
        name[0] = '\0';
        print("\n");
        std::printf("That file name is too long, it can have at most %d characters\n",
                    static_cast<int>(NAME_CAPACITY));
        print("\n");
        return NAMES_REJECTED;
    }
    if (std::strlen(name) != length) {
        name[0] = '\0';
        return reject_names("That file name holds a NUL character, no file can have that name\n");
    }
    take_pasted_name(name);
    return NAMES_ACCEPTED;
}

// Has the name just typed confirmed; only an answer starting with n or N says no.
NamesOutcome confirm_name(const char *name, const char *before_reaction) {
    char answer[ANSWER_CAPACITY + 1] = "";
    // The program's own texts, byte for byte: answer files and batch scripts match them.
    print("\n");
    print("You file name you entered was: ");
    print_name(name);
    print("\n");
    print("\n");
    print_paragraph("Is that correct?  y or n:  \n");
    read_line(answer, sizeof answer);
    print(before_reaction);
    if (answer[0] == 'y' || answer[0] == 'Y') {
        print("\n");
        print("Great!");
        print("\n");
    }
    if (answer[0] == 'n' || answer[0] == 'N') {
        print("\n");
        print("Bummer!");
        print("\n");
        return NAMES_REJECTED;
    }
    return NAMES_ACCEPTED;
}

// True when both names lead to one file, as the same text or through another spelling, a
// symbolic link or a hard link: creating the new model would then empty the original.
// An empty name leads to no file at all.
bool names_same_file(const char *first, const char *second) {
    if (first[0] == '\0' || second[0] == '\0') {
        return false;
    }
    return std::strcmp(first, second) == 0 || same_existing_file(first, second);
}

// True when name leads to the run log: to its file through another spelling or a link, or,
// its own links followed (a missing target included), to the log's name in the working folder,
// spelled any way, which holds even before the log exists.
bool names_run_log(const char *name) {
    static char place[FOLLOWED_NAME_CAPACITY];
    return name[0] != '\0' && follow_links(name, place, sizeof place) &&
           same_place(place, RUN_LOG_NAME);
}

// The lines that ask for each name, each set apart by an empty line.
// The program's own texts, byte for byte: answer files and batch scripts match them.
const char *const ORIGINAL_PROMPT[] = {
    "Input the name of the RWX file you want to change\n",
    "Use the complete file name in the form 'mymodel.rwx'\n",
    "Exact matching of the case is important\n",
    nullptr,
};
const char *const NEW_MODEL_PROMPT[] = {
    "Input the name of the new RWX file you are creating\n",
    "Be sure the rwx file is in the same folder as Quendivar\n",
    "Use the complete file name in the form 'newmodel.rwx'\n",
    "Don't use the same as the original unless you want the original deleted'\n",
    "Exact matching of the case is important\n",
    nullptr,
};

// Asks for one name with its prompt and has it confirmed.
NamesOutcome ask_name(const char *const *prompt, char *name, const char *before_reaction) {
    for (const char *const *line = prompt; *line != nullptr; line++) {
        print_paragraph(*line);
    }
    if (read_file_name(name) == NAMES_REJECTED ||
        confirm_name(name, before_reaction) == NAMES_REJECTED) {
        return NAMES_REJECTED;
    }
    return NAMES_ACCEPTED;
}

} // namespace

NamesOutcome ask_file_names() {
    run_state.input_name[0] = '\0';
    run_state.output_name[0] = '\0';

    if (ask_name(ORIGINAL_PROMPT, run_state.input_name, "") == NAMES_REJECTED) {
        return NAMES_REJECTED;
    }
    print("\n");
    if (ask_name(NEW_MODEL_PROMPT, run_state.output_name, "\n") == NAMES_REJECTED) {
        return NAMES_REJECTED;
    }

    // Judged by the names alone, before the same-file check opens anything.
    if (names_device(run_state.input_name) || names_device(run_state.output_name)) {
        run_state.output_name[0] = '\0';
        return reject_names(
            "That name is a Windows device, not a file, so no model can be kept there\n");
    }
    if (names_same_file(run_state.input_name, run_state.output_name)) {
        run_state.output_name[0] = '\0';
        return reject_names(
            "That is the file you are changing, writing it would delete the original\n");
    }
    if (names_run_log(run_state.output_name)) {
        run_state.output_name[0] = '\0';
        return reject_names(
            "That is the run log, writing the model there would lose its records\n");
    }
    return NAMES_ACCEPTED;
}
