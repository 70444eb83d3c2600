#include "rewrite/rewrite.h"

#include "rewrite/vertex_numbers.h"
#include "run/run_state.h"

#include <cstdlib>
#include <cstring>

// Models are read and written in blocks of this size; only a longer line grows the window.
constexpr std::size_t BLOCK_SIZE = 256 * 1024;

constexpr char KEYWORD[] = "Vertex";
constexpr std::size_t KEYWORD_LENGTH = sizeof KEYWORD - 1;

// The new model as it is written: whole blocks reach the stream, and the first failed write
// is remembered so the caller can report it.
struct Output {
    std::FILE *stream;
    char *block;
    std::size_t used;
    bool failed;
};

// The first "Vertex" in [from, end); "VertexExt" begins with it and reads the same way.
static char *find_keyword(char *from, const char *end) {
    while (static_cast<std::size_t>(end - from) >= KEYWORD_LENGTH) {
        auto *v = static_cast<char *>(
            std::memchr(from, 'V', static_cast<std::size_t>(end - from) - KEYWORD_LENGTH + 1));
        if (v == nullptr) {
            return nullptr;
        }
        if (std::memcmp(v, KEYWORD, KEYWORD_LENGTH) == 0) {
            return v;
        }
        from = v + 1;
    }
    return nullptr;
}

bool find_vertex(char *line, std::size_t length, VertexLine *found) {
    char *end = line + length;
    char *first = line;
    while (first < end && *first == ' ') {
        first++;
    }
    if (first == end || *first != 'V') {
        return false;
    }
    char *keyword = find_keyword(first, end);
    if (keyword == nullptr) {
        return false;
    }
    char *token_end = keyword;
    while (token_end < end && *token_end != '\0' && !is_scan_space(*token_end)) {
        token_end++;
    }
    // The numbers are read from this line alone, never from the next one.
    char saved = *end;
    *end = '\0';
    std::size_t consumed = 0;
    bool complete = scan_vertex_numbers(token_end, found->numbers, &consumed);
    *end = saved;
    if (!complete) {
        return false;
    }
    found->token_end = static_cast<std::size_t>(token_end - line);
    found->numbers_end = found->token_end + consumed;
    return true;
}

static void flush_output(Output *out) {
    if (out->used > 0 && std::fwrite(out->block, 1, out->used, out->stream) != out->used) {
        out->failed = true;
    }
    out->used = 0;
}

static void emit(Output *out, const char *data, std::size_t length) {
    if (out->used + length > BLOCK_SIZE) {
        flush_output(out);
        if (length >= BLOCK_SIZE) {
            if (std::fwrite(data, 1, length, out->stream) != length) {
                out->failed = true;
            }
            return;
        }
    }
    std::memcpy(out->block + out->used, data, length);
    out->used += length;
}

// Scales one vertex into the run's coordinate slots and writes " x y z" with eight decimals.
static void emit_coordinates(Output *out, const float numbers[3]) {
    run_state.vertex_x = numbers[0] * run_state.x_factor;
    run_state.vertex_y = numbers[1] * run_state.y_factor;
    run_state.vertex_z = numbers[2] * run_state.z_factor;
    const float scaled[3] = {run_state.vertex_x, run_state.vertex_y, run_state.vertex_z};
    char text[3 * (COORDINATE_TEXT_CAPACITY + 1)];
    std::size_t length = 0;
    for (float coordinate : scaled) {
        text[length++] = ' ';
        length += format_coordinate(coordinate, text + length);
    }
    emit(out, text, length);
}

// The start of the line that holds position: just after the newline before it, or floor.
static char *start_of_line(const char *floor, char *position) {
    while (position > floor && position[-1] != '\n') {
        position--;
    }
    return position;
}

// Rewrites the whole lines of window[0, filled), and the unfinished last one too once the
// input has ended. Only a line holding a "V" can be a vertex line, so the search goes from
// one "V" to the next and the lines between are copied in runs, untouched.
// Returns how many bytes were handled; the rest waits for more input.
static std::size_t rewrite_lines(char *window, std::size_t filled, bool at_end, Output *out) {
    char *end = window + filled;
    char *copy_from = window;
    char *line = window; // the start of the first line not yet handled
    while (line < end) {
        auto *v = static_cast<char *>(std::memchr(line, 'V', static_cast<std::size_t>(end - line)));
        if (v == nullptr) {
            line = at_end ? end : start_of_line(line, end);
            break;
        }
        char *start = start_of_line(line, v);
        auto *newline =
            static_cast<char *>(std::memchr(v, '\n', static_cast<std::size_t>(end - v)));
        if (newline == nullptr && !at_end) {
            line = start;
            break;
        }
        char *line_end = newline != nullptr ? newline + 1 : end;
        VertexLine vertex;
        if (find_vertex(start, static_cast<std::size_t>(line_end - start), &vertex)) {
            emit(out, copy_from, static_cast<std::size_t>(start + vertex.token_end - copy_from));
            emit_coordinates(out, vertex.numbers);
            copy_from = start + vertex.numbers_end;
        }
        line = line_end;
    }
    emit(out, copy_from, static_cast<std::size_t>(line - copy_from));
    return static_cast<std::size_t>(line - window);
}

int rewrite_model(std::FILE *input, std::FILE *output) {
    // One spare byte past the window lets the last line borrow a terminator.
    std::size_t capacity = BLOCK_SIZE;
    auto *window = static_cast<char *>(std::malloc(capacity + 1));
    Output out = {output, static_cast<char *>(std::malloc(BLOCK_SIZE)), 0, false};
    int status = REWRITE_DONE;
    if (window == nullptr || out.block == nullptr) {
        status = REWRITE_OUT_OF_MEMORY;
    }
    std::size_t filled = 0;
    bool at_end = false;
    while (status == REWRITE_DONE && !at_end) {
        if (filled == capacity) {
            auto *grown = static_cast<char *>(std::realloc(window, 2 * capacity + 1));
            if (grown == nullptr) {
                status = REWRITE_OUT_OF_MEMORY;
                break;
            }
            window = grown;
            capacity *= 2;
        }
        std::size_t wanted = capacity - filled;
        std::size_t got = std::fread(window + filled, 1, wanted, input);
        filled += got;
        if (got < wanted) {
            if (std::ferror(input)) {
                status = REWRITE_READ_FAILED;
                break;
            }
            at_end = true;
        }
        std::size_t handled = rewrite_lines(window, filled, at_end, &out);
        std::memmove(window, window + handled, filled - handled);
        filled -= handled;
        if (out.failed) {
            status = REWRITE_WRITE_FAILED;
        }
    }
    if (status == REWRITE_DONE) {
        flush_output(&out);
        if (out.failed) {
            status = REWRITE_WRITE_FAILED;
        }
    }
    std::free(window);
    std::free(out.block);
    return status;
}
