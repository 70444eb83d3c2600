// The rewriter on in-memory models: which lines change, and exactly into what.
#include "common/characters.h"
#include "files/system.h"
#include "line_loops.h"
#include "rewrite/rewrite.h"
#include "transcript.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#ifdef __GLIBC__
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char NULL_DEVICE[] = "NUL";
#else
const char NULL_DEVICE[] = "/dev/null";
#endif

// The settings at the factors given.
RewriteSettings at(Factors factors, RewriteSettings settings = MODEL_SETTINGS) {
    settings.factors = factors;
    return settings;
}

// A new read-write file in the test's own folder. Windows' tmpfile() can give two test
// processes started at the same moment one and the same file, so it is not used.
std::FILE *scratch_file(const TestFolder &folder, const char *name) {
    std::FILE *file = std::fopen((folder.root / name).string().c_str(), "w+b");
    EXPECT_NE(file, nullptr) << "cannot create " << (folder.root / name).string();
    return file;
}

// Runs the rewriter at the factors from one scratch file to another and returns what it
// wrote, checking that it ends as expected; what it found goes to *outcome when asked for.
std::string rewrite(Factors factors, const std::string &model,
                    RewriteSettings settings = MODEL_SETTINGS,
                    RewriteStatus expected = RewriteStatus::REWRITTEN,
                    RewriteOutcome *outcome = nullptr) {
    TestFolder folder;
    std::FILE *input = scratch_file(folder, "model.rwx");
    std::FILE *output = scratch_file(folder, "new.rwx");
    if (input == nullptr || output == nullptr) {
        for (std::FILE *opened : {input, output}) {
            if (opened != nullptr) {
                std::fclose(opened);
            }
        }
        return "";
    }
    std::fwrite(model.data(), 1, model.size(), input);
    std::rewind(input);
    RewriteOutcome found = rescale_model(input, output, at(factors, settings));
    EXPECT_EQ(found.status, expected);
    if (outcome != nullptr) {
        *outcome = found;
    }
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
    Factors factors = {2, 3, -1};
};

const std::string SCALED = "2.00000000 6.00000000 -3.00000000"; // 1 2 3 at factors 2 3 -1

// The worked examples' factors: a mirror whose sizes differ.
const Factors STRETCH_MIRROR = {2, -1, 0.5F};
const Factors MIRROR_X = {-1, 1, 1};
const Factors STRETCH = {2, 3, 1};
const Factors UNIFORM = {2, 2, 2};

// Vertex lines: the three coordinates times the factors, everything around them kept.
const LineCase VERTEX_CASES[] = {
    {"leading spaces are copied", "  Vertex 1 2 3\n", "  Vertex " + SCALED + "\n"},
    {"the tail after the numbers is kept", "VertexExt 1.5 0 -2 0.25 0.75\n",
     "VertexExt 3.00000000 0.00000000 2.00000000 0.25 0.75\n"},
    {"a line not starting with V", "# Vertex 1 2 3\n", "# Vertex 1 2 3\n"},
    {"a tab indents as a space does", "\t Vertex 1 2 3\n", "\t Vertex " + SCALED + "\n"},
    {"keywords in lower case", "vertex 1 2 3\n", "vertex " + SCALED + "\n"},
    {"keywords in upper case", "VERTEXEXT 1 2 3 UV 0 1\n", "VERTEXEXT " + SCALED + " UV 0 1\n"},
    {"the first later keyword of a V line", "Velocity 1 2 3 vertex 1 2 3\n",
     "Velocity 1 2 3 vertex " + SCALED + "\n"},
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
};

// Transforms: translations scale as coordinates do, rotations and matrices are conjugated.
const LineCase TRANSFORM_CASES[] = {
    {"translate: times the factors", "translate 1 2 3\n",
     "translate 2.00000000 -2.00000000 1.50000000\n", STRETCH_MIRROR},
    {"translate: too few numbers", "Translate 1 2\n", "Translate 1 2\n", STRETCH_MIRROR},
    {"translate: a longer word is no translate", "Translated 1 2 3\n", "Translated 1 2 3\n",
     STRETCH_MIRROR},
    {"rotate: sizes that differ, between two scales", "  Rotate 0 1 0 90\r\n",
     "  Scale 2.00000000 -1.00000000 0.50000000\r\n  Rotate 0 1 0 90\r\n"
     "  Scale 0.50000000 -1.00000000 2.00000000\r\n",
     STRETCH_MIRROR},
    {"rotate: sizes that differ, no mirror", "Rotate 0 1 0 90 # turn\n",
     "Scale 2.00000000 3.00000000 1.00000000\nRotate 0 1 0 90 # turn\n"
     "Scale 0.50000000 0.33333334 1.00000000\n",
     STRETCH},
    {"rotate: lower case brings lower case, a last line keeps having no end", "rotate 0 1 0 90",
     "scale 2.00000000 -1.00000000 0.50000000\nrotate 0 1 0 90\n"
     "scale 0.50000000 -1.00000000 2.00000000",
     STRETCH_MIRROR},
    {"rotate: upper case brings upper case, tabs indent", "\t\tROTATE 1 0 0 45\n",
     "\t\tSCALE 2.00000000 -1.00000000 0.50000000\n\t\tROTATE 1 0 0 45\n"
     "\t\tSCALE 0.50000000 -1.00000000 2.00000000\n",
     STRETCH_MIRROR},
    {"rotate: far factors, the scales with the decimals that give them back",
     "Rotate 0 1 0 30\n",
     "Scale 36602540.00000000 1.00000000 0.00000002584\nRotate 0 1 0 30\n"
     "Scale 0.000000027320509 1.00000000 38699688.00000000\n",
     {36602540, 1, 0.00000002584F}},
    {"rotate: uniform scale leaves it", "Rotate 0 1 0 90\n", "Rotate 0 1 0 90\n", UNIFORM},
    {"rotate: one mirror turns the other way", "Rotate 0 1 0 90\n",
     "Rotate 0.00000000 -1.00000000 -0.00000000 90\n", MIRROR_X},
    {"rotate: two mirrors are a half turn",
     "Rotate 1 1 1 45 # tail\r\n",
     "Rotate -1.00000000 -1.00000000 1.00000000 45 # tail\r\n",
     {-2, -2, 2}},
    {"rotate: no angle", "Rotate 0 1 0\n", "Rotate 0 1 0\n", STRETCH_MIRROR},
    {"transform: S M S^-1", "Transform 0 1 0 0 -1 0 0 0 0 0 1 0 1 2 3 1 # m\n",
     "Transform 0.00000000 -0.50000000 0.00000000 0.00000000 2.00000000 0.00000000 -0.00000000 "
     "-0.00000000 0.00000000 -0.00000000 1.00000000 0.00000000 2.00000000 -2.00000000 "
     "1.50000000 1.00000000 # m\n",
     STRETCH_MIRROR},
    {"transform: fifteen numbers", "Transform 1 0 0 0 0 1 0 0 0 0 1 0 1 2 3\n",
     "Transform 1 0 0 0 0 1 0 0 0 0 1 0 1 2 3\n", STRETCH_MIRROR},
    {"scale commutes with the factors", "Scale 1 2 3\n", "Scale 1 2 3\n", STRETCH_MIRROR},
    {"identity, clumps and prototypes stay", "Identity\nClumpBegin\nProtoInstance box\n",
     "Identity\nClumpBegin\nProtoInstance box\n", STRETCH_MIRROR},
    {"transform blocks, the ends of clumps and prototypes stay, in any case",
     "TransformBegin\n  transformend\r\nCLUMPEND\nProtoBegin box\nprotoend\nidentity 1 2 3\n",
     "TransformBegin\n  transformend\r\nCLUMPEND\nProtoBegin box\nprotoend\nidentity 1 2 3\n",
     STRETCH_MIRROR},
};

// Primitives: a block scales by the factors' sizes; round ones go in a transform of their own.
const LineCase PRIMITIVE_CASES[] = {
    {"block: by the factors' sizes", "Block 1 2 3\n", "Block 2.00000000 2.00000000 1.50000000\n",
     STRETCH_MIRROR},
    {"block: too few numbers", "Block 1 2\n", "Block 1 2\n", STRETCH_MIRROR},
    {"sphere: scaled, a half turn about X for a Y mirror", "  Sphere 0.5 2\n",
     "  TransformBegin\n  Scale 2.00000000 1.00000000 0.50000000\n  Rotate 1 0 0 180\n"
     "  Sphere 0.5 2\n  TransformEnd\n",
     STRETCH_MIRROR},
    {"cone: X and Y mirrors, a half turn about Z",
     "cone 1 2 8\r\n",
     "transformbegin\r\nscale 1.00000000 1.00000000 1.00000000\r\nrotate 0 0 1 180\r\n"
     "cone 1 2 8\r\ntransformend\r\n",
     {-1, -1, 1}},
    {"cylinder: an X mirror, a half turn about Y", "CYLINDER 1 0.5 0.5 8",
     "TRANSFORMBEGIN\nSCALE 1.00000000 1.00000000 1.00000000\nROTATE 0 1 0 180\n"
     "CYLINDER 1 0.5 0.5 8\nTRANSFORMEND",
     MIRROR_X},
    {"disc: a Z mirror needs no turn",
     "Disc 0 1 8\n",
     "TransformBegin\nScale 1.00000000 1.00000000 1.00000000\nDisc 0 1 8\nTransformEnd\n",
     {1, 1, -1}},
    {"sphere: a far factor, the scale with the decimals that give it back",
     "Sphere 1 4\n",
     "TransformBegin\nScale 36602540.00000000 1.00000000 0.00000002584\nSphere 1 4\n"
     "TransformEnd\n",
     {36602540, 1, 0.00000002584F}},
    {"hemisphere: factors 1 leave it", "Hemisphere 1 4\n", "Hemisphere 1 4\n", {1, 1, 1}},
    {"sphere: too few numbers", "Sphere 1\n", "Sphere 1\n", STRETCH_MIRROR},
};

// Faces: a mirror reverses the turn of every face, so the indices after the first reverse.
const LineCase FACE_CASES[] = {
    {"quad: keyword, indices and tail as typed", "quad 1 2 3 4 tag 7\n", "quad 1 4 3 2 tag 7\n",
     STRETCH_MIRROR},
    {"quad: no mirror, no change", "Quad 1 2 3 4\n", "Quad 1 2 3 4\n", STRETCH},
    {"quad: two mirrors are no mirror", "Quad 1 2 3 4\n", "Quad 1 2 3 4\n", {-1, -1, 1}},
    {"quad: three mirrors are one", "Quad 1 2 3 4\n", "Quad 1 4 3 2\n", {-1, -1, -1}},
    {"quad: separators become single spaces", "  Quad\t1  2\t3 4\r\n", "  Quad 1 4 3 2\r\n",
     MIRROR_X},
    {"quad: signed indices", "Quad +1 -2 3 4", "Quad +1 4 3 -2", MIRROR_X},
    {"quad: an index that is no whole token", "Quad 1 2 3 4x\n", "Quad 1 2 3 4x\n", MIRROR_X},
    {"quad: three indices", "Quad 1 2 3\n", "Quad 1 2 3\n", MIRROR_X},
    {"quad: a fifth number is tail", "Quad 1 2 3 4 5\n", "Quad 1 4 3 2 5\n", MIRROR_X},
    {"quad: a NUL ends the indices", std::string("Quad 1 2\0 3 4\n", 14),
     std::string("Quad 1 2\0 3 4\n", 14), MIRROR_X},
    {"triangle", "Triangle 1 2 3\n", "Triangle 1 3 2\n", MIRROR_X},
    {"triangleext with a tag", "triangleext 1  2\t3 tag 5\r\n", "triangleext 1 3 2 tag 5\r\n",
     MIRROR_X},
    {"quadext", "QuadExt 1 2 3 4 Tag 9\n", "QuadExt 1 4 3 2 Tag 9\n", MIRROR_X},
    {"polygon: the count stays first", "Polygon 5 1 2 3 4 5 Tag 3\n", "Polygon 5 1 5 4 3 2 Tag 3\n",
     MIRROR_X},
    {"polygonext", "PolygonExt 3 7 8 9\n", "PolygonExt 3 7 9 8\n", MIRROR_X},
    {"polygon: fewer indices than its count", "Polygon 5 1 2 3 4\n", "Polygon 5 1 2 3 4\n",
     MIRROR_X},
    {"polygon: a count below three", "Polygon 2 1 2\n", "Polygon 2 1 2\n", MIRROR_X},
    {"polygon: a count that is no number", "Polygon x 1 2 3\n", "Polygon x 1 2 3\n", MIRROR_X},
    {"lines around faces are untouched", "ModelBegin\nVertex 1 2 3\n\nQuad 1 2 3 4\n",
     "ModelBegin\nVertex " + SCALED + "\n\nQuad 1 4 3 2\n"},
};

// Line ends as readers split lines: a CR that no LF follows ends a line too, and CR LF is one
// line end; lines added beside a line take its line end.
const LineCase LINE_END_CASES[] = {
    {"a model of CR line ends", "modelbegin\rclumpbegin\rvertex 1 2 3\rquad 1 2 3 4\rclumpend\r",
     "modelbegin\rclumpbegin\rvertex " + SCALED + "\rquad 1 4 3 2\rclumpend\r"},
    {"a stray CR before a vertex line of a CR LF model",
     "ModelBegin\r\n# made here\rVertex 1 2 3\r\nModelEnd\r\n",
     "ModelBegin\r\n# made here\rVertex " + SCALED + "\r\nModelEnd\r\n"},
    {"a CR, then a CR LF", "Vertex 1 2 3\r\r\nVertex 1 2 3\n",
     "Vertex " + SCALED + "\r\r\nVertex " + SCALED + "\n"},
    {"numbers never come from the line after a CR", "Vertex 1 2\r3 4 5\r", "Vertex 1 2\r3 4 5\r"},
    {"a CR ends the model's last line", "Vertex 1 2 3\r", "Vertex " + SCALED + "\r"},
    {"a face after a lone CR", "Color 1 0 0\rQuad 1 2 3 4\r\n", "Color 1 0 0\rQuad 1 4 3 2\r\n",
     MIRROR_X},
    {"lines added around a rotation take CR", "  Rotate 0 1 0 90\rVertex 1 2 3\r",
     "  Scale 2.00000000 -1.00000000 0.50000000\r  Rotate 0 1 0 90\r"
     "  Scale 0.50000000 -1.00000000 2.00000000\rVertex 2.00000000 -2.00000000 1.50000000\r",
     STRETCH_MIRROR},
    {"lines added around a round primitive take CR", "Sphere 0.5 2\r",
     "TransformBegin\rScale 2.00000000 1.00000000 0.50000000\rRotate 1 0 0 180\r"
     "Sphere 0.5 2\rTransformEnd\r",
     STRETCH_MIRROR},
};

void PrintTo(const LineCase &line_case, std::ostream *out) {
    *out << line_case.what;
}

class LineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineTest, RewritesExactly) {
    const LineCase &line_case = GetParam();
    const Factors &factors = line_case.factors;
    EXPECT_EQ(rewrite(factors, line_case.input), line_case.expected) << line_case.what;
}

INSTANTIATE_TEST_SUITE_P(Vertex, LineTest, testing::ValuesIn(VERTEX_CASES));
INSTANTIATE_TEST_SUITE_P(Transform, LineTest, testing::ValuesIn(TRANSFORM_CASES));
INSTANTIATE_TEST_SUITE_P(Primitive, LineTest, testing::ValuesIn(PRIMITIVE_CASES));
INSTANTIATE_TEST_SUITE_P(Face, LineTest, testing::ValuesIn(FACE_CASES));
INSTANTIATE_TEST_SUITE_P(LineEnd, LineTest, testing::ValuesIn(LINE_END_CASES));

class LineEndTest : public testing::TestWithParam<LineCase> {};

// A CR at a block's end waits for the next byte, which tells a CR LF from a CR alone, read in
// order or by threads at their chunks' offsets.
TEST_P(LineEndTest, RewritesExactlyWhereverTheBlocksFall) {
    const LineCase &line_case = GetParam();
    const Factors &factors = line_case.factors;
    for (std::size_t block = 1; block <= 9; block++) {
        for (unsigned threads : {1U, 3U}) {
            EXPECT_EQ(rewrite(factors, line_case.input, {block, 8192, threads, 0, false}),
                      line_case.expected)
                << line_case.what << ", blocks of " << block << ", " << threads << " threads";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rewriter, LineEndTest, testing::ValuesIn(LINE_END_CASES));

// A line is held whole when it ends within the hold, its line end included, whatever that is
// and wherever the blocks fall: a CR at the hold's last byte is told from a CR LF by the byte
// after it. A line held whole has the line added before it take its line end; a longer one is
// judged by its first part, and the line before it takes LF.
TEST(Rewriter, ALineIsHeldWholeWhenItsLineEndFitsTheHold) {
    const Factors factors = {2, -1, 0.5F};
    constexpr std::size_t LIMIT = 32;
    constexpr std::size_t HOLD = LIMIT + 64;
    const std::string rotate = "Rotate 0 1 0 90";
    for (const std::string ending : {"\n", "\r", "\r\n"}) {
        for (std::size_t length = HOLD - 2; length <= HOLD + 2; length++) {
            std::string line =
                rotate + std::string(length - rotate.size() - ending.size(), ' ') + ending;
            std::string expected = "Scale 2.00000000 -1.00000000 0.50000000" +
                                   (length <= HOLD ? ending : "\n") + line +
                                   "Scale 0.50000000 -1.00000000 2.00000000" + ending +
                                   "Vertex 2.00000000 -2.00000000 1.50000000" + ending;
            for (std::size_t block : {1U, 2U, 3U, 7U, 64U, 4096U}) {
                for (unsigned threads : {1U, 3U}) {
                    EXPECT_EQ(rewrite(factors, line + "Vertex 1 2 3" + ending,
                                      {block, LIMIT, threads, 0, false}),
                              expected)
                        << length << " bytes ending in "
                        << (ending == "\n"   ? "LF"
                            : ending == "\r" ? "CR"
                                             : "CR LF")
                        << ", blocks of " << block << ", " << threads << " threads";
                }
            }
        }
    }
}

TEST(Rewriter, FactorOneStillNormalisesToEightDecimals) {
    const Factors factors = {1, 1, 1};
    EXPECT_EQ(rewrite(factors, "Vertex 1 2 3\n"), "Vertex 1.00000000 2.00000000 3.00000000\n");
}

TEST(Rewriter, LinesLongerThanABlockAreJudgedWhole) {
    const Factors factors = {2, 3, -1};
    std::string comment = std::string("#") + std::string(600000, 'V') + "Vertex 1 2 3\n";
    std::string tail(700000, 'u');
    std::string model = comment + "Vertex 1 2 3 " + tail + "\n" + "Vertex 1 2 3\n";
    EXPECT_EQ(rewrite(factors, model),
              comment + "Vertex " + SCALED + " " + tail + "\nVertex " + SCALED + "\n");
}

// The numbers of a rewritten line must end within its first 1 MiB; later, it is copied.
TEST(Rewriter, NumbersEndingPastTheFirstMebibyteLeaveTheLine) {
    const Factors factors = {-1, 1, 1};
    constexpr std::size_t LIMIT = 1024 * 1024;
    struct Edge {
        std::string keyword, numbers, rewritten;
    };
    const Edge edges[] = {{"Vertex", "1 2 3", "-1.00000000 2.00000000 3.00000000"},
                          {"Quad", "1 2 3 4", "1 4 3 2"}};
    for (const Edge &edge : edges) {
        for (std::size_t end : {LIMIT - 1, LIMIT, LIMIT + 1, LIMIT + 70}) {
            std::string padding(end - edge.keyword.size() - edge.numbers.size(), ' ');
            std::string line = edge.keyword + padding + edge.numbers + " tail\n";
            std::string expected =
                end <= LIMIT ? edge.keyword + " " + edge.rewritten + " tail\n" : line;
            EXPECT_EQ(rewrite(factors, line + "Vertex 1 2 3\n"),
                      expected + "Vertex -1.00000000 2.00000000 3.00000000\n")
                << edge.keyword << " numbers ending at byte " << end;
        }
    }
}

// Lines longer than the rewriter holds: judged by their first part, the rest streamed, the
// line added after one written when it has ended. Tiny blocks put every block edge inside a
// line, the CR of a CR LF among them.
TEST(Rewriter, LinesTooLongToHoldStreamThrough) {
    const Factors factors = {2, -1, 0.5F};
    for (std::size_t length = 100; length < 116; length++) {
        for (unsigned threads : {1U, 4U}) {
            const RewriteSettings tiny = {7, 32, threads, 0, false};
            std::string tail(length, 'x');
            EXPECT_EQ(rewrite(factors, "  Rotate 0 1 0 90 " + tail + "\r\nVertex 1 2 3\r\n", tiny),
                      "  Scale 2.00000000 -1.00000000 0.50000000\n  Rotate 0 1 0 90 " + tail +
                          "\r\n  Scale 0.50000000 -1.00000000 2.00000000\r\n"
                          "Vertex 2.00000000 -2.00000000 1.50000000\r\n")
                << "tail of " << length;
            EXPECT_EQ(rewrite(factors, "Sphere 1 2 " + tail, tiny),
                      "TransformBegin\nScale 2.00000000 1.00000000 0.50000000\nRotate 1 0 0 180\n"
                      "Sphere 1 2 " +
                          tail + "\nTransformEnd")
                << "tail of " << length;
            EXPECT_EQ(rewrite(factors, "# " + tail + "Vertex 1 2 3\n", tiny),
                      "# " + tail + "Vertex 1 2 3\n");
            EXPECT_EQ(rewrite(factors, "Vertex 1 2" + tail + " 3\n", tiny),
                      "Vertex 1 2" + tail + " 3\n");
        }
    }
}

// Where the blocks fall, and so the chunks, and how many threads rewrite them never changes
// the result.
TEST(Rewriter, AnyBlockSizeAndThreadsGiveTheSameModel) {
    const Factors factors = {2, -1, 0.5F};
    std::string model;
    auto add_lines = [&model](const auto &cases) {
        for (const LineCase &line_case : cases) {
            model += line_case.input + "\r\n";
        }
    };
    add_lines(VERTEX_CASES);
    add_lines(TRANSFORM_CASES);
    add_lines(PRIMITIVE_CASES);
    add_lines(FACE_CASES);
    std::string expected = rewrite(factors, model);
    for (std::size_t block : {1U, 2U, 3U, 5U, 64U, 4096U}) {
        for (unsigned threads : {1U, 2U, 3U, 8U}) {
            EXPECT_EQ(rewrite(factors, model, {block, 8192, threads, 0, false}), expected)
                << "blocks of " << block << ", " << threads << " threads";
        }
    }
}

TEST(Rewriter, ManyLinesAcrossBlockBoundaries) {
    const Factors factors = {2, 3, -1};
    for (const std::string end : {"\n", "\r"}) {
        std::string model;
        std::string expected;
        for (int i = 0; i < 40000; i++) {
            model += "Vertex 1 2 3 UV 0 " + std::to_string(i) + end + "# between" + end;
            expected += "Vertex " + SCALED + " UV 0 " + std::to_string(i) + end + "# between" + end;
        }
        EXPECT_EQ(rewrite(factors, model), expected);
        // Past the point where threads start, chunks are rewritten side by side.
        RewriteSettings early_threads = MODEL_SETTINGS;
        early_threads.threads = 4;
        early_threads.parallel_from = 256 * 1024;
        EXPECT_EQ(rewrite(factors, model, early_threads), expected);
    }
}

// The fused loop gives exactly what the command table gives, at the factors of the worked
// examples and of every mirror, whole or past a small line limit.
void expect_fused_as_table(const std::string &model, const std::string &what) {
    const Factors factor_sets[] = {{2, 3, -1}, STRETCH_MIRROR, MIRROR_X,     STRETCH,
                                   {1, 1, 1},  {-1, -1, -1},   {1e30F, 1, 1}};
    for (const Factors &factors : factor_sets) {
        for (std::size_t limit : {std::size_t{1024 * 1024}, std::size_t{40}, std::size_t{9}}) {
            Scaling scaling = scaling_for(factors.x, factors.y, factors.z);
            LoopResult table = run_line_loop(rewrite_lines_by_table, model, scaling, limit);
            LoopResult fused = run_line_loop(rewrite_lines, model, scaling, limit);
            EXPECT_TRUE(same_result(fused, table))
                << what << " at " << factors.x << " " << factors.y << " " << factors.z << ", limit "
                << limit << ":\n"
                << fused.text << "\ninstead of\n"
                << table.text;
        }
    }
}

// The fused loop takes up a line only with a stretch of the window after it, so each line of
// the tables is tried alone, and before lines that give it that stretch.
TEST(FusedLines, RewriteEveryLineOfTheTablesAsTheCommandTableDoes) {
    std::string after;
    while (after.size() < 512) {
        after += "# padding\n";
    }
    auto try_cases = [&after](const auto &cases) {
        for (const LineCase &line_case : cases) {
            expect_fused_as_table(line_case.input, line_case.what);
            expect_fused_as_table(line_case.input + "\n" + after, line_case.what);
            expect_fused_as_table("  " + line_case.input + "\r\n" + after, line_case.what);
        }
    };
    try_cases(VERTEX_CASES);
    try_cases(TRANSFORM_CASES);
    try_cases(PRIMITIVE_CASES);
    try_cases(FACE_CASES);
    try_cases(LINE_END_CASES);
}

// Shapes near the fused loop's own edges: fields of every length up to and past what it reads
// in a word, faces of every size, keywords cut short, odd bytes after fields, and fields past
// how far into a line it looks; each line before a stretch of others, then at the model's end.
TEST(FusedLines, RewriteLinesAtTheirOwnEdgesAsTheCommandTableDoes) {
    std::vector<std::string> lines;
    for (std::size_t digits = 1; digits < 20; digits++) {
        std::string number(digits, '7');
        for (std::size_t point = 0; point <= digits; point++) {
            std::string decimal = number.substr(0, point) + "." + number.substr(point);
            lines.push_back("Vertex " + decimal + " -" + decimal + " " + number + " UV 0 1\n");
        }
        lines.push_back("Quad " + number + " 1 +" + number + " -" + number + "\n");
        std::string polygon = "Polygon " + std::to_string(digits + 1);
        for (std::size_t i = 0; i <= digits; i++) {
            polygon += (i % 2 == 0 ? " " : "\t ") + std::to_string(i * 1001);
        }
        lines.push_back(polygon + "\n");
    }
    std::string spaces(200, ' ');
    for (const std::string &line : {std::string("V\n"),
                                    std::string("Vert\n"),
                                    std::string("vertexex 1 2 3\n"),
                                    std::string("VertexExt\t1\t2\t3\n"),
                                    std::string("Triangle 1 2 3\v\n"),
                                    std::string("Quad 1 2 3 4\x01\n"),
                                    std::string("Quad 1\x01 2 3 4\n"),
                                    std::string("Quad 1 2 3 +\n"),
                                    std::string("Quad 1 2 3 -12345678\n"),
                                    std::string("Quad 1 2 3 4\x7f\n"),
                                    std::string("Quad 1 2 3 4\x80\n"),
                                    std::string("Triangle 1 2 3\n\n"),
                                    std::string("Vertex 1 2 3\x01\n"),
                                    std::string("Vertex 1\v2 3\n"),
                                    std::string("quadext 1 2 3 4 x\n"),
                                    std::string("Polygon 99 1 2 3\n"),
                                    std::string("Polygon 033 1 2 3\n"),
                                    std::string("Polygon 2 1\t 2\n"),
                                    std::string("Polygon 1 7\n"),
                                    std::string("\t\t\n"),
                                    std::string("\n"),
                                    "Vertex" + spaces + "1 2 3\n",
                                    "Quad" + spaces + "1 2 3 4\n",
                                    spaces + "Vertex 1 2 3\n",
                                    std::string("\r"),
                                    std::string("\r\r\n"),
                                    std::string("Quad 1 2 3 4\r"),
                                    std::string("Vertex 1 2 3 UV 0 1\rVertex 4 5 6\r"),
                                    std::string("Vertex 1 2 3\rx"),
                                    std::string("Polygon 3 1 2 3\r\n")}) {
        lines.push_back(line);
    }
    // Lines whose CR falls about the hold at the small line limits, 40 and 9.
    for (std::size_t length : {71U, 72U, 73U, 74U, 102U, 103U, 104U, 105U}) {
        for (const std::string ending : {"\r", "\r\n"}) {
            lines.push_back("Vertex 1 2 3" + std::string(length - 12 - ending.size(), ' ') +
                            ending);
        }
    }
    std::string after;
    while (after.size() < 512) {
        after += "# padding\n";
    }
    std::string after_cr;
    while (after_cr.size() < 512) {
        after_cr += "# padding\r";
    }
    std::string model;
    for (const std::string &line : lines) {
        expect_fused_as_table(line + after, line);
        expect_fused_as_table(line + after_cr, line);
        model += line;
    }
    expect_fused_as_table(model, "every edge shape");
}

// Where the public models are, beside the project: read when that folder is there.
#ifdef QUENDIVAR_SAMPLES
TEST(FusedLines, RewriteThePublicModelsAsTheCommandTableDoes) {
    std::filesystem::path samples = utf8_path(QUENDIVAR_SAMPLES);
    if (!std::filesystem::is_directory(samples)) {
        GTEST_SKIP() << "no public models at " << QUENDIVAR_SAMPLES;
    }
    std::size_t models = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(samples)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](char c) { return lower_case(c); });
        if (entry.is_regular_file() && extension == ".rwx") {
            expect_fused_as_table(read_file(entry.path()), entry.path().string());
            models++;
        }
    }
    EXPECT_GT(models, 0U) << "no .rwx file under " << QUENDIVAR_SAMPLES;
}
#endif

struct UnusableCase {
    const char *what;
    std::string line;
    Factors factors;
    bool held; // the original holds the number already: no factor is to blame
};

void PrintTo(const UnusableCase &unusable, std::ostream *out) {
    *out << unusable.what;
}

// Lines whose rewriting gives a number that is not finite, as a long line too (its numbers
// within the limit, the rest streamed): products the factors made too large, and numbers the
// original holds already.
const UnusableCase UNUSABLE_CASES[] = {
    {"a vertex times a large factor", "Vertex 1e38 1 1", {10, 1, 1}, false},
    {"a translation", "  translate 1 3e38 1 # far", {1, 2, 1}, false},
    {"a matrix element over a small factor",
     "Transform 1 0 0 0 1e38 1 0 0 0 0 1 0 0 0 0 1",
     {10, 0.5F, 1},
     false},
    {"a block", "Block 3e38 1 1", {-2, 1, 1}, false},
    {"an original number already infinite", "Vertex 1e39 1 1", {1, 1, 1}, true},
    {"an original number below the least", "Vertex 1 -1e39 1", {2, 1, 1}, true},
    {"an original nan", "vertex 1 2 nan UV 0 0", {1, 1, 1}, true},
    {"an original infinity in a matrix",
     "Transform 1 0 0 0 0 1 0 0 0 0 1 0 -inf 0 0 1",
     {2, 1, 1},
     true},
    {"a rotation axis already infinite", "Rotate inf 0 0 90", {-1, 1, 1}, true},
};

class Unusable : public testing::TestWithParam<UnusableCase> {};

// The run stops at the first such line, counted from 1 in the original, whichever chunk,
// thread or stretch of a long line held it.
TEST_P(Unusable, NumbersStopTheRunAtTheirLine) {
    const UnusableCase &unusable = GetParam();
    const Factors &factors = unusable.factors;
    std::string before = "# a model\r\nVertex 1 2 3\n";
    for (int i = 0; i < 200; i++) {
        before += i % 2 == 0 ? "Quad 1 2 3 4\n" : "Quad 1 2 3 4\r";
    }
    const std::string tails[] = {"\n", " " + std::string(100, 'x') + "\r\n"};
    const RewriteSettings settings[] = {
        MODEL_SETTINGS, {5, 8192, 3, 0, false}, {7, 48, 1, 0, false}};
    for (const std::string &tail : tails) {
        for (const RewriteSettings &setting : settings) {
            RewriteOutcome outcome = {};
            rewrite(factors,
                    before + unusable.line + tail + "Vertex 1 2 3\n" + unusable.line + "\n",
                    setting, RewriteStatus::NUMBER_UNUSABLE, &outcome);
            EXPECT_EQ(outcome.unusable_line, 203U)
                << "blocks of " << setting.block << ", " << setting.threads << " threads, "
                << tail.size() << " bytes after the numbers";
            EXPECT_EQ(outcome.unusable_held, unusable.held);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rewriter, Unusable, testing::ValuesIn(UNUSABLE_CASES));

// The rewriter writes past the stream's buffer: what the stream held goes first, and the
// stream goes on where the new model ends, its position told right, however it was read.
TEST(Rewriter, TheNewModelFollowsWhatTheStreamHeldAndTheStreamGoesOnAfterIt) {
    const Factors factors = {2, 3, -1};
    std::string model;
    for (int i = 0; i < 20000; i++) {
        model += "Vertex 1 2 3\n";
    }
    std::string rewritten;
    for (int i = 0; i < 20000; i++) {
        rewritten += "Vertex " + SCALED + "\n";
    }
    for (unsigned threads : {1U, 4U}) {
        TestFolder folder;
        std::FILE *input = scratch_file(folder, "model.rwx");
        std::FILE *output = scratch_file(folder, "new.rwx");
        ASSERT_NE(input, nullptr);
        ASSERT_NE(output, nullptr);
        std::fwrite(model.data(), 1, model.size(), input);
        std::rewind(input);
        std::fputs("before", output);
        std::fseek(output, 0, SEEK_END);
        std::fputs("\n", output);
        EXPECT_EQ(rescale_model(input, output, at(factors, {4096, 8192, threads, 0, false})).status,
                  RewriteStatus::REWRITTEN);
        EXPECT_EQ(std::ftell(output), static_cast<long>(7 + rewritten.size()));
        // A seek from where the stream is, as between reading and writing.
        std::fseek(output, 0, SEEK_CUR);
        std::fputs("after", output);
        std::fclose(output);
        std::fclose(input);
        EXPECT_EQ(read_file(folder.root / "new.rwx"), "before\n" + rewritten + "after")
            << threads << " threads";
    }
}

// A write past the stream's buffer comes out whole wherever its data sits against its place in
// the file's pages: at it, a few bytes before it, where it is copied through a placed block in
// steps, and further off; short and long, ending in a step or past one.
TEST(Rewriter, WritesPastTheBufferAreWholeWhereverTheirDataSits) {
    constexpr std::size_t STEP = 128 * 1024;
    std::string source(FILE_PAGE + 3 * STEP, '\0');
    for (std::size_t i = 0; i < source.size(); i++) {
        source[i] = static_cast<char>('a' + i * 7 % 26);
    }
    const std::string before = "before";
    for (std::size_t shift : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{31},
                              std::size_t{32}, FILE_PAGE - 1}) {
        for (std::size_t length :
             {std::size_t{1}, FILE_PAGE - 1, FILE_PAGE, FILE_PAGE + 1, STEP, STEP + 1, 3 * STEP}) {
            TestFolder folder;
            std::FILE *output = scratch_file(folder, "new.rwx");
            ASSERT_NE(output, nullptr);
            std::fputs(before.c_str(), output);
            ASSERT_EQ(std::fflush(output), 0);
            // (file position - data's address) mod FILE_PAGE is shift.
            auto address = reinterpret_cast<std::uintptr_t>(source.data());
            std::size_t skip = (before.size() - shift - address) % FILE_PAGE;
            const char *data = source.data() + skip;
            EXPECT_TRUE(write_past_buffer(output, data, length));
            std::fclose(output);
            EXPECT_EQ(read_file(folder.root / "new.rwx"), before + std::string(data, length))
                << "shift " << shift << ", length " << length;
        }
    }
}

TEST(Rewriter, ReportsReadAndWriteFailures) {
    const Factors factors = {1, 1, 1};
    TestFolder folder;
    std::FILE *sink = scratch_file(folder, "sink.rwx");
    ASSERT_NE(sink, nullptr);
#ifndef _WIN32
    // Windows' C library takes a read from a write-only stream for the end of the file.
    std::FILE *unreadable = std::fopen(NULL_DEVICE, "w");
    EXPECT_EQ(rescale_model(unreadable, sink, at(factors)).status, RewriteStatus::READ_FAILED);
    std::fclose(unreadable);
#endif

    std::FILE *model = scratch_file(folder, "model.rwx");
    ASSERT_NE(model, nullptr);
    std::string text;
    for (int i = 0; i < 10000; i++) {
        text += "# comment\n";
    }
    std::fwrite(text.data(), 1, text.size(), model);
    // Written on this thread, or by the threads chunk after chunk.
    for (RewriteSettings settings : {MODEL_SETTINGS, RewriteSettings{4096, 8192, 4, 0, false}}) {
        std::rewind(model);
        std::FILE *unwritable = std::fopen(NULL_DEVICE, "r");
        EXPECT_EQ(rescale_model(model, unwritable, at(factors, settings)).status,
                  RewriteStatus::WRITE_FAILED)
            << settings.threads << " threads";
        std::fclose(unwritable);
    }
    std::fclose(model);
    std::fclose(sink);
}

// Streams of the program's own making, which the C library's makes possible: on glibc.
#ifdef __GLIBC__
ssize_t write_nothing(void *, const char *, std::size_t) {
    errno = ENOSPC;
    return -1;
}

// An unbuffered stream may count a failed write as done and only mark itself failed.
TEST(Rewriter, AWriteMarkedFailedIsAFailure) {
    const Factors factors = {1, 1, 1};
    TestFolder folder;
    std::FILE *model = scratch_file(folder, "model.rwx");
    ASSERT_NE(model, nullptr);
    std::fputs("Vertex 1 2 3\n", model);
    std::rewind(model);
    std::FILE *failing = fopencookie(nullptr, "w", {nullptr, write_nothing, nullptr, nullptr});
    ASSERT_NE(failing, nullptr);
    std::setvbuf(failing, nullptr, _IONBF, 0);
    EXPECT_EQ(rescale_model(model, failing, at(factors)).status, RewriteStatus::WRITE_FAILED);
    std::fclose(failing);
    std::fclose(model);
}

// Cuts the model given as the cookie short at its first write, as another program might.
ssize_t cut_model_short(void *model, const char *, std::size_t size) {
    EXPECT_EQ(ftruncate(fileno(static_cast<std::FILE *>(model)), 5000), 0);
    return static_cast<ssize_t>(size);
}

// A plain file that ends before the length it had when reading began is not the whole model,
// read in order or by threads at the chunks' offsets: those queued after the first chunk is
// written find it short.
TEST(Rewriter, AnOriginalCutShortWhileReadIsAFailedRead) {
    const Factors factors = {2, 1, 1};
    for (unsigned threads : {1U, 4U}) {
        TestFolder folder;
        std::FILE *model = scratch_file(folder, "model.rwx");
        ASSERT_NE(model, nullptr);
        for (int i = 0; i < 10000; i++) {
            std::fputs("Vertex 1 2 3\n", model);
        }
        std::rewind(model);
        std::FILE *cutting = fopencookie(model, "w", {nullptr, cut_model_short, nullptr, nullptr});
        ASSERT_NE(cutting, nullptr);
        std::setvbuf(cutting, nullptr, _IONBF, 0);
        EXPECT_EQ(
            rescale_model(model, cutting, at(factors, {4096, 8192, threads, 0, false})).status,
            RewriteStatus::READ_FAILED)
            << threads << " threads";
        std::fclose(cutting);
        std::fclose(model);
    }
}
#endif

} // namespace
