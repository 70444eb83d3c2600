// The rewriter on arbitrary bytes, factors, block sizes and line limits. The first two bytes
// choose the block size and the line limit, the next 12 are the three factors' bit patterns,
// then a plan byte and two bytes of a position (little-endian), the rest is the model. Small
// blocks and limits bring chunk edges inside lines, lines waiting for the rest of their bytes,
// lines too long to hold and large writes within reach of small inputs. Checks, on every input:
// no crash or overrun; the model rewritten whole equal to its lines rewritten one by one (lines
// are independent, so where the blocks fall must not matter); each line's output ending with
// the line's own end, an LF, a CR LF or a CR alone; lines that name no scaled command
// byte-identical; a line within the limit rewritten as with no limit, and a longer one either
// so or unchanged; a number that is not finite stopping the run at its own line; the fast
// number paths, one at a time and in batches of three, agreeing with the C library on every
// line; and the new model no more than MOST_GROWTH times as long as the original, as a zipped
// member's headers count on.
// The fused line loop must give what the command table gives, byte for byte, and the model
// read from a file and written to one (through their descriptors, straight past the streams'
// buffers) what it gives through streams of the fuzzer's own.
// The plan byte: when its low three bits are all set (one input in eight, as threads cost
// far more than the rest), the model rewritten by three threads in small chunks must equal it
// rewritten by one, the threads starting only after the position's bytes when bit 3 is set,
// as for a model from a pipe, and a file of it read by three threads at their chunks' offsets
// too. Bits 4 and 5 inject a failure: a read that fails at the
// position's byte (1), a write that fails there (2), or the allocation that many (3); the run
// must then report exactly that failure, unless the model failed otherwise already. Bit 6
// hands the output to the disk as it grows.
#include "line_loops.h"
#include "rewrite/batched_numbers.h"
#include "rewrite/numbers.h"
#include "rewrite/rewrite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_realloc(void *block, std::size_t size);
}

namespace {

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The rewriter's allocations, counted; the one numbered fail_at fails.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> failing_allocation{0};

bool allocation_fails() {
    std::size_t count = ++allocations;
    return count == failing_allocation.load();
}

constexpr std::size_t NEVER = SIZE_MAX;

// The model as a stream that fails when a read reaches byte fail_at, and the new model as one
// that fails when a write would pass byte fail_at.
struct Streams {
    const std::string *model;
    std::size_t read;
    std::size_t read_fails_at;
    std::string written;
    std::size_t write_fails_at;
};

ssize_t read_model(void *cookie, char *buffer, std::size_t size) {
    auto *streams = static_cast<Streams *>(cookie);
    if (streams->read >= streams->read_fails_at) {
        errno = EIO;
        return -1;
    }
    std::size_t left = streams->model->size() - streams->read;
    std::size_t before_failure = streams->read_fails_at - streams->read;
    std::size_t length = std::min({size, left, before_failure});
    std::memcpy(buffer, streams->model->data() + streams->read, length);
    streams->read += length;
    return static_cast<ssize_t>(length);
}

// A failed write writes nothing and returns 0, as the C library asks of a cookie stream: a
// negative count would be taken for a count of bytes written.
ssize_t write_model(void *cookie, const char *buffer, std::size_t size) {
    auto *streams = static_cast<Streams *>(cookie);
    if (streams->written.size() + size > streams->write_fails_at) {
        errno = ENOSPC;
        return 0;
    }
    streams->written.append(buffer, size);
    return static_cast<ssize_t>(size);
}

struct Rewritten {
    RewriteStatus status;
    std::string text;
    std::size_t unusable_line;
    bool unusable_held;
    std::size_t allocations;
};

struct Failure {
    std::size_t read_at = NEVER;
    std::size_t write_at = NEVER;
    std::size_t allocation = 0; // 0: none fails
};

Rewritten rewrite(const std::string &model, RewriteSettings settings, Failure failure = {}) {
    Streams streams = {&model, 0, failure.read_at, {}, failure.write_at};
    std::FILE *input = fopencookie(&streams, "r", {read_model, nullptr, nullptr, nullptr});
    std::FILE *output = fopencookie(&streams, "w", {nullptr, write_model, nullptr, nullptr});
    check(input != nullptr && output != nullptr);
    // Unbuffered, so that a failing write fails within the run.
    std::setvbuf(output, nullptr, _IONBF, 0);
    allocations = 0;
    failing_allocation = failure.allocation;
    RewriteOutcome outcome = rescale_model(input, output, settings);
    failing_allocation = 0;
    std::fclose(input);
    std::fclose(output);
    return {outcome.status, streams.written, outcome.unusable_line, outcome.unusable_held,
            allocations.load()};
}

// Writes text to a new file in memory and returns it, at its start.
int file_holding(const std::string &text) {
    int file = memfd_create("model", 0);
    check(file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
          lseek(file, 0, SEEK_SET) == 0);
    return file;
}

// The model read from a file and the new model written to another, both in memory.
Rewritten rewrite_files(const std::string &model, RewriteSettings settings) {
    std::FILE *input = fdopen(file_holding(model), "rb");
    int written = file_holding("");
    std::FILE *output = fdopen(written, "wb");
    check(input != nullptr && output != nullptr);
    allocations = 0;
    RewriteOutcome outcome = rescale_model(input, output, settings);
    check(std::fflush(output) == 0);
    std::string text(static_cast<std::size_t>(lseek(written, 0, SEEK_END)), '\0');
    check(pread(written, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    std::fclose(input);
    std::fclose(output);
    return {outcome.status, text, outcome.unusable_line, outcome.unusable_held, allocations.load()};
}

// The fused loop against the command table's: the same bytes, line ends and first line that
// gave a number not finite.
void check_fused_as_table(const std::string &model, const float *factors, std::size_t line_limit) {
    Scaling scaling = scaling_for(factors[0], factors[1], factors[2]);
    check(same_result(run_line_loop(rewrite_lines, model, scaling, line_limit),
                      run_line_loop(rewrite_lines_by_table, model, scaling, line_limit)));
}

// The model's lines as readers split them: each ends at an LF, a CR LF or a CR alone.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t found = text.find_first_of("\r\n", start);
        std::size_t end = found == std::string::npos ? text.size() : found + 1;
        if (found != std::string::npos && text[found] == '\r' && end < text.size() &&
            text[end] == '\n') {
            end++;
        }
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string line_end(const std::string &line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        return "\r\n";
    }
    return !line.empty() && (line.back() == '\n' || line.back() == '\r')
               ? line.substr(line.size() - 1)
               : "";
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

// The batched routines against those of one number at a time on the text after the line's
// first token (from the separator after it), the bytes the batch reads past the line all NUL:
// the three numbers it takes, and their end, as the C library reads them, and the batch of
// their products printed as one at a time.
void check_batches_agree(const std::string &line, std::size_t token_end, const float *factors) {
    std::string text = line.substr(token_end) + std::string(BATCH_READ, '\0');
    float batched[3] = {0, 0, 0};
    const char *end = scan_three_coordinates(text.c_str(), batched);
    if (end != nullptr) {
        float plain[3];
        std::size_t consumed = 0;
        check(scan_numbers_plain(text.c_str(), 3, plain, &consumed));
        check(static_cast<std::size_t>(end - text.c_str()) == consumed);
        check(std::memcmp(batched, plain, sizeof plain) == 0);
    }
    // The factors themselves when nothing was read: any floats the input's bytes make.
    const float products[3] = {batched[0] * factors[0], batched[1] * factors[1],
                               batched[2] * factors[2]};
    const float *values = end != nullptr ? products : factors;
    char in_batch[3 * (1 + COORDINATE_TEXT_CAPACITY)];
    char one_at_a_time[3 * (1 + COORDINATE_TEXT_CAPACITY)];
    std::size_t length = format_three_coordinates(values, in_batch);
    check(length == format_coordinates_one_at_a_time(values, one_at_a_time) &&
          std::memcmp(in_batch, one_at_a_time, length) == 0);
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
    check_batches_agree(line, start, factors);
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

// A failure injected into a run whose model rewrites cleanly is reported as that failure, or
// not at all when it lies past what the run reads (the end of the model is read too), writes
// or allocates.
void check_injected(const std::string &model, RewriteSettings settings, const Rewritten &clean,
                    unsigned kind, std::size_t at) {
    Failure failure;
    RewriteStatus expected = RewriteStatus::REWRITTEN;
    if (kind == 1) {
        failure.read_at = at;
        expected = at <= model.size() ? RewriteStatus::READ_FAILED : RewriteStatus::REWRITTEN;
    } else if (kind == 2) {
        failure.write_at = at;
        expected = at < clean.text.size() ? RewriteStatus::WRITE_FAILED : RewriteStatus::REWRITTEN;
    } else {
        failure.allocation = 1 + at % (clean.allocations + 1);
    }
    Rewritten failed = rewrite(model, settings, failure);
    // The allocations of two runs may differ by a block grown once more, as where rewritten
    // lines start in their block follows the address memory comes at: the failing one is the
    // run's own when it counted that many.
    if (kind == 3) {
        expected = failed.allocations >= failure.allocation ? RewriteStatus::OUT_OF_MEMORY
                                                            : RewriteStatus::REWRITTEN;
    }
    if (clean.status != RewriteStatus::REWRITTEN) {
        check(failed.status != RewriteStatus::REWRITTEN);
        return;
    }
    check(failed.status == expected);
    if (expected == RewriteStatus::REWRITTEN) {
        check(failed.text == clean.text);
    }
}

} // namespace

extern "C" {
void *__wrap_malloc(std::size_t size) {
    return allocation_fails() ? nullptr : __real_malloc(size);
}

void *__wrap_realloc(void *block, std::size_t size) {
    return allocation_fails() ? nullptr : __real_realloc(block, size);
}

int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    RewriteSettings settings = {64, 64, 1, 0, false};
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
    unsigned plan = 0;
    std::size_t at = 0;
    if (size >= 3) {
        plan = data[0];
        at = data[1] + std::size_t{256} * data[2];
        data += 3;
        size -= 3;
    }
    // The output handed to the disk as it grows, as a new model that replaces a file is.
    settings.write_out = (plan & 64) != 0;
    settings.factors = {factors[0], factors[1], factors[2]};
    std::string model(reinterpret_cast<const char *>(data), size);

    check_fused_as_table(model, factors, settings.line_limit);
    Rewritten whole = rewrite(model, settings);
    check(whole.status != RewriteStatus::REWRITTEN ||
          whole.text.size() <= MOST_GROWTH * model.size());
    auto check_same = [&whole](const Rewritten &other) {
        check(other.status == whole.status);
        check(other.status != RewriteStatus::REWRITTEN || other.text == whole.text);
        check(other.unusable_line == whole.unusable_line);
        check(other.unusable_line == 0 || other.unusable_held == whole.unusable_held);
    };
    check_same(rewrite_files(model, settings));
    if ((plan & 7) == 7) {
        RewriteSettings threads = settings;
        threads.threads = 3;
        threads.parallel_from = (plan & 8) != 0 ? at : 0;
        check_same(rewrite(model, threads));
        check_same(rewrite_files(model, threads));
    }
    unsigned injected = (plan >> 4) & 3;
    if (injected != 0) {
        check_injected(model, settings, whole, injected, at);
    }
    // Nothing but a number that is not finite can stop a run here, at the line that gave it.
    check(whole.status == RewriteStatus::REWRITTEN ||
          whole.status == RewriteStatus::NUMBER_UNUSABLE);
    check((whole.status == RewriteStatus::NUMBER_UNUSABLE) == (whole.unusable_line != 0));
    std::string one_by_one;
    std::size_t line_number = 0;
    for (const std::string &line : lines_of(model)) {
        line_number++;
        Rewritten rewritten = rewrite(line, settings);
        if (rewritten.status != RewriteStatus::REWRITTEN) {
            check(rewritten.status == RewriteStatus::NUMBER_UNUSABLE &&
                  rewritten.unusable_line == 1);
            // The whole model stopped at the first such line, and so here.
            check(whole.unusable_line == line_number);
            check(whole.unusable_held == rewritten.unusable_held);
            return 0;
        }
        one_by_one += rewritten.text;
        check(ends_with(rewritten.text, line_end(line)));
        check_numbers_agree(line, factors);
        if (!may_change(line)) {
            check(rewritten.text == line);
            continue;
        }
        // A limit past the line's end sees the whole line, as no limit would.
        Rewritten unbounded = rewrite(line, {4096, line.size() + 1, 1, 0, false, settings.factors});
        if (line.size() <= settings.line_limit) {
            check(rewritten.text == unbounded.text);
        } else if (line_end(line) != "\r\n" && line_end(line) != "\r") {
            // Lines added before a line too long to hold take LF, so a CR LF or CR line's differ.
            check(unbounded.status != RewriteStatus::REWRITTEN ||
                  rewritten.text == unbounded.text || rewritten.text == line);
        }
    }
    check(whole.status == RewriteStatus::REWRITTEN && whole.text == one_by_one);
    return 0;
}
}
