// Measuring models as readers place them: the extent of each fixture along each axis, by one
// thread and by several, how far measuring goes before it gives up, and that a model the
// rewriter has rescaled measures the factors' sizes times as much.
#include "measure/measure.h"
#include "rewrite/rewrite.h"
#include "transcript.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// A file of the test's own holding text, read from its start.
std::FILE *file_holding(const TestFolder &folder, const char *name, const std::string &text) {
    // The file is opened in update mode so one stream can be written and then read, and in binary
    // so that the CR LF of a model reaches the reader as written and ftell counts bytes. The
    // caller owns the stream and closes it.
    std::FILE *file = std::fopen((folder.root / name).string().c_str(), "w+b");
    // A function that returns a value cannot use ASSERT_NE, which returns nothing, so a failed
    // open is recorded here and a null goes back for the caller to check.
    EXPECT_NE(file, nullptr) << "cannot create " << (folder.root / name).string();
    if (file != nullptr) {
        std::fwrite(text.data(), 1, text.size(), file);
        // C requires a repositioning between writing to an update stream and reading from it. The
        // rewind does this as well as putting the reader at the model's start.
        std::rewind(file);
    }
    return file;
}

// Sizes along the three axes, largest coordinate less smallest. The rescaling test also uses it to
// carry three factors, and there the signs matter.
struct Extent {
    double x, y, z;
};

// Measures model from a file, checking that measuring ends as expected, by this thread alone
// and with three beside it, which must find the same box.
Extent measured(const std::string &model, MeasureStatus expected = MeasureStatus::MEASURED) {
    TestFolder folder;
    std::FILE *file = file_holding(folder, "model.rwx", model);
    if (file == nullptr) {
        return {};
    }
    Box alone;
    EXPECT_EQ(measure_model(file, &alone), expected);
    Box beside;
    EXPECT_EQ(measure_model(file, &beside, 3), expected);
    std::fclose(file);
    for (int axis = 0; axis < 3 && expected == MeasureStatus::MEASURED; axis++) {
        EXPECT_EQ(extent_along(alone, axis), extent_along(beside, axis)) << "axis " << axis;
    }
    return {extent_along(alone, 0), extent_along(alone, 1), extent_along(alone, 2)};
}

// The model rewritten at the factors, as the program writes it.
std::string rescaled(const std::string &model, float x, float y, float z) {
    RewriteSettings settings = MODEL_SETTINGS;
    settings.factors = {x, y, z};
    TestFolder folder;
    std::FILE *original = file_holding(folder, "model.rwx", model);
    std::FILE *rewritten = file_holding(folder, "new.rwx", "");
    std::string result;
    if (original != nullptr && rewritten != nullptr &&
        rescale_model(original, rewritten, settings).status == RewriteStatus::REWRITTEN) {
        result.resize(static_cast<std::size_t>(std::ftell(rewritten)));
        std::rewind(rewritten);
        result.resize(std::fread(result.data(), 1, result.size(), rewritten));
    }
    for (std::FILE *file : {original, rewritten}) {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    return result;
}

// An extent of 0 stands for none: flat, or no points at all.
void expect_extent(const Extent &found, const Extent &expected, const std::string &what) {
    const double found_axes[] = {found.x, found.y, found.z};
    const double expected_axes[] = {expected.x, expected.y, expected.z};
    for (int axis = 0; axis < 3; axis++) {
        // Comparing with exactly 0 is sound, since expected sizes are literals, or products that
        // stay 0 when the literal is 0. Such an axis needs a branch of its own because a tolerance
        // relative to 0 would allow no rounding at all.
        if (expected_axes[axis] == 0) {
            // Asking that the size is not greater, instead of near 0, lets a negative extent pass
            // as well as a tiny remainder from rounding in a turn.
            EXPECT_FALSE(found_axes[axis] > 1e-12) << what << ", axis " << axis;
        } else {
            // The tolerance grows with the size: 999 may be off by about 0.001, 0.2 by only
            // 0.0000002. The expected size must be positive, as a negative one would make the
            // tolerance negative and fail every time.
            EXPECT_NEAR(found_axes[axis], expected_axes[axis], 1e-6 * expected_axes[axis])
                << what << ", axis " << axis;
        }
    }
}

// One model with the size it should measure. The text in what names the case in failure messages.
struct MeasureCase {
    const char *what;
    std::string model;
    Extent extent;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MeasureCase. Without it, a failing case would be printed as raw bytes instead of its
// description.
void PrintTo(const MeasureCase &measure_case, std::ostream *out) {
    *out << measure_case.what;
}

const double ROOT_2 = std::sqrt(2.0);

// Readers draw a segment's vertices, those between two lines that begin or end a clump or a
// prototype, only when a face is among them: F is such a face.
#define F "Triangle 1 2 3\n"

const MeasureCase POINT_CASES[] = {
    {"no lines at all", "", {0, 0, 0}},
    {"one point is flat", "Vertex 1 2 3\n" F, {0, 0, 0}},
    {"two points",
     "ModelBegin\nVertex 1 2 3 UV 0 1\nVertexExt -1 0 0.5\n" F "ModelEnd\n",
     {2, 2, 2.5}},
    {"keywords in any case, indented, CR LF, a last line without its end",
     "  vertex 0 0 0\r\n\tVERTEX 1 0 0\r\n  quadext 1 2 3 4\r\nVertexExt 0 2 0",
     {1, 2, 0}},
    {"lines that end in CR alone, or with a stray CR before a CR LF one",
     "Vertex 0 0 0\rVertex 1 0 0\r# note\rVertex 0 2 0\r\nTranslate 0 0 3\rVertex 0 0 0\r"
     "Triangle 1 2 3\r",
     {1, 2, 3}},
    {"lines the rewriter leaves are not counted",
     "Vertex 0 0 0\nVertex 5 5\n# Vertex 9 9 9\nVert 7 7 7\nVertex 1 1 1\n" F,
     {1, 1, 1}},
    {"materials and other lines place nothing",
     "Vertex 0 0 0\nVertex 1 1 1\nQuad 1 2 3 4\nColor 5 5 5\nSurface 1 1 1\n",
     {1, 1, 1}},
    {"a segment's vertices count only with a face among them, before or after",
     "ClumpBegin\nVertex 0 0 0\nVertex 5 5 5\nClumpEnd\nClumpBegin\nPolygon 3 1 2 3\n"
     "Vertex 0 0 0\nVertex 1 1 1\nClumpBegin\nVertex 0 9 0\nClumpEnd\nVertex 5 0 0\nClumpEnd\n"
     "ProtoBegin p\nTriangleExt 1 2 3\nProtoEnd\nVertex -1 -1 -1\n",
     {1, 1, 1}},
};

// Transforms: each line's after those before it; TransformEnd and ClumpEnd take back.
const MeasureCase TRANSFORM_CASES[] = {
    {"a translated clump",
     "ClumpBegin\nTranslate 2 0 0\nVertex 0 0 0\nVertex 1 1 1\n" F "ClumpEnd\n"
     "Vertex 0 0 0\n" F,
     {3, 1, 1}},
    {"a rotated clump",
     "ClumpBegin\nRotate 0 0 1 90\nVertex 0 0 0\nVertex 2 1 0.5\n" F "ClumpEnd\n",
     {1, 2, 0.5}},
    {"a rotation about several axes turns about X, then Y, then Z",
     "Rotate 1 1 0 90\nVertex 0 0 0\nVertex 1 2 3\n" F,
     {3, 1, 2}},
    {"a rotation by the angle times the axis",
     "Rotate 0 0 0.5 180\nVertex 0 0 0\nVertex 1 2 3\n" F,
     {2, 1, 3}},
    {"a turn of a placed point, exactly",
     "Rotate 0 0 1 45\nVertex -1 0 0\nVertex 1 0 0\n" F,
     {ROOT_2, ROOT_2, 0}},
    {"transforms compose in order",
     "Translate 1 0 0\nScale 2 3 4\nRotate 0 1 0 90\nVertex 0 0 0\nVertex 1 1 1\n" F,
     {2, 3, 4}},
    {"a Transform replaces the transform in force",
     "Translate 100 100 100\nTransform 2 0 0 0 0 1 0 0 0 0 1 0 5 5 5 1\nVertex 0 0 0\n"
     "Vertex 1 1 1\n" F,
     {2, 1, 1}},
    {"a Transform's last number 0 is taken as 1",
     "ClumpBegin\nTranslate 1 1 1\nClumpBegin\nTransform 1 0 0 0 0 1 0 0 0 0 1 0 2 2 2 0\n"
     "Vertex 0 0 0\n" F "ClumpEnd\nClumpEnd\nVertex 0 0 0\n" F,
     {3, 3, 3}},
    // Readers keep x, y and z of a vertex through the transform in force in its clump, and
    // place the clump by the whole matrix in force where it begins.
    {"a vertex's transform's bottom row is dropped, a clump's is not",
     "Translate 5 0 0\nClumpBegin\nTransform 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 2\nVertex 0 0 0\n"
     "Vertex 1 0 0\n" F "ClumpBegin\nVertex 0 1 0\n" F "ClumpEnd\nClumpEnd\n",
     {5, 1, 0}},
    {"Identity leaves the clump's placement",
     "ClumpBegin\nTranslate 1 0 0\nClumpBegin\nTranslate 0 1 0\nIdentity\nVertex 0 0 0\n" F
     "ClumpEnd\nClumpEnd\nVertex 0 0 0\n" F,
     {1, 0, 0}},
    {"nested transform blocks",
     "TransformBegin\nTranslate 1 0 0\nTransformBegin\nTranslate 0 1 0\nVertex 0 0 0\n"
     "TransformEnd\nVertex 0 0 0\nTransformEnd\nVertex 0 0 0.5\n" F,
     {1, 1, 0.5}},
    {"TransformEnd with none kept is no transform",
     "Translate 3 0 0\nTransformEnd\nVertex 0 0 0\nVertex 1 1 1\n" F,
     {1, 1, 1}},
    {"a clump inherits its parent's transform and gives it back",
     "ClumpBegin\nTranslate 1 0 0\nClumpBegin\nTranslate 0 2 0\nVertex 0 0 0\n" F "ClumpEnd\n"
     "Vertex 0 0 0\n" F "ClumpEnd\nVertex 0 0 -1\n" F,
     {1, 2, 1}},
    {"a ClumpEnd with no clump is nothing",
     "ClumpEnd\nTranslate 1 0 0\nVertex 0 0 0\n" F "ClumpEnd\n"
     "Vertex 0 1 0\n" F,
     {0, 1, 0}},
};

// Prototypes: measured where instances place them, exactly, and nowhere else.
const MeasureCase PROTOTYPE_CASES[] = {
    {"a prototype placed twice",
     "ProtoBegin leg\nVertex 0 0 0\nVertex 1 0.5 0.25\n" F "ProtoEnd\nProtoInstance leg\n"
     "Translate 3 0 0\nProtoInstance leg\n",
     {4, 0.5, 0.25}},
    {"a prototype never placed is not measured",
     "ProtoBegin far\nVertex 100 100 100\n" F "ProtoEnd\nVertex 0 0 0\nVertex 1 1 1\n" F,
     {1, 1, 1}},
    {"a rotated placement, exactly and not by its box",
     "protobegin bar\nvertex -1 0 0\nvertex 1 0 0\n" F "protoend\nrotate 0 0 1 45\n"
     "protoinstance bar\n",
     {ROOT_2, ROOT_2, 0}},
    {"the transform in force where it is placed, in a clump",
     "ProtoBegin p\n  Translate 0 0 1\n  Vertex 0 0 0\n" F "ProtoEnd\nClumpBegin\n"
     "Translate 1 0 0\nProtoInstance p\nClumpEnd\nProtoInstance p\n",
     {1, 0, 0}},
    {"its own transforms end with it",
     "ProtoBegin p\nTranslate 5 5 5\nVertex 0 0 0\n" F "ProtoEnd\nProtoInstance p\n"
     "Vertex 0 0 0\n" F,
     {5, 5, 5}},
    {"the latest prototype of the name before the instance",
     "ProtoBegin p\nVertex 0 0 0\nVertex 1 1 1\n" F "ProtoEnd\nProtoBegin p\nVertex 0 0 0\n"
     "Vertex 2 2 2\n" F "ProtoEnd\nProtoInstance p\n",
     {2, 2, 2}},
    {"a prototype placed in another",
     "ProtoBegin leg\nVertex 0 0 0\nVertex 0 1 0\n" F "ProtoEnd\nProtoBegin stool\n"
     "ProtoInstance leg\nTranslate 2 0 0\nProtoInstance leg\nProtoEnd\nTranslate 0 0 3\n"
     "ProtoInstance stool\nTranslate 0 0 1\nProtoInstance stool\n",
     {2, 1, 1}},
    {"a prototype placed turned in another placed by its box, and the other way round",
     "ProtoBegin bar\nVertex -1 0 0\nVertex 1 0 0\n" F "ProtoEnd\nProtoBegin turned\n"
     "Rotate 0 0 1 45\nProtoInstance bar\nProtoEnd\nProtoBegin moved\nTranslate 0 0 1\n"
     "ProtoInstance bar\nProtoEnd\nTranslate 5 0 0\nProtoInstance turned\nRotate 0 1 0 90\n"
     "ProtoInstance moved\n",
     {1 + ROOT_2 / 2, ROOT_2, 2}},
    {"in another prototype, the latest of the name before the instance line, not a later one",
     "ProtoBegin p\nVertex 0 0 0\nVertex 1 1 1\n" F "ProtoEnd\nProtoBegin q\nProtoInstance p\n"
     "ProtoEnd\nProtoBegin p\nVertex 0 0 0\nVertex 5 5 5\n" F "ProtoEnd\nProtoInstance q\n",
     {1, 1, 1}},
    {"turned, one with a clump readers do not draw by its lines read again",
     "ProtoBegin bar\nClumpBegin\nVertex 9 9 9\nClumpEnd\nVertex -1 0 0\nVertex 1 0 0\n" F
     "ProtoEnd\nRotate 0 0 1 45\nProtoInstance bar\n",
     {ROOT_2, ROOT_2, 0}},
    {"one whose clump stands under a bottom row other than 0 0 0 1, by its lines read again",
     "ProtoBegin w\nTransform 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 2\nClumpBegin\nVertex 1 0 0\n" F
     "ClumpEnd\nProtoEnd\nTranslate 3 0 0\nProtoInstance w\nIdentity\nVertex 0 0 0\n" F,
     {7, 0, 0}},
    {"names are compared exactly",
     "ProtoBegin Leg\nVertex 9 9 9\n" F "ProtoEnd\nProtoInstance leg\n"
     "Vertex 0 0 0\nVertex 1 1 1\n" F,
     {1, 1, 1}},
    {"an instance of no prototype, or of itself in it, places nothing",
     "ProtoInstance none\nProtoBegin p\nVertex 5 5 5\n" F "ProtoInstance p\nProtoEnd\n"
     "ProtoInstance p\nVertex 0 0 0\n" F,
     {5, 5, 5}},
    {"a prototype without its end places nothing",
     "Vertex 0 0 0\nVertex 1 1 1\n" F "ProtoBegin p\n"
     "Vertex 5 5 5\n" F "ProtoInstance p\n",
     {1, 1, 1}},
};

const double SIN_72 = std::sin(72 * 3.14159265358979323846 / 180);
const double COS_72 = std::cos(72 * 3.14159265358979323846 / 180);
const double COS_36 = std::cos(36 * 3.14159265358979323846 / 180);

// Primitives: the points readers build them of, placed: a block's corners, the rings of a
// round one's sides from X turning towards -Z, a sphere's four times its density a ring.
const MeasureCase PRIMITIVE_CASES[] = {
    {"a block, centred where it stands", "Translate 1 1 1\nBlock 0.2 0.4 0.6\n", {0.2, 0.4, 0.6}},
    {"a block turned", "Rotate 0 1 0 90\nBlock 1 2 3\n", {3, 2, 1}},
    {"a block turned by 45 degrees, by its corners",
     "Rotate 0 0 1 45\nBlock 1 1 1\n",
     {ROOT_2, ROOT_2, 1}},
    {"a sphere", "Sphere 0.5 4\n", {1, 1, 1}},
    {"a sphere stretched", "Scale 1 2 1\nSphere 0.5 4\n", {1, 2, 1}},
    {"a sphere of density 4 turned about Y, by its points",
     "Rotate 0 1 0 30\nSphere 0.5 4\n",
     {2 * 0.5 * std::cos(3.14159265358979323846 / 24), 1,
      2 * 0.5 * std::cos(3.14159265358979323846 / 24)}},
    {"a hemisphere from its base", "Hemisphere 2 3\nVertex 0 -1 0\n", {4, 2, 4}},
    {"a cone of five sides", "Cone 3 0.5 5\n", {0.5 + 0.5 * COS_36, 3, 2 * 0.5 * SIN_72}},
    {"a cone of three sides", "Cone 1 0.5 3\n", {0.75, 1, 0.5 * std::sqrt(3.0)}},
    {"a cylinder by its larger radius", "Cylinder 2 0.5 1.5 6\n", {3, 2, 1.5 * std::sqrt(3.0)}},
    {"a cylinder of four sides turned about its axis",
     "Rotate 0 1 0 45\nCylinder 1 0.5 0.5 4\n",
     {ROOT_2 / 2, 1, ROOT_2 / 2}},
    {"a disc at its height", "Disc 1 0.5 8\n", {1, 0, 1}},
    {"round primitives readers do not draw",
     "Cone 1 1 2\nCylinder 1 1 1 2.9\nDisc 1 1 -3\nHemisphere 1 1\nSphere 1 1\nBlock 0 0 0\n",
     {0, 0, 0}},
    {"a primitive without its numbers", "Block 1 2\nSphere 1\nBlock 0 0 0\n", {0, 0, 0}},
};

// The fixture holds no state; it only ties the parameter type to the tests. Each TEST_P below runs
// once for every case of every table instantiated at the end.
class Measure : public testing::TestWithParam<MeasureCase> {};

TEST_P(Measure, FindsTheExtentReadersPlace) {
    const MeasureCase &measure_case = GetParam();
    expect_extent(measured(measure_case.model), measure_case.extent, measure_case.what);
}

// What is measured is what the rewriter rescales: a model rescaled measures the factors'
// sizes times as much, mirrored and stretched, round primitives turned and all.
TEST_P(Measure, RescaledMeasuresTheFactorsSizesTimesAsMuch) {
    const MeasureCase &measure_case = GetParam();
    const Extent &extent = measure_case.extent;
    // The first set stretches unevenly and mirrors only y; the second scales evenly and mirrors
    // all three axes. The rotated clump of 1, 2, 0.5 should measure 2, 2, 0.25 under the first and
    // 3, 6, 1.5 under the second.
    for (const Extent &factors : {Extent{2, -1, 0.5}, Extent{-3, -3, -3}}) {
        // These factors are all exact as float, so the casts add no error to the comparison.
        std::string model = rescaled(measure_case.model, static_cast<float>(factors.x),
                                     static_cast<float>(factors.y), static_cast<float>(factors.z));
        // A mirrored model is as large as one that is not, so the sign of each factor is dropped.
        expect_extent(measured(model),
                      {extent.x * std::fabs(factors.x), extent.y * std::fabs(factors.y),
                       extent.z * std::fabs(factors.z)},
                      std::string(measure_case.what) + ", rescaled");
    }
}

// The first argument becomes the prefix of the test names, so it must differ for each table. A new
// table is run only once it has a line like these.
INSTANTIATE_TEST_SUITE_P(Point, Measure, testing::ValuesIn(POINT_CASES));
INSTANTIATE_TEST_SUITE_P(Transform, Measure, testing::ValuesIn(TRANSFORM_CASES));
INSTANTIATE_TEST_SUITE_P(Prototype, Measure, testing::ValuesIn(PROTOTYPE_CASES));
INSTANTIATE_TEST_SUITE_P(Primitive, Measure, testing::ValuesIn(PRIMITIVE_CASES));

// Lines are judged as the rewriter judges them: a line longer than it holds by its first
// part, numbers counted only when they end within the first mebibyte. Lines end in LF, or in
// CR alone.
TEST(Measuring, LongLinesAreJudgedAsTheRewriterJudgesThem) {
    constexpr std::size_t LIMIT = 1024 * 1024;
    std::string tail(3 * LIMIT, 'u');
    std::string late(LIMIT, ' ');
    for (const std::string end : {"\n", "\r"}) {
        expect_extent(measured("Vertex 0 0 0 " + tail + end + "Vertex" + late + "7 7 7" + end +
                               "# " + tail + end + "Triangle 1 2 3" + end + "Vertex 1 2 3 " + tail),
                      {1, 2, 3}, "long lines");
    }
}

// Lines that place no more than a vertex are passed over by their first byte, many at a time:
// a line that places more is found wherever its line end falls among the bytes searched
// together, after LF, CR LF or CR alone, past vertices, faces, comments and empty lines, and
// vertex lines of any form and length are read as the table reads them. Each case moves the
// Translate line a byte further, among fillers and after one comment, so that it falls at
// every place of two searches' bytes.
TEST(Measuring, LinesPassedOverStopWhereverTheLineEndBeforeThemFalls) {
    const std::string vertices[] = {"Vertex 0 0 0", "vertexext\t-0 +0 0 UV 1 2", "VERTEX 0 0 0e3",
                                    "Vertex 0 0", "v 5 5 5"};
    const std::string faces[] = {"Quad 1 1 1 1", "quad 1 1 1 1"};
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        for (std::size_t length = 0; length < 70; length++) {
            std::string filler;
            for (std::size_t i = 0; i < 4; i++) {
                filler += vertices[(length + i) % 5] + std::string(length, ' ') + end +
                          faces[(length + i) % 2] + end + "#" + std::string(length, '-') + end +
                          end;
            }
            for (const std::string shape : {"Translate 10 0 0", "\tTranslate 10 0 0"}) {
                expect_extent(measured("ClumpBegin" + end + filler + shape + end + filler +
                                       "Vertex 1 0 0" + end + "ClumpEnd" + end),
                              {11, 0, 0},
                              "line end " + std::to_string(end.size()) + ", length " +
                                  std::to_string(length) + ", " + shape);
            }
        }
        for (std::size_t length = 0; length < 140; length++) {
            for (const std::string shape : {"Translate 10 0 0", "\tTranslate 10 0 0"}) {
                expect_extent(measured("ClumpBegin" + end + "Vertex 0 0 0" + end + "Quad 1 1 1 1" +
                                       end + "#" + std::string(length, '-') + end + shape + end +
                                       "Vertex 1 0 0" + end + "ClumpEnd" + end),
                              {11, 0, 0},
                              "line end " + std::to_string(end.size()) + ", after a comment of " +
                                  std::to_string(length) + ", " + shape);
            }
        }
    }
}

// A model and a prototype many times the size of one read, lines across every read's edge,
// ending in LF or in CR alone.
TEST(Measuring, ModelsAndPrototypesLargerThanAReadAreMeasuredWhole) {
    for (const std::string end : {"\n", "\r"}) {
        std::string lines;
        for (int i = 0; i <= 200000; i++) {
            lines += "Vertex " + std::to_string(i % 1000) + " 0 0 UV 0.25 0.75" + end +
                     "# between" + end;
        }
        expect_extent(measured(lines + "Vertex 0 1 0" + end + "Triangle 1 2 3" + end), {999, 1, 0},
                      "a large model");
        expect_extent(measured("ProtoBegin big" + end + lines + "Triangle 1 2 3" + end +
                               "ProtoEnd" + end + "Translate 0 0 1" + end + "ProtoInstance big" +
                               end + "Translate 0 0 1" + end + "ProtoInstance big" + end),
                      {999, 0, 1}, "a large prototype placed twice");
    }
}

// Past what measuring holds it stops, rather than measure something else.
TEST(Measuring, NestingDeeperThanItHoldsStops) {
    std::string clumps;
    std::string transforms;
    for (int i = 0; i < 65; i++) {
        clumps += "ClumpBegin\n";
        transforms += "TransformBegin\n";
    }
    measured(clumps + "Vertex 0 0 0\n", MeasureStatus::TOO_INVOLVED);
    measured(transforms + "Vertex 0 0 0\n", MeasureStatus::TOO_INVOLVED);
    // Each prototype places the one before it: sixteen placements in one another are
    // measured, seventeen are too many.
    std::string prototypes = "ProtoBegin p0\nVertex 0 0 0\nVertex 1 1 1\n" F "ProtoEnd\n";
    for (int i = 1; i <= 16; i++) {
        prototypes += "ProtoBegin p" + std::to_string(i) + "\nProtoInstance p" +
                      std::to_string(i - 1) + "\nProtoEnd\n";
    }
    expect_extent(measured(prototypes + "ProtoInstance p15\n"), {1, 1, 1}, "sixteen deep");
    measured(prototypes + "ProtoInstance p16\n", MeasureStatus::TOO_INVOLVED);
}

// A prototype placing the one before it 50 times, levels deep: each placement's points count,
// however it is measured, so 50^4 placements of three points are measured and 50^5 are more
// than the budget, and so is a sphere of too many rings to build; 50^8 turned placements of
// prototypes that place no point end at once.
TEST(Measuring, MorePointsThanTheBudgetStop) {
    auto bomb = [](int levels, const std::string &first, const std::string &placing) {
        std::string model = "ProtoBegin p0\n" + first + "ProtoEnd\n";
        for (int level = 1; level <= levels; level++) {
            model += "ProtoBegin p" + std::to_string(level) + "\n";
            for (int i = 0; i < 50; i++) {
                model += placing + "ProtoInstance p" + std::to_string(level - 1) + "\n";
            }
            model += "ProtoEnd\n";
        }
        return model + "ProtoInstance p" + std::to_string(levels) + "\n";
    };
    const std::string three_points = "Vertex 0 0 0\nVertex 1 1 1\nVertex 0 0 1\n" F;
    expect_extent(measured(bomb(4, three_points, "Translate 0.5 0 0\n")), {1 + 4 * 24.5, 1, 1},
                  "50^4 placements");
    measured(bomb(5, three_points, "Translate 0.5 0 0\n"), MeasureStatus::TOO_MANY_POINTS);
    measured("Sphere 1 5000\n", MeasureStatus::TOO_MANY_POINTS);
    expect_extent(measured(bomb(8, "Color 1 0 0\n", "Rotate 0 1 0 10\n")), {0, 0, 0},
                  "50^8 turned placements of nothing");
}

TEST(Measuring, AModelThatCannotBeReadIsAFailedRead) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows' C library takes a read from a write-only stream for the end";
#else
    std::FILE *unreadable = std::fopen("/dev/null", "w");
    ASSERT_NE(unreadable, nullptr);
    Box box;
    EXPECT_EQ(measure_model(unreadable, &box), MeasureStatus::READ_FAILED);
    std::fclose(unreadable);
#endif
}

} // namespace
