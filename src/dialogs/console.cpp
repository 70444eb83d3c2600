/*
 * Carries the dialogs' text over standard input and output. Both line readers flush the prompt
 * first, and names try the console's own calls before falling back to plain streams.
 */
#include "dialogs/console.h"

#include "files/console_names.h"

#include <cstdio>

void print(const char *text) {
    std::fputs(text, stdout);
}

void print_paragraph(const char *text) {
    print(text);
    print("\n");
}

void show_printed() {
    std::fflush(stdout);
}

std::size_t read_line(char *text, std::size_t capacity) {
    show_printed();
    std::size_t length = 0;
    int last = EOF;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
        if (length + 1 < capacity) {
            text[length] = static_cast<char>(c);
        }
        // Counts characters that did not fit too, which is how callers detect a cut answer.
        length++;
        last = c;
    }
    // Answers typed or piped with CR LF line ends mean the same as with LF alone.
    if (last == '\r') {
        // The CR may not have been stored: with capacity 2, "y" and CR count 2, drop to 1, and the
        // terminator lands after the y.
        length--;
    }
    text[length < capacity ? length : capacity - 1] = '\0';
    return length;
}

void discard_line() {
    show_printed();
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
}

std::size_t read_name_line(char *name, std::size_t capacity) {
    std::size_t length = 0;
    if (read_console_name(name, capacity, &length)) {
        return length;
    }
    return read_line(name, capacity);
}

void print_name(const char *name) {
    if (!write_console_name(name)) {
        print(name);
    }
}
