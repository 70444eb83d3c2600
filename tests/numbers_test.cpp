// The fast number paths against the C library they stand in for: generated number texts,
// vertex lines and float values, compared result for result and byte for byte, one at a time
// and in the batches of three a vertex line is read and printed in.
// QUENDIVAR_DIFFERENTIAL_COUNT sets how many of each (the suite runs a quick million).
#include "rewrite/batched_numbers.h"
#include "rewrite/numbers.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::size_t differential_count(std::size_t quick) {
    const char *asked = std::getenv("QUENDIVAR_DIFFERENTIAL_COUNT");
    return asked != nullptr ? std::strtoull(asked, nullptr, 10) : quick;
}

const std::vector<std::string> SPECIAL_NUMBERS = {
    "0",
    "-0",
    "0.0",
    "-0.0",
    "0.1",
    "0.2",
    "0.3",
    "1",
    "-1",
    "16777216",
    "16777217",
    "16777218",
    "3.4028235e38",
    "3.4028236e38",
    "3.4028234e38",
    "340282346638528859811704183484516925440",
    "3.5e38",
    "1e39",
    "-1e39",
    "1e-45",
    "1.4e-45",
    "7e-46",
    "7.1e-46",
    "1e-46",
    "1.17549435e-38",
    "1.1754942e-38",
    "5.877472e-39",
    "1e-38",
    "1e-60",
    ".5",
    "5.",
    "-.5",
    "-5.",
    "00001.5000",
    "0.000000005",
    "0.000000015",
    "0.001953125",
    "1.00000006",
    "123456789012345678901234567890",
    "0.123456789012345678901234567890123456789012345678901234567890",
    "1e0",
    "1E+2",
    "1e-2",
    "2.5e+10",
    "+1",
    "+.5",
    "0x1p3",
    "0X1.8P1",
    "-0x10",
    "inf",
    "-inf",
    "INF",
    "infinity",
    "nan",
    "-nan",
    "NAN",
    "nan(1)",
    "1.5e",
    "1.5e+",
    "1.5e-",
    "1.5ex",
    "1e",
    "-",
    ".",
    "-.",
    "+",
    "e5",
    "1.2.3",
    "1..2",
    "1-2",
    "1e5x",
    "1x",
    "0.5mm",
    "\xff",
    "1,5",
    "١"};

const std::vector<std::string> SEPARATORS = {" ", "  ", "\t", " \t ", "\v", "\f", "\r", "\n", ""};

// A random decimal of the forms models hold: sign, digits, point, sometimes an exponent.
std::string random_decimal(std::mt19937_64 &random) {
    std::string text;
    if (random() % 3 == 0) {
        text += '-';
    }
    int whole = static_cast<int>(random() % 8);
    int fraction = static_cast<int>(random() % 12);
    for (int i = 0; i < whole; i++) {
        text += static_cast<char>('0' + random() % 10);
    }
    if (fraction > 0 || whole == 0 || random() % 4 == 0) {
        text += '.';
    }
    for (int i = 0; i < fraction || (whole == 0 && i == 0); i++) {
        text += static_cast<char>('0' + random() % 10);
    }
    if (random() % 6 == 0) {
        text += random() % 2 ? 'e' : 'E';
        int sign = static_cast<int>(random() % 3);
        text += sign == 0 ? "" : sign == 1 ? "-" : "+";
        text += std::to_string(random() % 50);
    }
    return text;
}

std::string random_number(std::mt19937_64 &random) {
    if (random() % 4 == 0) {
        return SPECIAL_NUMBERS[random() % SPECIAL_NUMBERS.size()];
    }
    if (random() % 50 == 0) {
        // Long digit strings, far past what a float holds.
        return std::string(1 + random() % 60, static_cast<char>('1' + random() % 9)) + "." +
               std::string(random() % 60, '3');
    }
    return random_decimal(random);
}

// The text after a vertex keyword: separators, three numbers and a tail.
std::string random_vertex_fields(std::mt19937_64 &random) {
    std::string text;
    int numbers = random() % 10 == 0 ? static_cast<int>(random() % 4) : 3;
    for (int i = 0; i < numbers; i++) {
        text += SEPARATORS[random() % SEPARATORS.size()];
        text += random_number(random);
    }
    const char *tails[] = {"", "\n", "\r\n", " UV 0 1\n", "\tUV 0.5 0.5\r\n", "x", " 7"};
    return text + tails[random() % 7];
}

// The batched reader on the text after a space, as after a vertex keyword, with the bytes it
// reads past the text all NUL: when it takes the three numbers, they and their end must be the
// C library's.
void expect_same_batched_scan(const std::string &text) {
    std::string spaced = " " + text + std::string(BATCH_READ, '\0');
    float batched[3] = {-7, -7, -7};
    float plain[3] = {-7, -7, -7};
    std::size_t plain_consumed = 0;
    const char *end = scan_three_coordinates(spaced.c_str(), batched);
    if (end == nullptr) {
        return;
    }
    ASSERT_TRUE(scan_numbers_plain(spaced.c_str(), 3, plain, &plain_consumed))
        << '"' << text << '"';
    ASSERT_EQ(static_cast<std::size_t>(end - spaced.c_str()), plain_consumed) << '"' << text << '"';
    ASSERT_EQ(std::memcmp(batched, plain, sizeof batched), 0) << '"' << text << '"';
}

void expect_same_scan(const std::string &text) {
    expect_same_batched_scan(text);
    float fast[3] = {-7, -7, -7};
    float plain[3] = {-7, -7, -7};
    std::size_t fast_consumed = 0;
    std::size_t plain_consumed = 0;
    bool fast_read = scan_numbers(text.c_str(), text.size(), 3, fast, &fast_consumed);
    bool plain_read = scan_numbers_plain(text.c_str(), 3, plain, &plain_consumed);
    ASSERT_EQ(fast_read, plain_read) << '"' << text << '"';
    if (plain_read) {
        ASSERT_EQ(fast_consumed, plain_consumed) << '"' << text << '"';
        ASSERT_EQ(std::memcmp(fast, plain, sizeof fast), 0) << '"' << text << '"';
    }
}

// The batched printer against printf on three values.
void expect_same_batched_format(const float *values) {
    char batched[3 * (1 + COORDINATE_TEXT_CAPACITY)];
    std::string plain;
    for (int axis = 0; axis < 3; axis++) {
        char text[COORDINATE_TEXT_CAPACITY];
        plain += ' ' + std::string(text, format_coordinate_plain(values[axis], text));
    }
    ASSERT_EQ(std::string(batched, format_three_coordinates(values, batched)), plain)
        << "bits " << std::hexfloat << values[0] << ' ' << values[1] << ' ' << values[2];
}

void expect_same_single_format(float value) {
    char fast[COORDINATE_TEXT_CAPACITY];
    char plain[COORDINATE_TEXT_CAPACITY];
    std::size_t fast_length = format_coordinate(value, fast);
    std::size_t plain_length = format_coordinate_plain(value, plain);
    ASSERT_EQ(std::string(fast, fast_length), std::string(plain, plain_length))
        << "bits " << std::hexfloat << value;
}

// One value printed alone and in each place of a batch, beside values of other sizes and signs
// (3e9 goes one at a time, so its batch does too).
void expect_same_format(float value) {
    expect_same_single_format(value);
    const float batches[3][3] = {
        {value, 1.5F, -0.25F}, {-3e9F, value, 7.0F}, {0.0F, -100.0F, value}};
    for (const float *batch : batches) {
        expect_same_batched_format(batch);
    }
}

TEST(NumberScan, EverySpecialFormReadsAsTheCLibraryReadsIt) {
    for (const std::string &number : SPECIAL_NUMBERS) {
        for (const std::string &separator : SEPARATORS) {
            expect_same_scan(number + separator + "1 2");
            expect_same_scan("1 " + number + separator + "2");
            expect_same_scan("1 2 " + number + separator);
        }
    }
}

// Digit strings far longer than the fast path counts exactly: millions of digits on each side
// of the point, as one number, and what follows it still read. (Windows' C library takes time
// that grows with the square of a number's significant digits, so those are fewer.)
TEST(NumberScan, NumbersOfMillionsOfDigitsReadAsTheCLibraryReadsThem) {
    const std::string zeros(3000000, '0');
    const std::string digits(100000, '7');
    for (const std::string &number :
         {"0." + zeros + "1", zeros + "1.5", "1" + zeros, "-0." + digits, digits + "e-100000",
          "1." + digits + "e5", "0." + zeros + "1e3000001"}) {
        float fast[3] = {-7, -7, -7};
        float plain[3] = {-7, -7, -7};
        std::size_t fast_consumed = 0;
        std::size_t plain_consumed = 0;
        std::string text = number + " 2 3";
        bool fast_read = scan_numbers(text.c_str(), text.size(), 3, fast, &fast_consumed);
        ASSERT_EQ(fast_read, scan_numbers_plain(text.c_str(), 3, plain, &plain_consumed));
        EXPECT_TRUE(fast_read);
        EXPECT_EQ(fast_consumed, plain_consumed) << number.substr(0, 12);
        EXPECT_EQ(std::memcmp(fast, plain, sizeof fast), 0) << number.substr(0, 12);
        EXPECT_EQ(fast[1], 2.0F);
    }
}

TEST(NumberScan, GeneratedVertexLinesReadAsTheCLibraryReadsThem) {
    std::mt19937_64 random(20261222);
    std::size_t count = differential_count(500000);
    for (std::size_t i = 0; i < count; i++) {
        expect_same_scan(random_vertex_fields(random));
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// Decimals exactly half-way between two neighbouring floats, where reading through a double
// could round the wrong way, and those a last digit away on either side.
TEST(NumberScan, HalfWayBetweenFloatsReadsAsTheCLibraryReadsIt) {
    std::mt19937_64 random(2212);
    std::size_t count = differential_count(200000);
    for (std::size_t i = 0; i < count; i++) {
        // Floats from 1/16 to 2^31 of either sign: the half-ways of the larger ones are short
        // enough for the fast path, which must see them and leave them to the C library.
        auto bits =
            static_cast<std::uint32_t>(0x3D800000U + random() % (0x4F000000U - 0x3D800000U));
        float low;
        std::memcpy(&low, &bits, sizeof low);
        double half_way = (static_cast<double>(low) + std::nextafter(low, 1e9F)) / 2;
        char exact[80];
        std::snprintf(exact, sizeof exact, "%.30f", random() % 2 ? half_way : -half_way);
        std::string text = exact;
        text.erase(text.find_last_not_of('0') + 1);
        for (int last_digit_change : {0, -1, 1}) {
            std::string near = text;
            char &last = near.back();
            if (last_digit_change != 0 && last > '0' && last < '9') {
                last = static_cast<char>(last + last_digit_change);
            }
            expect_same_scan(near + " 1 2\n");
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// The shapes the batched reader takes, as its contract gives them, and the nearest it leaves
// to the reader of one number at a time, which reads them all the same.
TEST(NumberScan, TheBatchTakesTheVertexLinesModelsAreMadeOf) {
    if (!NUMBERS_READ_IN_BATCHES) {
        GTEST_SKIP() << "this build reads numbers one at a time";
    }
    const struct {
        std::string fields;
        bool batched;
    } cases[] = {
        {"6.908442 -9.001880 8.3895 UV 0.012 0.767\n", true},
        {"-0.2 0.45 -0.2\r\n", true},
        {"1 2 3\n", true},
        {"\t.5\t\t5.  -.5 x", true},
        {"12345678 -0.1234567 00000000\n", true},
        {"1 2 3", false},                                       // no white space after the last
        {"123456789 1 1\n", false},                             // nine digits
        {"-0.20000000 0.89999998 0.20000000\n", false},         // nine, as this program writes
        {"1.2.3 1 1\n", false},                                 // two points
        {"1 2 3x\n", false},                                    // a letter ends the last
        {"1\v2 3 4\n", false},                                  // other white space between
        {"+1 2 3\n", false},                                    // a plus sign
        {"1e3 2 3\n", false},                                   // an exponent
        {"- 2 3\n", false},                                     // a sign alone
        {"1 2 . \n", false},                                    // a point alone
        {"1 2 16777217\n", false},                              // half-way between two floats
        {"1 2 " + std::string(BATCH_SPAN, ' ') + "3\n", false}, // past the span
    };
    for (const auto &c : cases) {
        std::string spaced = " " + c.fields + std::string(BATCH_READ, '\0');
        float coordinates[3];
        EXPECT_EQ(scan_three_coordinates(spaced.c_str(), coordinates) != nullptr, c.batched)
            << '"' << c.fields << '"';
        expect_same_scan(c.fields);
    }
}

// Every plain decimal of one to nine digits, the point at each place among them or none, with
// a sign or without, in each place of a vertex line: the batch takes those of eight digits at
// most, each digit gathered past the point into its place, and reads them as the C library.
TEST(NumberScan, TheBatchTakesEveryPlainDecimalOfUpToEightDigits) {
    if (!NUMBERS_READ_IN_BATCHES) {
        GTEST_SKIP() << "this build reads numbers one at a time";
    }
    const std::string digits = "907162534";
    for (std::size_t count = 1; count <= digits.size(); count++) {
        for (std::size_t point = 0; point <= count + 1; point++) {
            std::string number = digits.substr(0, count);
            if (point <= count) {
                number.insert(point, ".");
            }
            for (const char *sign : {"", "-"}) {
                std::string signed_number = sign + number;
                const std::string fields[] = {signed_number + " 1 2\n",
                                              "1 " + signed_number + " 2\n",
                                              "1 2 " + signed_number + "\n"};
                for (const std::string &text : fields) {
                    std::string spaced = " " + text + std::string(BATCH_READ, '\0');
                    float coordinates[3];
                    EXPECT_EQ(scan_three_coordinates(spaced.c_str(), coordinates) != nullptr,
                              count <= 8)
                        << '"' << text << '"';
                    expect_same_scan(text);
                }
            }
        }
    }
}

TEST(CoordinateFormat, SpecialValuesPrintAsPrintfPrintsThem) {
    const float values[] = {
        0.0F,          -0.0F,          0.1F,           1.0F / 512,      -1.0F / 512,
        3.0F / 512,    0.000000005F,   0.000000015F,   16777216.0F,     16777217.0F,
        3.4028235e38F, -3.4028235e38F, 1e-45F,         -1e-45F,         1.17549435e-38F,
        8589934592.0F, 8589934591.0F,  68719476736.0F, 137438953472.0F, 1e30F,
        -1e-10F};
    for (float value : values) {
        expect_same_format(value);
    }
    for (std::uint32_t bits : {0x7F800000U, 0xFF800000U, 0x7FC00000U, 0xFFC00001U, 0x00000001U}) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        expect_same_format(value);
    }
}

TEST(CoordinateFormat, TiesAtTheEighthDecimalRoundToEven) {
    // k / 2^9 has nine decimals ending in 5, a tie for printf; likewise up to k / 2^24.
    for (int shift = 9; shift <= 24; shift++) {
        for (int k = 1; k < 4096; k += 2) {
            expect_same_format(static_cast<float>(k) / static_cast<float>(1 << shift));
        }
    }
}

TEST(CoordinateFormat, RandomFloatsPrintAsPrintfPrintsThem) {
    std::mt19937_64 random(1222);
    std::size_t count = differential_count(500000);
    for (std::size_t i = 0; i < count; i++) {
        auto bits = static_cast<std::uint32_t>(random());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        expect_same_format(value);
        // Coordinates are mostly of modest size: the fast path's own range.
        expect_same_format(static_cast<float>(static_cast<std::int32_t>(bits)) / 65536.0F);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

// The exact form of an added Scale line's number: %0.8f wherever that reads back as the
// float, and otherwise the fewest decimals that do, never an exponent; at the extremes too.
TEST(CoordinateFormat, ExactFormReadsBackInTheFewestDecimals) {
    std::mt19937_64 random(30);
    std::vector<float> values = {0.5F,        1.0F / 3,       2.584e-8F,
                                 36602540.0F, FLT_MIN,        -FLT_MIN,
                                 FLT_MAX,     1.0F / FLT_MAX, std::nextafter(0.0F, 1.0F)};
    for (int i = 0; i < 100000; i++) {
        auto bits = static_cast<std::uint32_t>(random());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    for (float value : values) {
        char exact[COORDINATE_TEXT_CAPACITY];
        char eight[COORDINATE_TEXT_CAPACITY];
        std::size_t length = format_exact_coordinate(value, exact);
        format_coordinate_plain(value, eight);
        ASSERT_EQ(length, std::strlen(exact)) << exact;
        EXPECT_EQ(std::strtof(exact, nullptr), value) << exact;
        EXPECT_EQ(std::strchr(exact, 'e'), nullptr) << exact;
        if (std::strtof(eight, nullptr) == value) {
            EXPECT_STREQ(exact, eight);
        } else {
            // One decimal fewer does not read back.
            auto decimals = static_cast<int>(exact + length - std::strchr(exact, '.')) - 1;
            char fewer[COORDINATE_TEXT_CAPACITY];
            std::snprintf(fewer, sizeof fewer, "%.*f", decimals - 1, static_cast<double>(value));
            EXPECT_NE(std::strtof(fewer, nullptr), value) << exact;
        }
    }
}

// Every float of magnitude below 128, where coordinates lie, the sign being one character in
// front: over a thousand million values, so the suite runs it as a test of its own, on every
// processor.
TEST(CoordinateFormat, DISABLED_EveryFloatBelow128PrintsAsPrintfPrintsIt) {
    constexpr std::uint32_t END = 0x43000000U; // 128.0F
    unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    std::vector<std::uint32_t> first_wrong(threads, END);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; t++) {
        workers.emplace_back([t, threads, &first_wrong] {
            char fast[COORDINATE_TEXT_CAPACITY];
            char plain[COORDINATE_TEXT_CAPACITY];
            char batched[3 * (1 + COORDINATE_TEXT_CAPACITY)];
            for (std::uint32_t bits = t; bits < END; bits += threads) {
                float value;
                std::memcpy(&value, &bits, sizeof value);
                std::size_t length = format_coordinate(value, fast);
                if (length != format_coordinate_plain(value, plain) ||
                    std::memcmp(fast, plain, length) != 0) {
                    first_wrong[t] = bits;
                    return;
                }
                // In each place of a batch, its sign turned in the middle one: the one-at-a-time
                // text, just checked, stands for printf's.
                const float batch[3] = {value, -value, value};
                std::string expected = ' ' + std::string(fast, length);
                expected += " -" + expected.substr(1) + expected;
                if (std::string(batched, format_three_coordinates(batch, batched)) != expected) {
                    first_wrong[t] = bits;
                    return;
                }
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    for (std::uint32_t bits : first_wrong) {
        if (bits != END) {
            float value;
            std::memcpy(&value, &bits, sizeof value);
            expect_same_format(value);
        }
    }
}

} // namespace
