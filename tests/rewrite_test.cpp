// The rewriter on in-memory models: which lines change, and exactly into what.
#include "rewrite/rewrite.h"
#include "run/run_state.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

#ifdef _WIN32
const char NULL_DEVICE[] = "NUL";
#else
const char NULL_DEVICE[] = "/dev/null";
#endif

void set_factors(float x, float y, float z) {
    run_state.x_factor = run_state.vertex_x = x;
    run_state.y_factor = run_state.vertex_y = y;
    run_state.z_factor = run_state.vertex_z = z;
}

// Runs the rewriter from one temporary file to another and returns what it wrote.
std::string rewrite(const std::string &model) {
    std::FILE *input = std::tmpfile();
    std::FILE *output = std::tmpfile();
    std::fwrite(model.data(), 1, model.size(), input);
    std::rewind(input);
    EXPECT_EQ(rewrite_model(input, output), REWRITE_DONE);
    std::string result(static_cast<std::size_t>(std::ftell(output)), '\0');
    std::rewind(output);
    EXPECT_EQ(std::fread(result.data(), 1, result.size(), output), result.size());
    std::fclose(input);
    std::fclose(output);
    return result;
}

struct LineCase {
    const char *what;
    std::string input;
    std::string expected;
};

const std::string SCALED = "2.00000000 6.00000000 -3.00000000"; // 1 2 3 at factors 2 3 -1

const LineCase LINE_CASES[] = {
    {"leading spaces are copied", "  Vertex 1 2 3\n", "  Vertex " + SCALED + "\n"},
    {"the tail after the numbers is kept", "VertexExt 1.5 0 -2 0.25 0.75\n",
     "VertexExt 3.00000000 0.00000000 2.00000000 0.25 0.75\n"},
    {"a line not starting with V", "# Vertex 1 2 3\n", "# Vertex 1 2 3\n"},
    {"a tab does not count as a blank", "\tVertex 1 2 3\n", "\tVertex 1 2 3\n"},
    {"keywords match in exact case", "vertex 1 2 3\n", "vertex 1 2 3\n"},
    {"the first later keyword of a V line", "Velocity 1 2 3 Vertex 1 2 3\n",
     "Velocity 1 2 3 Vertex " + SCALED + "\n"},
    {"only the first keyword", "Vertex 1 2 3 Vertex 1 2 3\n",
     "Vertex " + SCALED + " Vertex 1 2 3\n"},
    {"a V line without a keyword", "Vert 1 2 3\n", "Vert 1 2 3\n"},
    {"a keyword followed by the newline", "Vertex\nVertexExt\n", "Vertex\nVertexExt\n"},
    {"single precision before printing", "Vertex 0.1 0.1 0.1\n",
     "Vertex 0.20000000 0.30000001 -0.10000000\n"},
    {"two spaces between fields", "Vertex  1  2  3  UV 0 1\n", "Vertex " + SCALED + "  UV 0 1\n"},
    {"tabs between fields", "Vertex\t1\t2\t3\tUV 0 1\n", "Vertex " + SCALED + "\tUV 0 1\n"},
    {"a last line without a newline", "Vertex 1 2 3", "Vertex " + SCALED},
    {"CR LF stays CR LF", "Vertex 1 2 3\r\nVertex 1 2 3 UV 0 1\r\n",
     "Vertex " + SCALED + "\r\nVertex " + SCALED + " UV 0 1\r\n"},
    {"two numbers are copied", "Vertex 1 2\n", "Vertex 1 2\n"},
    {"two numbers and CR LF", "Vertex 1 2\r\n", "Vertex 1 2\r\n"},
    {"numbers never come from the next line", "Vertex 1 2\n3 4 5\n", "Vertex 1 2\n3 4 5\n"},
    {"a keyword at the end of the file", "Vertex", "Vertex"},
    {"text where a number belongs", "Vertex 1 x 3\n", "Vertex 1 x 3\n"},
    {"a NUL ends the readable numbers", std::string("Vertex 1\0 2 3\n", 14),
     std::string("Vertex 1\0 2 3\n", 14)},
    {"a NUL in the tail is copied", std::string("Vertex 1 2 3 \0UV\n", 17),
     "Vertex " + SCALED + std::string(" \0UV\n", 5)},
    {"a NUL in an ordinary line is copied", std::string("# a\0b\n", 6), std::string("# a\0b\n", 6)},
    {"a long keyword token is kept whole", "VertexExtended 1 2 3\n",
     "VertexExtended " + SCALED + "\n"},
    {"a very long keyword token", "Vertex" + std::string(5000, 'x') + " 1 2 3\n",
     "Vertex" + std::string(5000, 'x') + " " + SCALED + "\n"},
    {"a V far into a long comment", std::string("#") + std::string(398, 'x') + "Vertex 1 2 3\n",
     std::string("#") + std::string(398, 'x') + "Vertex 1 2 3\n"},
    {"a vertex line with a long tail", "Vertex 1 2 3 " + std::string(1000, 'u') + "\n",
     "Vertex " + SCALED + " " + std::string(1000, 'u') + "\n"},
    {"the C library reads odd number forms", "Vertex +1 0x1p1 3e0\n", "Vertex " + SCALED + "\n"},
    {"an empty model", "", ""},
    {"lines around vertex lines are untouched", "ModelBegin\nVertex 1 2 3\n\nQuad 1 2 3 4\n",
     "ModelBegin\nVertex " + SCALED + "\n\nQuad 1 2 3 4\n"},
};

void PrintTo(const LineCase &line_case, std::ostream *out) {
    *out << line_case.what;
}

class LineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineTest, RewritesExactly) {
    set_factors(2, 3, -1);
    EXPECT_EQ(rewrite(GetParam().input), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Rewriter, LineTest, testing::ValuesIn(LINE_CASES));

TEST(Rewriter, FactorOneStillNormalisesToEightDecimals) {
    set_factors(1, 1, 1);
    EXPECT_EQ(rewrite("Vertex 1 2 3\n"), "Vertex 1.00000000 2.00000000 3.00000000\n");
}

TEST(Rewriter, LinesLongerThanABlockAreJudgedWhole) {
    set_factors(2, 3, -1);
    std::string comment = std::string("#") + std::string(600000, 'V') + "Vertex 1 2 3\n";
    std::string tail(700000, 'u');
    std::string model = comment + "Vertex 1 2 3 " + tail + "\n" + "Vertex 1 2 3\n";
    EXPECT_EQ(rewrite(model),
              comment + "Vertex " + SCALED + " " + tail + "\nVertex " + SCALED + "\n");
}

TEST(Rewriter, ManyLinesAcrossBlockBoundaries) {
    set_factors(2, 3, -1);
    std::string model;
    std::string expected;
    for (int i = 0; i < 40000; i++) {
        model += "Vertex 1 2 3 UV 0 " + std::to_string(i) + "\n# between\n";
        expected += "Vertex " + SCALED + " UV 0 " + std::to_string(i) + "\n# between\n";
    }
    EXPECT_EQ(rewrite(model), expected);
}

TEST(Rewriter, SlotsHoldTheLastRewrittenVertex) {
    set_factors(2, 3, -1);
    rewrite("Vertex 1 2 3\nVertex 4 5\n");
    EXPECT_EQ(run_state.vertex_x, 2.0F);
    EXPECT_EQ(run_state.vertex_y, 6.0F);
    EXPECT_EQ(run_state.vertex_z, -3.0F);
}

TEST(Rewriter, ReportsReadAndWriteFailures) {
    set_factors(1, 1, 1);
    std::FILE *sink = std::tmpfile();
#ifndef _WIN32
    // Windows' C library takes a read from a write-only stream for the end of the file.
    std::FILE *unreadable = std::fopen(NULL_DEVICE, "w");
    EXPECT_EQ(rewrite_model(unreadable, sink), REWRITE_READ_FAILED);
    std::fclose(unreadable);
#endif

    std::FILE *model = std::tmpfile();
    std::string text(100000, '#');
    std::fwrite(text.data(), 1, text.size(), model);
    std::rewind(model);
    std::FILE *unwritable = std::fopen(NULL_DEVICE, "r");
    EXPECT_EQ(rewrite_model(model, unwritable), REWRITE_WRITE_FAILED);
    std::fclose(unwritable);
    std::fclose(model);
    std::fclose(sink);
}

} // namespace
