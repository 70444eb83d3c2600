#include "rewrite/lines.h"

#include "rewrite/numbers.h"

#include <cstdlib>
#include <cstring>

bool start_rewriter(Rewriter *r, const Scaling &scaling, std::size_t line_limit) {
    *r = {};
    r->scaling = scaling;
    r->line_limit = line_limit;
    r->hold = line_limit + NUMBER_LOOKAHEAD;
    r->added_line.text = static_cast<char *>(std::malloc(line_limit + ADDED_LINE_ROOM));
    return r->added_line.text != nullptr;
}

void restart_rewriter(Rewriter *r, const Output &out) {
    r->out = out;
    r->passing = false;
    r->added_line.length = 0;
    r->lines_ended = 0;
    r->unusable_line = 0;
}

void end_rewriter(Rewriter *r) {
    std::free(r->added_line.text);
    r->added_line.text = nullptr;
}

namespace {

// Rewrites the line whose first held bytes are line[0, held) if a command names it. The
// unchanged bytes before it, from *copy_from, are written first; *copy_from is left where the
// line's bytes start to be copied again. The byte after the held ones is borrowed for a NUL
// meanwhile, so the line reads as a string: numbers are read from the line alone, and scans
// along it need no other bound.
void rewrite_line(Rewriter *r, char *line, std::size_t held, bool whole, char **copy_from) {
    char borrowed = line[held];
    line[held] = '\0';
    bool unusable = false;
    bool held_unusable = false;
    ModelLine model_line = {line, held, whole, 0, 0, r->line_limit, &unusable, &held_unusable};
    const Command *found = read_command(&model_line);
    if (found != nullptr && found->rewrite != nullptr) {
        emit(&r->out, *copy_from, static_cast<std::size_t>(line - *copy_from));
        *copy_from = line;
        std::size_t rest_from = 0;
        r->added_line.length = 0;
        if (found->rewrite(*found, model_line, r->scaling, &r->out, &rest_from, &r->added_line)) {
            *copy_from = line + rest_from;
        }
        if (unusable && r->unusable_line == 0) {
            r->unusable_line = r->lines_ended + 1;
            r->unusable_held = held_unusable;
        }
    }
    line[held] = borrowed;
}

// Once a rewritten line has ended at line_end, writes it through and the line added after
// it, with the same line end (LF between the two when the line has none).
void write_line_after(Rewriter *r, char **copy_from, char *line_end, const char *ending) {
    if (r->added_line.length == 0) {
        return;
    }
    emit(&r->out, *copy_from, static_cast<std::size_t>(line_end - *copy_from));
    *copy_from = line_end;
    if (ending[0] == '\0') {
        emit(&r->out, "\n", 1);
    }
    emit(&r->out, r->added_line.text, r->added_line.length);
    emit(&r->out, ending, std::strlen(ending));
    r->added_line.length = 0;
}

} // namespace

char *rewrite_line_by_table(Rewriter *r, char *line, char *line_end, char *copy_from) {
    rewrite_line(r, line, static_cast<std::size_t>(line_end - line), true, &copy_from);
    r->lines_ended++;
    write_line_after(r, &copy_from, line_end, line_end_text(line, line_end));
    return copy_from;
}

namespace {

// Where a line passed through since its first part ends, in window[0, available): at its
// first line end, or right at the window's start when the last byte passed was a CR and no LF
// follows it. nullptr when it goes on past the window; *ending is set to its line end.
char *end_of_passed_line(const Rewriter *r, char *window, std::size_t available, bool at_end,
                         const char **ending) {
    if (r->passing_last == '\r') {
        *ending = window[0] == '\n' ? "\r\n" : "\r";
        return window + (window[0] == '\n' ? 1 : 0);
    }
    char *line_end = line_end_within(window, available, at_end);
    if (line_end != nullptr) {
        *ending = line_end_text(window, line_end);
    }
    return line_end;
}

} // namespace

std::size_t rewrite_lines_by_table(Rewriter *r, char *window, std::size_t filled, bool at_end) {
    char *end = window + filled;
    char *copy_from = window;
    char *line = window;
    while (line < end) {
        auto available = static_cast<std::size_t>(end - line);
        if (r->passing) {
            const char *ending = "";
            char *line_end = end_of_passed_line(r, line, available, at_end, &ending);
            if (line_end == nullptr) {
                r->passing_last = end[-1];
                line = end;
                break;
            }
            r->passing = false;
            r->lines_ended++;
            line = line_end;
            write_line_after(r, &copy_from, line, ending);
            continue;
        }
        // A line is held whole when it ends within the hold: a CR at the hold's last byte is
        // told apart from a CR LF by one byte past it.
        std::size_t looked = available <= r->hold ? available : r->hold + 1;
        char *line_end = line_end_within(line, looked, at_end && looked == available);
        if (line_end != nullptr && static_cast<std::size_t>(line_end - line) <= r->hold) {
            copy_from = rewrite_line_by_table(r, line, line_end, copy_from);
            line = line_end;
            continue;
        }
        if (!(at_end && available <= r->hold)) {
            if (available < r->hold || (available == r->hold && line[available - 1] == '\r')) {
                break; // the rest of the line, or the byte after its CR, is still to come
            }
            // Too long to hold: judged by its first part, the rest streams through.
            rewrite_line(r, line, r->hold, false, &copy_from);
            r->passing = true;
            r->passing_last = line[r->hold - 1];
            line += r->hold;
            continue;
        }
        // The model's last line, without a line end.
        rewrite_line(r, line, available, true, &copy_from);
        write_line_after(r, &copy_from, end, "");
        line = end;
    }
    if (at_end && r->passing) {
        r->passing = false;
        write_line_after(r, &copy_from, end, r->passing_last == '\r' ? "\r" : "");
    }
    emit(&r->out, copy_from, static_cast<std::size_t>(line - copy_from));
    return static_cast<std::size_t>(line - window);
}
