#include "rewrite/commands.h"

#include "rewrite/numbers.h"

#include <cmath>
#include <cstring>

// Room for " %0.8f" of every number a line can hold.
constexpr std::size_t NUMBERS_TEXT_CAPACITY = MOST_NUMBERS * COORDINATE_TEXT_CAPACITY;

Scaling scaling_for(float x, float y, float z) {
    Scaling scaling = {{x, y, z}, {std::fabs(x), std::fabs(y), std::fabs(z)}, false};
    scaling.mirror = static_cast<double>(x) * y * z < 0;
    return scaling;
}

namespace {

/* ---- Reading a line ---- */

// Whether text[0, length) is keyword, which is given in lower case, in any case.
bool same_word(const char *text, std::size_t length, const char *keyword) {
    for (std::size_t i = 0; i < length; i++) {
        if (keyword[i] == '\0' || lower_case(text[i]) != keyword[i]) {
            return false;
        }
    }
    return keyword[length] == '\0';
}

// Reads count numbers from the line at from, as the C library reads them from the line alone;
// they must end within the line's limit. Sets *end to where the last one ends, and says when
// one is already more than a coordinate can hold, so that no factor is blamed for it.
bool read_numbers(const ModelLine &line, std::size_t from, std::size_t count, float *numbers,
                  std::size_t *end) {
    std::size_t consumed = 0;
    if (!scan_numbers(line.text + from, line.held - from, count, numbers, &consumed) ||
        from + consumed > line.limit) {
        return false;
    }
    for (std::size_t i = 0; i < count; i++) {
        if (!std::isfinite(numbers[i])) {
            *line.held_unusable = true;
        }
    }
    *end = from + consumed;
    return true;
}

// Finds the index token after from: an optional sign and digits standing as a whole token,
// within the line's limit. Sets *start and *end around it.
bool read_index(const ModelLine &line, std::size_t from, std::size_t *start, std::size_t *end) {
    const char *text = line.text;
    std::size_t p = from;
    while (is_scan_space(text[p])) {
        p++;
    }
    *start = p;
    if (text[p] == '+' || text[p] == '-') {
        p++;
    }
    std::size_t digits = p;
    while (is_digit(text[p])) {
        p++;
    }
    *end = p;
    return p > digits && (text[p] == '\0' || is_scan_space(text[p])) && p <= line.limit;
}

/* ---- Writing a line ---- */

enum class CaseStyle { LOWER, UPPER, MIXED };

// Added keywords follow the case of the line's own: "rotate" brings "scale", "ROTATE"
// brings "SCALE", anything else "Scale".
CaseStyle case_style(const ModelLine &line) {
    bool has_lower = false;
    bool has_upper = false;
    for (std::size_t i = line.command; i < line.command_end; i++) {
        has_lower = has_lower || (line.text[i] >= 'a' && line.text[i] <= 'z');
        has_upper = has_upper || (line.text[i] >= 'A' && line.text[i] <= 'Z');
    }
    if (!has_upper) {
        return CaseStyle::LOWER;
    }
    return has_lower ? CaseStyle::MIXED : CaseStyle::UPPER;
}

// Writes keyword, given as "Scale" is spelled, in style; returns its length.
std::size_t write_keyword(const char *keyword, CaseStyle style, char *text) {
    std::size_t length = std::strlen(keyword);
    for (std::size_t i = 0; i < length; i++) {
        char c = keyword[i];
        if (style == CaseStyle::LOWER) {
            c = lower_case(c);
        } else if (style == CaseStyle::UPPER && c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        text[i] = c;
    }
    return length;
}

// How an added Scale line's numbers are written: %0.8f would turn a factor such as 2.584e-8
// into 0.00000003, and the model would come out a size other than the one asked, so they get
// the decimals that give the factor back. Numbers a line holds are written as %0.8f.
enum class Decimals { EIGHT, EXACT };

// Writes " %0.8f" for each number, or its exact form; returns the length. A number that is
// not finite would break the model where it is read, so the line says so.
std::size_t write_numbers(const ModelLine &line, const float *numbers, std::size_t count,
                          char *text, Decimals decimals = Decimals::EIGHT) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; i++) {
        if (!std::isfinite(numbers[i])) {
            *line.unusable = true;
        }
        text[length++] = ' ';
        length += decimals == Decimals::EXACT ? format_exact_coordinate(numbers[i], text + length)
                                              : format_coordinate(numbers[i], text + length);
    }
    return length;
}

// The line end that lines added before this one take: its own, or LF between the lines when
// it has none or is too long to hold whole.
const char *added_line_end(const ModelLine &line) {
    const char *own = line_end_text(line.text, line.text + line.held);
    return line.whole && own[0] != '\0' ? own : "\n";
}

// Writes a line before the rewritten one: its indentation, keyword in the line's case style,
// then tail (numbers, or fixed text), then its line end.
void emit_line_before(const ModelLine &line, const char *keyword, const char *tail,
                      std::size_t tail_length, Output *out) {
    emit(out, line.text, line.command);
    char spelled[sizeof "TransformBegin"];
    emit(out, spelled, write_keyword(keyword, case_style(line), spelled));
    emit(out, tail, tail_length);
    const char *end = added_line_end(line);
    emit(out, end, std::strlen(end));
}

// Prepares in after a line like the rewritten one's: its indentation, keyword and numbers,
// written exactly, as an added line's are.
void prepare_line_after(const ModelLine &line, const char *keyword, const float *numbers,
                        std::size_t count, AddedLine *after) {
    std::memcpy(after->text, line.text, line.command);
    std::size_t length = line.command;
    length += write_keyword(keyword, case_style(line), after->text + length);
    length += write_numbers(line, numbers, count, after->text + length, Decimals::EXACT);
    after->length = length;
}

// Writes the line up to token_end as typed, then the numbers rewritten.
void emit_numbers_after(const ModelLine &line, std::size_t token_end, const float *numbers,
                        std::size_t count, Output *out) {
    emit(out, line.text, token_end);
    char text[NUMBERS_TEXT_CAPACITY];
    emit(out, text, write_numbers(line, numbers, count, text));
}

/* ---- The commands ---- */

// Rewrites the three numbers after token_end as those numbers times by[0..2].
bool rewrite_three_times(const ModelLine &line, std::size_t token_end, const float *by, Output *out,
                         std::size_t *rest_from) {
    float numbers[3];
    if (!read_numbers(line, token_end, 3, numbers, rest_from)) {
        return false;
    }
    for (int axis = 0; axis < 3; axis++) {
        numbers[axis] *= by[axis];
    }
    emit_numbers_after(line, token_end, numbers, 3, out);
    return true;
}

// Where a vertex line's numbers start: after its keyword, the line's first "vertex" in any
// case, and whatever is joined to it. False when the line holds none within its limit.
bool vertex_numbers_start(const ModelLine &line, std::size_t *token_end) {
    constexpr std::size_t KEYWORD_LENGTH = sizeof "vertex" - 1;
    std::size_t searched = line.held < line.limit ? line.held : line.limit;
    std::size_t keyword = line.command;
    while (keyword + KEYWORD_LENGTH <= searched &&
           !same_word(line.text + keyword, KEYWORD_LENGTH, "vertex")) {
        keyword++;
    }
    if (keyword + KEYWORD_LENGTH > searched) {
        return false;
    }
    *token_end = line.command_end;
    if (keyword != line.command) {
        *token_end = keyword;
        while (line.text[*token_end] != '\0' && !is_scan_space(line.text[*token_end])) {
            ++*token_end;
        }
    }
    return true;
}

// Vertex and VertexExt: the coordinates are the model's shape. Text before the keyword is
// copied.
bool rewrite_vertex(const Command &, const ModelLine &line, const Scaling &scaling, Output *out,
                    std::size_t *rest_from, AddedLine *) {
    std::size_t token_end = 0;
    return vertex_numbers_start(line, &token_end) &&
           rewrite_three_times(line, token_end, scaling.factor, out, rest_from);
}

// Translate moves what follows it by its numbers, so they scale as coordinates do.
bool rewrite_translate(const Command &, const ModelLine &line, const Scaling &scaling, Output *out,
                       std::size_t *rest_from, AddedLine *) {
    return rewrite_three_times(line, line.command_end, scaling.factor, out, rest_from);
}

// A block is a box centred where it stands, so a mirror maps it onto itself: its sizes scale
// by the factors' sizes.
bool rewrite_block(const Command &, const ModelLine &line, const Scaling &scaling, Output *out,
                   std::size_t *rest_from, AddedLine *) {
    return rewrite_three_times(line, line.command_end, scaling.size, out, rest_from);
}

// Rotate turns what follows it. Under a uniform scale it commutes with the scale; a mirror
// turns it the other way about the mirrored axis. Under sizes that differ, S·R·S⁻¹ is no
// rotation, so the line is kept between a Scale by S and one by S⁻¹, as commands compose in
// order.
bool rewrite_rotate(const Command &, const ModelLine &line, const Scaling &scaling, Output *out,
                    std::size_t *rest_from, AddedLine *after) {
    const float *s = scaling.factor;
    if (s[0] == s[1] && s[1] == s[2]) {
        return false;
    }
    float axis[3];
    std::size_t axis_end = 0;
    float angle;
    std::size_t end = 0;
    if (!read_numbers(line, line.command_end, 3, axis, &axis_end) ||
        !read_numbers(line, axis_end, 1, &angle, &end)) {
        return false;
    }
    if (scaling.size[0] == scaling.size[1] && scaling.size[1] == scaling.size[2]) {
        float turn = scaling.mirror ? -1.0F : 1.0F;
        for (int i = 0; i < 3; i++) {
            axis[i] *= s[i] < 0 ? -turn : turn;
        }
        emit_numbers_after(line, line.command_end, axis, 3, out);
        *rest_from = axis_end;
        return true;
    }
    char scale[NUMBERS_TEXT_CAPACITY];
    emit_line_before(line, "Scale", scale, write_numbers(line, s, 3, scale, Decimals::EXACT), out);
    const float inverse[3] = {1.0F / s[0], 1.0F / s[1], 1.0F / s[2]};
    prepare_line_after(line, "Scale", inverse, 3, after);
    *rest_from = 0;
    return true;
}

// Transform replaces the current transform with its matrix M (column order, the translation
// in 12 to 14), which becomes S·M·S⁻¹: element (row r, column c) times S[r] / S[c].
bool rewrite_transform(const Command &, const ModelLine &line, const Scaling &scaling, Output *out,
                       std::size_t *rest_from, AddedLine *) {
    const float s4[4] = {scaling.factor[0], scaling.factor[1], scaling.factor[2], 1.0F};
    float matrix[16];
    if (!read_numbers(line, line.command_end, 16, matrix, rest_from)) {
        return false;
    }
    for (int k = 0; k < 16; k++) {
        float row = s4[k % 4];
        float column = s4[k / 4];
        if (row != column) {
            float scaled = matrix[k] * row;
            matrix[k] = scaled / column;
        }
    }
    emit_numbers_after(line, line.command_end, matrix, 16, out);
    return true;
}

// Round primitives are built around the Y axis and are symmetric about their own Z plane, so
// mirroring one is a half turn: the line goes in a transform of its own that scales by the
// factors' sizes and turns it. A negative Scale would turn it inside out.
bool rewrite_round_primitive(const Command &command, const ModelLine &line, const Scaling &scaling,
                             Output *out, std::size_t *rest_from, AddedLine *after) {
    const float *s = scaling.factor;
    float numbers[MOST_NUMBERS];
    std::size_t end = 0;
    if ((s[0] == 1 && s[1] == 1 && s[2] == 1) ||
        !read_numbers(line, line.command_end, command.numbers, numbers, &end)) {
        return false;
    }
    emit_line_before(line, "TransformBegin", "", 0, out);
    char scale[NUMBERS_TEXT_CAPACITY];
    emit_line_before(line, "Scale", scale,
                     write_numbers(line, scaling.size, 3, scale, Decimals::EXACT), out);
    const char *half_turn = nullptr;
    if (s[0] < 0 && s[1] < 0) {
        half_turn = " 0 0 1 180";
    } else if (s[0] < 0) {
        half_turn = " 0 1 0 180";
    } else if (s[1] < 0) {
        half_turn = " 1 0 0 180";
    }
    if (half_turn != nullptr) {
        emit_line_before(line, "Rotate", half_turn, std::strlen(half_turn), out);
    }
    prepare_line_after(line, "TransformEnd", nullptr, 0, after);
    *rest_from = 0;
    return true;
}

// Readers draw one side of a face, the side its vertices turn about counter-clockwise; a mirror
// reverses that turn, so the order of the indices after the first is reversed, which keeps the
// first index and so a quad's diagonal. A polygon's count comes first and stays first.
bool rewrite_face(const Command &command, const ModelLine &line, const Scaling &scaling,
                  Output *out, std::size_t *rest_from, AddedLine *) {
    if (!scaling.mirror) {
        return false;
    }
    std::size_t count = command.numbers;
    std::size_t count_start = 0;
    std::size_t count_end = line.command_end;
    if (count == 0) {
        if (!read_index(line, line.command_end, &count_start, &count_end) ||
            line.text[count_start] == '-') {
            return false;
        }
        for (std::size_t p = count_start; p < count_end && count <= line.held; p++) {
            if (line.text[p] != '+') {
                count = count * 10 + static_cast<std::size_t>(line.text[p] - '0');
            }
        }
        if (count < 3 || count > line.held) {
            return false;
        }
    }
    std::size_t first_start = 0;
    std::size_t first_end = 0;
    if (!read_index(line, count_end, &first_start, &first_end)) {
        return false;
    }
    std::size_t last_end = first_end;
    for (std::size_t i = 1; i < count; i++) {
        std::size_t start = 0;
        if (!read_index(line, last_end, &start, &last_end)) {
            return false;
        }
    }
    emit(out, line.text, line.command_end);
    if (command.numbers == 0) {
        emit(out, " ", 1);
        emit(out, line.text + count_start, count_end - count_start);
    }
    emit(out, " ", 1);
    emit(out, line.text + first_start, first_end - first_start);
    // The other indices, from the last back to the second.
    std::size_t p = last_end;
    while (p > first_end) {
        std::size_t token_end = p;
        while (!is_scan_space(line.text[p - 1])) {
            p--;
        }
        emit(out, " ", 1);
        emit(out, line.text + p, token_end - p);
        while (p > first_end && is_scan_space(line.text[p - 1])) {
            p--;
        }
    }
    *rest_from = last_end;
    return true;
}

// What happens to each command's line. Scale commutes with the factors, and Identity,
// clumps, transform blocks and prototypes hold no sizes: their lines are copied, and are here
// for what they do to the model's shape. Materials and the rest are neither.
const Command COMMANDS[] = {
    // Faces first: after vertices they are a model's most common lines.
    {"quad", 4, rewrite_face, Geometry::FACE},
    {"triangle", 3, rewrite_face, Geometry::FACE},
    {"polygon", 0, rewrite_face, Geometry::FACE},
    {"quadext", 4, rewrite_face, Geometry::FACE},
    {"triangleext", 3, rewrite_face, Geometry::FACE},
    {"polygonext", 0, rewrite_face, Geometry::FACE},
    {"translate", 3, rewrite_translate, Geometry::TRANSLATE},
    {"rotate", 4, rewrite_rotate, Geometry::ROTATE},
    {"transform", 16, rewrite_transform, Geometry::TRANSFORM},
    {"block", 3, rewrite_block, Geometry::BLOCK},
    {"cone", 3, rewrite_round_primitive, Geometry::CONE},
    {"cylinder", 4, rewrite_round_primitive, Geometry::CYLINDER},
    {"disc", 3, rewrite_round_primitive, Geometry::DISC},
    {"hemisphere", 2, rewrite_round_primitive, Geometry::HEMISPHERE},
    {"sphere", 2, rewrite_round_primitive, Geometry::SPHERE},
    {"scale", 3, nullptr, Geometry::SCALE},
    {"identity", 0, nullptr, Geometry::IDENTITY},
    {"transformbegin", 0, nullptr, Geometry::TRANSFORM_BEGIN},
    {"transformend", 0, nullptr, Geometry::TRANSFORM_END},
    {"clumpbegin", 0, nullptr, Geometry::CLUMP_BEGIN},
    {"clumpend", 0, nullptr, Geometry::CLUMP_END},
    {"protobegin", 0, nullptr, Geometry::PROTO_BEGIN},
    {"protoend", 0, nullptr, Geometry::PROTO_END},
    {"protoinstance", 0, nullptr, Geometry::PROTO_INSTANCE},
};

// A line that starts with "v" is a vertex line when it holds "vertex", wherever that is.
const Command VERTEX = {"vertex", 3, rewrite_vertex, Geometry::VERTEX};

// The first letters of the vertex's keyword and the table's, or only of those whose geometry
// is more than a vertex, a face or nothing.
CommandLetters command_letters(bool shapes_only) {
    CommandLetters letters = {};
    if (!shapes_only) {
        letters.starts[static_cast<unsigned char>(VERTEX.keyword[0])] = true;
    }
    for (const Command &command : COMMANDS) {
        if (!shapes_only ||
            (command.geometry != Geometry::NONE && command.geometry != Geometry::FACE)) {
            letters.starts[static_cast<unsigned char>(command.keyword[0])] = true;
        }
    }
    return letters;
}

} // namespace

const CommandLetters COMMAND_LETTERS = command_letters(false);
const CommandLetters SHAPE_COMMAND_LETTERS = command_letters(true);

namespace {

// The first three letters of the keywords of the commands whose geometry is more than a
// vertex, a face or nothing, in lower case: every keyword has at least four.
struct Prefixes {
    char three[sizeof COMMANDS / sizeof COMMANDS[0]][3];
    std::size_t count;
};

Prefixes shape_command_prefixes() {
    Prefixes prefixes = {};
    for (const Command &command : COMMANDS) {
        bool known = false;
        for (std::size_t i = 0; i < prefixes.count; i++) {
            known = known || std::memcmp(prefixes.three[i], command.keyword, 3) == 0;
        }
        if (command.geometry != Geometry::NONE && command.geometry != Geometry::FACE && !known) {
            std::memcpy(prefixes.three[prefixes.count++], command.keyword, 3);
        }
    }
    return prefixes;
}

const Prefixes SHAPE_COMMAND_PREFIXES = shape_command_prefixes();

// Where a line's command token starts: after its indentation, spaces and tabs.
std::size_t command_start(const char *text) {
    std::size_t command = 0;
    while (text[command] == ' ' || text[command] == '\t') {
        command++;
    }
    return command;
}

} // namespace

bool may_name_shape_command(const char *text) {
    const char *command = text + command_start(text);
    if (!may_start_shape_command(command[0])) {
        return false;
    }
    // A NUL among the first three ends the token short of any keyword, and is no letter.
    const char three[3] = {lower_case(command[0]), lower_case(command[1]),
                           command[1] != '\0' ? lower_case(command[2]) : '\0'};
    for (std::size_t i = 0; i < SHAPE_COMMAND_PREFIXES.count; i++) {
        if (std::memcmp(SHAPE_COMMAND_PREFIXES.three[i], three, 3) == 0) {
            return true;
        }
    }
    return false;
}

const Command *find_command(const ModelLine &line) {
    if (lower_case(line.text[line.command]) == 'v') {
        return &VERTEX;
    }
    for (const Command &command : COMMANDS) {
        if (same_word(line.text + line.command, line.command_end - line.command, command.keyword)) {
            return &command;
        }
    }
    return nullptr;
}

const Command *read_command(ModelLine *line) {
    const char *text = line->text;
    std::size_t command = command_start(text);
    line->command = command;
    line->command_end = command;
    if (!may_start_command(text[command])) {
        return nullptr;
    }
    while (text[line->command_end] != '\0' && !is_scan_space(text[line->command_end])) {
        line->command_end++;
    }
    return find_command(*line);
}

bool read_command_numbers(const Command &command, const ModelLine &line, float *numbers) {
    std::size_t from = line.command_end;
    if (command.geometry == Geometry::VERTEX && !vertex_numbers_start(line, &from)) {
        return false;
    }
    std::size_t end = 0;
    return read_numbers(line, from, command.numbers, numbers, &end);
}
