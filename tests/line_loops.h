// The rewriter's two line loops, the fused one and the command table's, run on a model held
// in memory, for the tests and the fuzzer that compare them.
#pragma once

#include "rewrite/fast_lines.h"

#include <cstdlib>
#include <string>
#include <vector>

// What a line loop made of a model given to it whole, as its last stretch.
struct LoopResult {
    bool started; // the rewriter had the memory it asks for
    std::string text;
    std::size_t handled;
    std::size_t lines_ended;
    std::size_t unusable_line;
};

using LineLoop = std::size_t (*)(Rewriter *, char *, std::size_t, bool);

inline LoopResult run_line_loop(LineLoop loop, const std::string &model, const Scaling &scaling,
                                std::size_t line_limit) {
    Rewriter r;
    if (!start_rewriter(&r, scaling, line_limit)) {
        return {};
    }
    restart_rewriter(&r, {static_cast<char *>(std::malloc(16)), 16, 0, false});
    // The byte after the model, which a line borrows.
    std::vector<char> window(model.begin(), model.end());
    window.push_back('\0');
    std::size_t handled = loop(&r, window.data(), model.size(), true);
    LoopResult result = {true, std::string(r.out.block, r.out.used), handled, r.lines_ended,
                         r.unusable_line};
    std::free(r.out.block);
    end_rewriter(&r);
    return result;
}

// Whether the two loops made the same of a model.
inline bool same_result(const LoopResult &a, const LoopResult &b) {
    return a.started && b.started && a.text == b.text && a.handled == b.handled &&
           a.lines_ended == b.lines_ended && a.unusable_line == b.unusable_line;
}
