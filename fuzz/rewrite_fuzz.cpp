// The rewriter on arbitrary bytes, factors, block sizes and line limits. The first two bytes
// choose the block size and the line limit, the next 12 are the three factors' bit patterns,
// the rest is the model. Small blocks and limits bring chunk edges inside lines, lines
// waiting for the rest of their bytes, lines too long to hold and large writes within reach
// of small inputs. Checks, on every input: no crash or overrun; the model rewritten by three
// threads in small chunks equal to it rewritten by one; the model rewritten whole equal to
// its lines rewritten one by one (lines are independent, so where the blocks fall must not
// matter);
// each line's output ending with the line's own end; lines that name no scaled command
// byte-identical; a line within the limit rewritten as with no limit, and a longer one either
// so or unchanged; and the fast number paths agreeing with the C library on every line.
#include "rewrite/numbers.h"
#include "rewrite/rewrite.h"
#include "run/run_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

std::string rewrite(const std::string &model, RewriteSettings settings) {
    // fmemopen refuses an empty buffer.
    std::FILE *input = model.empty()
                           ? std::fopen("/dev/null", "r")
                           : fmemopen(const_cast<char *>(model.data()), model.size(), "r");
    char *written = nullptr;
    std::size_t length = 0;
    std::FILE *output = open_memstream(&written, &length);
    check(rewrite_model(input, output, settings) == REWRITE_DONE);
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

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The first token after spaces and tabs, in lower case.
std::string command_of(const std::string &line) {
    std::size_t start = line.find_first_not_of(" \t");
    std::string command;
    for (std::size_t i = start; i < line.size() && !is_scan_space(line[i]) && line[i] != '\0';
         i++) {
        char c = line[i];
        command += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return command;
}

// Whether scaling can touch the line at all: a vertex line or a command it rewrites.
bool may_change(const std::string &line) {
    static const char *const SCALED[] = {"translate", "rotate",   "transform",   "block",
                                         "cone",      "cylinder", "disc",        "hemisphere",
                                         "sphere",    "triangle", "triangleext", "quad",
                                         "quadext",   "polygon",  "polygonext"};
    std::string command = command_of(line);
    if (!command.empty() && command[0] == 'v') {
        return true;
    }
    for (const char *scaled : SCALED) {
        if (command == scaled) {
            return true;
        }
    }
    return false;
}

// The fast paths against the C library on the text after the line's first token.
void check_numbers_agree(const std::string &line, const float *factors) {
    std::size_t start = line.find_first_not_of(" \t");
    while (start < line.size() && !is_scan_space(line[start]) && line[start] != '\0') {
        start++;
    }
    if (start >= line.size()) {
        return;
    }
    const char *text = line.c_str() + start;
    for (std::size_t count : {std::size_t{3}, std::size_t{16}}) {
        float fast[16];
        float plain[16];
        std::size_t fast_consumed = 0;
        std::size_t plain_consumed = 0;
        bool fast_read = scan_numbers(text, line.size() - start, count, fast, &fast_consumed);
        check(fast_read == scan_numbers_plain(text, count, plain, &plain_consumed));
        if (!fast_read) {
            continue;
        }
        check(fast_consumed == plain_consumed);
        check(std::memcmp(fast, plain, count * sizeof(float)) == 0);
        for (std::size_t i = 0; i < count; i++) {
            for (float product : {plain[i], plain[i] * factors[0], plain[i] * factors[2]}) {
                char fast_text[COORDINATE_TEXT_CAPACITY];
                char plain_text[COORDINATE_TEXT_CAPACITY];
                std::size_t fast_length = format_coordinate(product, fast_text);
                std::size_t plain_length = format_coordinate_plain(product, plain_text);
                check(std::string(fast_text, fast_length) == std::string(plain_text, plain_length));
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    RewriteSettings settings = {64, 64, 1, 0};
    if (size >= 2) {
        settings.block = 1 + data[0] * std::size_t{8};
        settings.line_limit = 1 + data[1] * std::size_t{4};
        data += 2;
        size -= 2;
    }
    float factors[3] = {2.0F, -1.0F, 0.5F};
    if (size >= sizeof factors) {
        std::memcpy(factors, data, sizeof factors);
        data += sizeof factors;
        size -= sizeof factors;
    }
    run_state.x_factor = factors[0];
    run_state.y_factor = factors[1];
    run_state.z_factor = factors[2];
    std::string model(reinterpret_cast<const char *>(data), size);

    std::string whole = rewrite(model, settings);
    RewriteSettings threads = settings;
    threads.threads = 3;
    check(rewrite(model, threads) == whole);
    std::string one_by_one;
    for (const std::string &line : lines_of(model)) {
        std::string rewritten = rewrite(line, settings);
        one_by_one += rewritten;
        check(ends_with(rewritten, line_end(line)));
        if (!may_change(line)) {
            check(rewritten == line);
        }
        // A limit past the line's end sees the whole line, as no limit would.
        std::string unbounded = rewrite(line, {4096, line.size() + 1, 1, 0});
        if (line.size() <= settings.line_limit) {
            check(rewritten == unbounded);
        } else if (line_end(line) != "\r\n") {
            // Lines added before a line too long to hold take LF, so a CR LF line's differ.
            check(rewritten == unbounded || rewritten == line);
        }
        check_numbers_agree(line, factors);
    }
    check(whole == one_by_one);
    return 0;
}
