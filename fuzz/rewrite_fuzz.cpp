// The rewriter on arbitrary bytes with arbitrary factors. The first 12 bytes are the three
// factors' bit patterns, the rest is the model. Checks, on every input: no crash or overrun;
// the same number of lines, each with its line end; every line that cannot be a vertex line
// byte-identical; rewriting the result again at factors 1 1 1 changing nothing; and the fast
// number paths agreeing with the C library on every vertex line.
// The C library's %f takes a dangling exponent sign along ("1e" reads as 1, the "e" gone), so a
// third number followed by such a letter is not rewritten the same way twice: a line whose
// numbers were not followed by white space or its end is left out of the second check.
#include "rewrite/rewrite.h"
#include "rewrite/vertex_numbers.h"
#include "run/run_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string rewrite(const std::string &model) {
    // fmemopen refuses an empty buffer.
    std::FILE *input = model.empty()
                           ? std::fopen("/dev/null", "r")
                           : fmemopen(const_cast<char *>(model.data()), model.size(), "r");
    char *written = nullptr;
    std::size_t length = 0;
    std::FILE *output = open_memstream(&written, &length);
    if (rewrite_model(input, output) != REWRITE_DONE) {
        std::abort();
    }
    std::fclose(input);
    std::fclose(output);
    std::string result(written, length);
    std::free(written);
    return result;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t newline = text.find('\n', start);
        std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string line_end(const std::string &line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        return "\r\n";
    }
    return !line.empty() && line.back() == '\n' ? "\n" : "";
}

// A line that can be a vertex line: "V" first after spaces, and "Vertex" somewhere after.
bool may_be_vertex_line(const std::string &line) {
    std::size_t first = line.find_first_not_of(' ');
    return first != std::string::npos && line[first] == 'V' &&
           line.find("Vertex", first) != std::string::npos;
}

// A vertex line whose third number is followed by white space or the end of the line, or a
// line that is no vertex line at all.
bool numbers_end_cleanly(const std::string &line) {
    std::string text = line;
    VertexLine vertex;
    if (!find_vertex(text.data(), text.size(), &vertex)) {
        return true;
    }
    char next = vertex.numbers_end < line.size() ? line[vertex.numbers_end] : ' ';
    return next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\v' ||
           next == '\f' || next == '\0';
}

void set_factors(float x, float y, float z) {
    run_state.x_factor = run_state.vertex_x = x;
    run_state.y_factor = run_state.vertex_y = y;
    run_state.z_factor = run_state.vertex_z = z;
}

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The fast paths against the C library on one line, as the rewriter reads it.
void check_numbers_agree(const std::string &line) {
    std::string text = line;
    VertexLine vertex;
    if (!find_vertex(text.data(), text.size(), &vertex)) {
        return;
    }
    std::string after_token = line.substr(vertex.token_end);
    float plain[3];
    std::size_t consumed = 0;
    check(scan_vertex_numbers_plain(after_token.c_str(), plain, &consumed));
    check(std::memcmp(plain, vertex.numbers, sizeof plain) == 0);
    check(vertex.token_end + consumed == vertex.numbers_end);
    for (float number : plain) {
        for (float product : {number, number * run_state.x_factor, number * run_state.z_factor}) {
            char fast_text[COORDINATE_TEXT_CAPACITY];
            char plain_text[COORDINATE_TEXT_CAPACITY];
            std::size_t fast_length = format_coordinate(product, fast_text);
            std::size_t plain_length = format_coordinate_plain(product, plain_text);
            check(std::string(fast_text, fast_length) == std::string(plain_text, plain_length));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    float factors[3] = {2.0F, -1.0F, 0.5F};
    if (size >= sizeof factors) {
        std::memcpy(factors, data, sizeof factors);
        data += sizeof factors;
        size -= sizeof factors;
    }
    std::string model(reinterpret_cast<const char *>(data), size);
    set_factors(factors[0], factors[1], factors[2]);
    std::string once = rewrite(model);

    std::vector<std::string> before = lines_of(model);
    std::vector<std::string> after = lines_of(once);
    check(before.size() == after.size());
    for (std::size_t i = 0; i < before.size(); i++) {
        check(line_end(before[i]) == line_end(after[i]));
        if (!may_be_vertex_line(before[i])) {
            check(before[i] == after[i]);
        }
        check_numbers_agree(before[i]);
    }

    set_factors(1.0F, 1.0F, 1.0F);
    std::vector<std::string> twice = lines_of(rewrite(once));
    check(twice.size() == after.size());
    for (std::size_t i = 0; i < after.size(); i++) {
        if (numbers_end_cleanly(before[i])) {
            check(twice[i] == after[i]);
        }
    }
    return 0;
}
