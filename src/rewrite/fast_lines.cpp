#include "rewrite/fast_lines.h"

#include "rewrite/batched_numbers.h"
#include "rewrite/numbers.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The fused shapes find their keyword, numbers and indices within a line's first REACH bytes
// and read words up to WORD_READ bytes past any of them, so a line is taken up only as far
// from the window's end as both.
constexpr std::size_t REACH = 128;
constexpr std::size_t WORD_READ = 16;
// A batch of coordinates starts within reach, BATCH_SPAN before it, and reads past its span
// within the words the fused shapes may read.
static_assert(BATCH_READ - BATCH_SPAN <= WORD_READ);

// A polygon with more indices than this goes to the table.
constexpr std::size_t MOST_FAST_INDICES = 32;

// Room for a vertex line's three coordinates, each after a space.
constexpr std::size_t COORDINATES_ROOM = 3 * (1 + COORDINATE_TEXT_CAPACITY);

// Lower case for the letters of eight bytes at once: only a letter's two cases meet at its
// lower case, so a keyword compares with one word.
constexpr std::uint64_t LOWER_CASE_BITS = 0x2020202020202020;

// A keyword's letters as the word that eight bytes of text holding it load into.
constexpr std::uint64_t word_of(const char *keyword) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8 && keyword[i] != '\0'; i++) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(keyword[i])) << (8 * i);
    }
    return word;
}

constexpr std::uint64_t VERTEX = word_of("vertex");
constexpr std::uint64_t QUAD = word_of("quad");
constexpr std::uint64_t TRIANGLE = word_of("triangle");
constexpr std::uint64_t POLYGON = word_of("polygon");
constexpr std::uint64_t EXT = word_of("ext");

bool is_separator(char c) {
    return c == ' ' || c == '\t';
}

// A line as the fused shapes read it.
struct FastLine {
    char *start;
    const char *fields_bound;   // where its keyword, numbers and indices must have ended
    const char *numbers_bound;  // where the table's line limit falls
    const char *line_end_bound; // where its line end must lie: the hold, or the window's end
};

// What a fused shape made of a line, kept in locals so that the bytes written through text
// cannot be taken to change them: the line's end, past its line end, or nullptr for the table
// to judge the line; where its bytes start to be copied again; and where the output goes on.
struct LineOutcome {
    char *line_end;
    char *copy_from;
    char *text;
};

// The room a line's fused rewriting needs beyond the unchanged bytes before it: its keyword
// and fields, their numbers printed, and the words the copies run over by.
constexpr std::size_t LINE_ROOM = REACH + COORDINATES_ROOM + 2 * WORD_READ;

// Whether the command at text, whose first eight bytes in lower case are lower, is keyword
// (length letters, at most eight), or keyword and "ext", in any case, followed by a space or
// a tab; sets *token_end past it.
bool is_keyword(char *text, std::uint64_t lower, std::uint64_t keyword, std::size_t length,
                char **token_end) {
    std::uint64_t letters = length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << 8 * length) - 1;
    if ((lower & letters) != keyword) {
        return false;
    }
    char *after = text + length;
    if (!is_separator(after[0])) {
        constexpr std::uint64_t THREE_LETTERS = 0xFFFFFF;
        if (((load_eight(after) | LOWER_CASE_BITS) & THREE_LETTERS) != EXT ||
            !is_separator(after[3])) {
            return false;
        }
        after += 3;
    }
    *token_end = after;
    return true;
}

// Skips the separators before a number or an index, of which there must be one, within the
// line's first REACH bytes; nullptr otherwise.
const char *after_separators(const FastLine &line, const char *p) {
    if (!is_separator(*p)) {
        return nullptr;
    }
    do {
        p++;
    } while (is_separator(*p) && p < line.fields_bound);
    return p < line.fields_bound ? p : nullptr;
}

// The end of the line whose fields end at p: past its line end, or nullptr when there is none
// where it must lie, or the byte after its CR lies past it.
char *line_end_after(const FastLine &line, const char *p) {
    if (p >= line.line_end_bound) {
        return nullptr;
    }
    const char *end = line_end_within(p, static_cast<std::size_t>(line.line_end_bound - p), false);
    return end != nullptr ? line.start + (end - line.start) : nullptr;
}

// Copies the unchanged bytes [from, to) to text and returns where they end there. A run that
// ends within a line's first REACH bytes goes in words, which may run over by one.
char *copy_run(const char *from, const char *to, char *text) {
    auto length = static_cast<std::size_t>(to - from);
    if (length > REACH) {
        std::memcpy(text, from, length);
    } else {
        for (std::size_t i = 0; i < length; i += WORD_READ) {
            std::memcpy(text + i, from + i, WORD_READ);
        }
    }
    return text + length;
}

// Reads a vertex line's three coordinates after its keyword's token, in one batch when they
// lie well within the line's first REACH bytes, one at a time otherwise and when the batch declines
// them; returns where the third ends, or nullptr when any is not in the plain form.
const char *read_coordinates(const FastLine &line, const char *token_end, float *coordinates) {
    if (line.fields_bound - token_end >= static_cast<std::ptrdiff_t>(BATCH_SPAN)) {
        const char *batched = scan_three_coordinates(token_end, coordinates);
        if (batched != nullptr) {
            return batched;
        }
    }
    const char *p = token_end;
    for (int axis = 0; axis < 3; axis++) {
        p = after_separators(line, p);
        if (p == nullptr || (p = scan_plain_number(p, line.fields_bound + WORD_READ,
                                                   &coordinates[axis])) == nullptr) {
            return nullptr;
        }
    }
    return p;
}

// A vertex line: the three coordinates after the keyword's token read, multiplied and printed
// as the table's Vertex does, the rest of the line left to be copied. Not fused when any
// coordinate is not in the plain form, ends past the line limit or comes out not finite.
LineOutcome rewrite_vertex_line(const FastLine &line, const float *factors, char *token_end,
                                char *copy_from, char *text) {
    float coordinates[3];
    const char *p = read_coordinates(line, token_end, coordinates);
    if (p == nullptr) {
        return {};
    }
    for (int axis = 0; axis < 3; axis++) {
        coordinates[axis] *= factors[axis];
    }
    char *end = line_end_after(line, p);
    if (end == nullptr || p > line.numbers_bound || !std::isfinite(coordinates[0]) ||
        !std::isfinite(coordinates[1]) || !std::isfinite(coordinates[2])) {
        return {};
    }
    text = copy_run(copy_from, token_end, text);
    text += format_three_coordinates(coordinates, text);
    return {end, line.start + (p - line.start), text};
}

// Copies an index token of at most eight characters after a space, in one word.
char *write_index(const char *start, const char *end, char *text) {
    *text = ' ';
    std::memcpy(text + 1, start, sizeof(std::uint64_t));
    return text + 1 + (end - start);
}

// Finds the index token after p, a sign and at most seven digits standing as a whole token,
// within the line's first REACH bytes; sets *start and returns its end, or nullptr. Its digits
// are counted in one word and the byte after them must end the token, so the token is read
// once.
const char *find_index(const FastLine &line, const char *p, const char **start) {
    if ((p = after_separators(line, p)) == nullptr) {
        return nullptr;
    }
    *start = p;
    p += *p == '+' || *p == '-';
    int digits = leading_digits(load_eight(p));
    if (digits == 0 || digits == 8 || static_cast<unsigned char>(p[digits]) > ' ') {
        return nullptr;
    }
    return p + digits;
}

// A face: when the model is mirrored, its indices after the first in reverse order, as the
// table's faces do. count is how many indices the face holds, or 0 for a polygon, whose count
// comes first. Not fused when the line is not of that form or its indices end past the line
// limit.
LineOutcome rewrite_face_line(const FastLine &line, bool mirror, char *token_end, std::size_t count,
                              char *copy_from, char *text) {
    if (!mirror) {
        return {line_end_after(line, token_end), copy_from, text};
    }
    const char *p = token_end;
    const char *count_start = nullptr;
    if (count == 0) {
        if ((count_start = after_separators(line, p)) == nullptr) {
            return {};
        }
        for (p = count_start; is_digit(*p) && p - count_start < 2; p++) {
            count = count * 10 + static_cast<std::size_t>(*p - '0');
        }
        if (count < 3 || count > MOST_FAST_INDICES) {
            return {};
        }
    }
    const char *count_end = p;
    const char *starts[MOST_FAST_INDICES];
    const char *ends[MOST_FAST_INDICES];
    for (std::size_t i = 0; i < count; i++) {
        if ((p = find_index(line, p, &starts[i])) == nullptr) {
            return {};
        }
        ends[i] = p;
    }
    // A face's indices mostly end right at its LF, which one byte tells.
    char *end = p < line.line_end_bound && *p == '\n' ? line.start + (p + 1 - line.start)
                                                      : line_end_after(line, p);
    if (end == nullptr || !(*p == '\0' || is_scan_space(*p)) || p > line.numbers_bound) {
        return {};
    }
    // One space before each token, where the line has at least one.
    text = copy_run(copy_from, token_end, text);
    if (count_start != nullptr) {
        text = write_index(count_start, count_end, text);
    }
    text = write_index(starts[0], ends[0], text);
    for (std::size_t i = count - 1; i > 0; i--) {
        text = write_index(starts[i], ends[i], text);
    }
    return {end, line.start + (p - line.start), text};
}

// Rewrites the line at line.start when it is whole and has one of the common shapes, the
// unchanged bytes from copy_from first, to text, as the table would; a line that no command
// can name is left to be copied. Not fused, having written nothing, for the table to judge
// the line.
LineOutcome rewrite_common_line(const FastLine &line, const Scaling &scaling, char *copy_from,
                                char *text) {
    char *command = line.start;
    while (is_separator(*command) && command < line.fields_bound) {
        command++;
    }
    std::uint64_t lower = load_eight(command) | LOWER_CASE_BITS;
    char *token_end = nullptr;
    switch (static_cast<char>(lower)) {
    case 'v':
        return is_keyword(command, lower, VERTEX, 6, &token_end)
                   ? rewrite_vertex_line(line, scaling.factor, token_end, copy_from, text)
                   : LineOutcome{};
    case 'q':
        return is_keyword(command, lower, QUAD, 4, &token_end)
                   ? rewrite_face_line(line, scaling.mirror, token_end, 4, copy_from, text)
                   : LineOutcome{};
    case 't':
        return is_keyword(command, lower, TRIANGLE, 8, &token_end)
                   ? rewrite_face_line(line, scaling.mirror, token_end, 3, copy_from, text)
                   : LineOutcome{};
    case 'p':
        return is_keyword(command, lower, POLYGON, 7, &token_end)
                   ? rewrite_face_line(line, scaling.mirror, token_end, 0, copy_from, text)
                   : LineOutcome{};
    default:
        if (command < line.fields_bound && !may_start_command(*command)) {
            return {line_end_after(line, command), copy_from, text};
        }
        return {};
    }
}

} // namespace

std::size_t rewrite_lines(Rewriter *r, char *window, std::size_t filled, bool at_end) {
    if (r->passing) {
        return rewrite_lines_by_table(r, window, filled, at_end);
    }
    char *end = window + filled;
    char *copy_from = window;
    char *line = window;
    char *text = r->out.block + r->out.used;
    while (line < end) {
        auto available = static_cast<std::size_t>(end - line);
        std::size_t held = available < r->hold ? available : r->hold;
        if (available >= REACH + WORD_READ) {
            std::size_t room = static_cast<std::size_t>(line - copy_from) + LINE_ROOM;
            if (room > static_cast<std::size_t>(r->out.block + r->out.capacity - text)) {
                r->out.used = static_cast<std::size_t>(text - r->out.block);
                if (!grow_output(&r->out, room)) {
                    break;
                }
                text = r->out.block + r->out.used;
            }
            std::size_t limit = r->line_limit < REACH ? r->line_limit : REACH;
            FastLine fast = {line, line + REACH, line + limit, line + held};
            LineOutcome fused = rewrite_common_line(fast, r->scaling, copy_from, text);
            if (fused.line_end != nullptr) {
                r->lines_ended++;
                line = fused.line_end;
                copy_from = fused.copy_from;
                text = fused.text;
                continue;
            }
        }
        char *line_end = line_end_within(line, held, false);
        if (line_end == nullptr) {
            break;
        }
        r->out.used = static_cast<std::size_t>(text - r->out.block);
        copy_from = rewrite_line_by_table(r, line, line_end, copy_from);
        text = r->out.block + r->out.used;
        line = line_end;
    }
    r->out.used = static_cast<std::size_t>(text - r->out.block);
    emit(&r->out, copy_from, static_cast<std::size_t>(line - copy_from));
    auto handled = static_cast<std::size_t>(line - window);
    if (handled == filled) {
        return filled;
    }
    return handled + rewrite_lines_by_table(r, line, filled - handled, at_end);
}
