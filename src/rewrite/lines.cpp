#include "rewrite/lines.h"

#include "rewrite/numbers.h"

#include <cstdlib>
#include <cstring>

bool start_rewriter(Rewriter *r, const Scaling &scaling, std::size_t line_limit) {
    *r = {};
    r->scaling = scaling;
    r->line_limit = line_limit;
    r->hold = line_limit + NUMBER_LOOKAHEAD;
    r->after.text = static_cast<char *>(std::malloc(line_limit + ADDED_LINE_ROOM));
    return r->after.text != nullptr;
}

void restart_rewriter(Rewriter *r, const Output &out) {
    r->out = out;
    r->passing = false;
    r->after.length = 0;
    r->lines_ended = 0;
    r->unusable_line = 0;
}

void end_rewriter(Rewriter *r) {
    std::free(r->after.text);
    r->after.text = nullptr;
}

// Rewrites the line whose first held bytes are line[0, held) if a command names it. The
// unchanged bytes before it, from *copy_from, are written first; *copy_from is left where the
// line's bytes start to be copied again. The byte after the held ones is borrowed for a NUL
// meanwhile, so the line reads as a string: numbers are read from the line alone, and scans
// along it need no other bound.
static void rewrite_line(Rewriter *r, char *line, std::size_t held, bool whole, char **copy_from) {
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
        r->after.length = 0;
        if (found->rewrite(*found, model_line, r->scaling, &r->out, &rest_from, &r->after)) {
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
static void add_line_after(Rewriter *r, char **copy_from, char *line_end, bool has_newline,
                           bool crlf) {
    if (r->after.length == 0) {
        return;
    }
    emit(&r->out, *copy_from, static_cast<std::size_t>(line_end - *copy_from));
    *copy_from = line_end;
    if (!has_newline) {
        emit(&r->out, "\n", 1);
    }
    emit(&r->out, r->after.text, r->after.length);
    if (has_newline) {
        emit(&r->out, crlf ? "\r\n" : "\n", crlf ? 2 : 1);
    }
    r->after.length = 0;
}

char *rewrite_line_by_table(Rewriter *r, char *line, char *line_end, char *copy_from) {
    rewrite_line(r, line, static_cast<std::size_t>(line_end - line), true, &copy_from);
    r->lines_ended++;
    bool crlf = line_end - line >= 2 && line_end[-2] == '\r';
    add_line_after(r, &copy_from, line_end, true, crlf);
    return copy_from;
}

std::size_t rewrite_lines_by_table(Rewriter *r, char *window, std::size_t filled, bool at_end) {
    char *end = window + filled;
    char *copy_from = window;
    char *line = window;
    while (line < end) {
        auto available = static_cast<std::size_t>(end - line);
        if (r->passing) {
            auto *newline = static_cast<char *>(std::memchr(line, '\n', available));
            if (newline == nullptr) {
                r->passing_last = end[-1];
                line = end;
                break;
            }
            bool crlf = newline > line ? newline[-1] == '\r' : r->passing_last == '\r';
            r->passing = false;
            r->lines_ended++;
            line = newline + 1;
            add_line_after(r, &copy_from, line, true, crlf);
            continue;
        }
        std::size_t looked = available < r->hold ? available : r->hold;
        auto *newline = static_cast<char *>(std::memchr(line, '\n', looked));
        if (newline == nullptr && !(at_end && available <= r->hold)) {
            if (available < r->hold) {
                break;
            }
            // Too long to hold: judged by its first part, the rest streams through.
            rewrite_line(r, line, r->hold, false, &copy_from);
            r->passing = true;
            r->passing_last = line[r->hold - 1];
            line += r->hold;
            continue;
        }
        if (newline != nullptr) {
            copy_from = rewrite_line_by_table(r, line, newline + 1, copy_from);
            line = newline + 1;
            continue;
        }
        // The model's last line, without a line end.
        rewrite_line(r, line, available, true, &copy_from);
        add_line_after(r, &copy_from, end, false, false);
        line = end;
    }
    if (at_end && r->passing) {
        r->passing = false;
        add_line_after(r, &copy_from, end, false, false);
    }
    emit(&r->out, copy_from, static_cast<std::size_t>(line - copy_from));
    return static_cast<std::size_t>(line - window);
}
