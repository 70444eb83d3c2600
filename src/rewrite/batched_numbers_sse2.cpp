// The batched number routines with SSE2, which every x86-64 processor has, so they need no
// check of the processor: the bytes of a vertex line's three numbers are told apart sixteen at
// a time, their digits combined into values side by side, and the three coordinates split,
// rounded and turned into digits side by side in the lanes of vector registers.
#include "rewrite/batched_numbers.h"

#include "rewrite/short_decimals.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

const bool NUMBERS_READ_IN_BATCHES = true;

namespace {

/* ---- Reading ---- */

// The classes of the BATCH_SPAN bytes a vertex line's numbers lie in, bit i for byte i. The
// bits past the span are set in the two masks an edge is looked for in, so that each search
// ends by the span's end.
struct ByteClasses {
    std::uint64_t separators;     // spaces and tabs
    std::uint64_t non_separators; // the bytes a number may start at
    std::uint64_t non_numbers;    // the bytes that end a number: neither digits nor points
    std::uint64_t points;
};

// The bytes of chars that equal c, one in each byte's lanes set.
__m128i bytes_equal(__m128i chars, char c) {
    return _mm_cmpeq_epi8(chars, _mm_set1_epi8(c));
}

// One bit for each of sixteen bytes, placed at the bytes' offset in the span.
std::uint64_t byte_bits(__m128i lanes, std::size_t offset) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(lanes)))
           << offset;
}

// Sorts the span's bytes sixteen at a time, so that every field's edges come from bit masks.
ByteClasses classes_of(const char *p) {
    std::uint64_t separators = 0;
    std::uint64_t numbers = 0;
    std::uint64_t points = 0;
    for (std::size_t offset = 0; offset < BATCH_SPAN; offset += 16) {
        __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + offset));
        __m128i point = bytes_equal(chars, '.');
        // Compared as signed bytes, so bytes from 0x80 up are below '0'.
        __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('0' - 1)),
                                       _mm_cmplt_epi8(chars, _mm_set1_epi8('9' + 1)));
        separators |=
            byte_bits(_mm_or_si128(bytes_equal(chars, ' '), bytes_equal(chars, '\t')), offset);
        numbers |= byte_bits(_mm_or_si128(digits, point), offset);
        points |= byte_bits(point, offset);
    }
    constexpr std::uint64_t PAST_SPAN = ~std::uint64_t{0} << BATCH_SPAN;
    return {separators, ~separators | PAST_SPAN, ~numbers | PAST_SPAN, points};
}

// The offset of the first byte at or after at whose bit is set; the masks searched have bits
// set past the span, so there is one.
std::size_t first_at_or_after(std::uint64_t bits, std::size_t at) {
    return static_cast<std::size_t>(std::countr_zero(bits & ~std::uint64_t{0} << at));
}

// A vertex line's number as its digits left it: its digits' values in the low eight bytes,
// the first at the lowest, the point left out and zeros after the last; the digits before the
// point; and its sign.
struct Decimal {
    __m128i digits;
    int whole;
    bool negative;
};

// Eight bytes set and eight clear: the eight bytes loaded at LEADING_BYTES + 8 - k have their
// first k set, for k from 0 to 8.
constexpr unsigned char LEADING_BYTES[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The low eight bytes of a register loaded from p.
__m128i load_low_eight(const void *p) {
    return _mm_loadl_epi64(static_cast<const __m128i *>(p));
}

// Reads the digits of the number that follows the separators at offset at of p into *decimal;
// returns the offset where it ends, or BATCH_SPAN when it is not a plain decimal of one to
// eight digits ending within the span.
std::size_t scan_batched_digits(const char *p, const ByteClasses &classes, std::size_t at,
                                Decimal *decimal) {
    std::size_t start = first_at_or_after(classes.non_separators, at);
    bool negative = p[start] == '-';
    std::size_t first = start + negative;
    std::size_t end = first_at_or_after(classes.non_numbers, first);
    std::uint64_t point = classes.points & ~std::uint64_t{0} << first;
    point &= (std::uint64_t{1} << end) - 1; // end is at most the span's
    int count = static_cast<int>(end - first) - (point != 0);
    if (end >= BATCH_SPAN || (point & (point - 1)) != 0 || static_cast<unsigned>(count - 1) >= 8) {
        return BATCH_SPAN;
    }
    // The digits after the point are taken from one byte further on, so that they follow those
    // before it; first is below the span's end, so both loads lie within BATCH_READ.
    int whole = point != 0 ? std::countr_zero(point) - static_cast<int>(first) : count;
    __m128i from_first = load_low_eight(p + first);
    __m128i past_point = load_low_eight(p + first + 1);
    __m128i before_point = load_low_eight(LEADING_BYTES + 8 - whole);
    __m128i chars = _mm_xor_si128(
        past_point, _mm_and_si128(_mm_xor_si128(from_first, past_point), before_point));
    __m128i digits = _mm_and_si128(_mm_sub_epi8(chars, _mm_set1_epi8('0')),
                                   load_low_eight(LEADING_BYTES + 8 - count));
    *decimal = {digits, whole, negative};
    return end;
}

// The three decimals' digits as whole numbers of eight digits, their first digit the highest
// (so each is its digits' value times a power of ten that makes it eight digits long), in the
// first three 32-bit lanes: neighbouring digits, pairs and fours combined by multiply-adds.
__m128i eight_digit_values(const Decimal *decimals) {
    const __m128i zero = _mm_setzero_si128();
    __m128i first_two = _mm_unpacklo_epi64(decimals[0].digits, decimals[1].digits);
    __m128i tens = _mm_set1_epi32(0x0001000A);
    __m128i pairs_first = _mm_madd_epi16(_mm_unpacklo_epi8(first_two, zero), tens);
    __m128i pairs_second = _mm_madd_epi16(_mm_unpackhi_epi8(first_two, zero), tens);
    __m128i pairs_last = _mm_madd_epi16(_mm_unpacklo_epi8(decimals[2].digits, zero), tens);
    __m128i hundreds = _mm_set1_epi32(0x00010064);
    __m128i fours_first_two = _mm_madd_epi16(_mm_packs_epi32(pairs_first, pairs_second), hundreds);
    __m128i fours_last = _mm_madd_epi16(_mm_packs_epi32(pairs_last, pairs_last), hundreds);
    return _mm_madd_epi16(_mm_packs_epi32(fours_first_two, fours_last), _mm_set1_epi32(0x00012710));
}

// Turns the three decimals into their floats side by side, as nearest_float does one at a
// time: each eight-digit value times the power of ten that leaves its whole digits before the
// point, a product within two units in the last place as a mantissa's is; false when one lies
// so near half-way between two floats that its double cannot tell.
bool decimals_to_floats(const Decimal *decimals, float *coordinates) {
    __m128i values = eight_digit_values(decimals);
    __m128d first = _mm_mul_pd(_mm_cvtepi32_pd(values),
                               _mm_setr_pd(NEGATIVE_POWERS_OF_TEN[8 - decimals[0].whole],
                                           NEGATIVE_POWERS_OF_TEN[8 - decimals[1].whole]));
    __m128d last = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(values, 8)),
                              _mm_set_sd(NEGATIVE_POWERS_OF_TEN[8 - decimals[2].whole]));
    // The low 32 bits of each double, which hold the 29 a float drops.
    __m128i low_bits = _mm_castps_si128(
        _mm_shuffle_ps(_mm_castpd_ps(first), _mm_castpd_ps(last), _MM_SHUFFLE(2, 0, 2, 0)));
    // (bits & BELOW_FLOAT) - (HALF_WAY - NEAR) <= 2 * NEAR, unsigned, as nearest_float asks;
    // compared signed with the sign bit flipped.
    constexpr int BELOW_FLOAT = (1 << 29) - 1;
    constexpr int NEAR_HALF_WAY = (1 << 28) - 8;
    constexpr int FLIP = static_cast<int>(0x80000000U);
    __m128i distance = _mm_sub_epi32(_mm_and_si128(low_bits, _mm_set1_epi32(BELOW_FLOAT)),
                                     _mm_set1_epi32(NEAR_HALF_WAY));
    __m128i near =
        _mm_cmplt_epi32(_mm_xor_si128(distance, _mm_set1_epi32(FLIP)), _mm_set1_epi32(FLIP + 17));
    if ((_mm_movemask_ps(_mm_castsi128_ps(near)) & 7) != 0) {
        return false;
    }
    __m128i signs =
        _mm_setr_epi32(decimals[0].negative, decimals[1].negative, decimals[2].negative, 0);
    __m128 floats = _mm_or_ps(_mm_movelh_ps(_mm_cvtpd_ps(first), _mm_cvtpd_ps(last)),
                              _mm_castsi128_ps(_mm_slli_epi32(signs, 31)));
    _mm_storel_pi(reinterpret_cast<__m64 *>(coordinates), floats);
    _mm_store_ss(coordinates + 2, _mm_movehl_ps(floats, floats));
    return true;
}

/* ---- Printing ---- */

// Sixteen-bit lanes of values below 100 as the two digits of each, the tens first.
__m128i two_digits(__m128i pairs) {
    __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554)); // lane / 10, below 100
    __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
    return _mm_add_epi8(_mm_or_si128(tens, _mm_slli_epi16(ones, 8)), _mm_set1_epi8('0'));
}

// The eight decimal digits of each of four values below 10^8 in 32-bit lanes, with leading
// zeros: the first two values' in the low register, one after the other, the others' in the
// high one.
void eight_digits_each(__m128i values, __m128i *low, __m128i *high) {
    // Halves: the lanes divided by 10^4 as a multiply by its inverse in 2^45ths, even and odd
    // lanes apart, as the multiply takes every other lane.
    const __m128i inverse_10000 = _mm_set1_epi32(static_cast<int>(0xD1B71759U));
    __m128i even = _mm_srli_epi64(_mm_mul_epu32(values, inverse_10000), 45);
    __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(values, 32), inverse_10000), 45);
    __m128i upper = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    // upper is below 2^14 in each lane, so its product with 10^4 is one 16-bit multiply-add.
    __m128i lower = _mm_sub_epi32(values, _mm_madd_epi16(upper, _mm_set1_epi32(10000)));
    __m128i halves = _mm_or_si128(upper, _mm_slli_epi32(lower, 16)); // per value: upper, lower
    __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(halves, _mm_set1_epi16(5243)), 3);
    __m128i below_hundred = _mm_sub_epi16(halves, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
    *low = two_digits(_mm_unpacklo_epi16(hundreds, below_hundred));
    *high = two_digits(_mm_unpackhi_epi16(hundreds, below_hundred));
}

// Writes one coordinate after a space: its sign, whole part, point and the eight digits in the
// low half of decimals.
char *write_coordinate(bool negative, std::uint32_t whole, __m128i decimals, char *text) {
    *text++ = ' ';
    *text = '-';
    text += negative; // kept only for a negative value, without a branch
    text = write_digits(whole, text);
    *text++ = '.';
    _mm_storel_epi64(reinterpret_cast<__m128i *>(text), decimals);
    return text + 8;
}

// Writes the three coordinates one at a time, kept out of line: inlined, its registers would be
// saved and restored on every call of the lanes' path, which needs far fewer.
[[gnu::noinline]] std::size_t format_apart(const float *coordinates, char *out) {
    return format_coordinates_one_at_a_time(coordinates, out);
}

} // namespace

// Each number's edges come from the masks of the span's classes; their floats come from their
// digits side by side.
const char *scan_three_coordinates(const char *p, float *coordinates) {
    ByteClasses classes = classes_of(p);
    Decimal decimals[3];
    std::size_t at = 0;
    for (Decimal &decimal : decimals) {
        if ((classes.separators >> at & 1) == 0) {
            return nullptr;
        }
        at = scan_batched_digits(p, classes, at, &decimal);
        if (at == BATCH_SPAN) {
            return nullptr;
        }
    }
    bool ends = (classes.separators >> at & 1) != 0 || p[at] == '\r' || p[at] == '\n';
    return ends && decimals_to_floats(decimals, coordinates) ? p + at : nullptr;
}

// As format_coordinate does for each, four lanes at once: the magnitude's whole part, and the
// rest times 10^8 rounded to a whole number, half to even. The rest is exact in a float, and
// so is its product in a double; the whole part times 10^8 is even, so rounding the rest alone
// rounds the whole product as format_coordinate does. A float's rest is at most 1 - 2^-24,
// whose product rounds to 99999994, so no rest carries into the whole part.
std::size_t format_three_coordinates(const float *coordinates, char *out) {
    __m128 values = _mm_setr_ps(coordinates[0], coordinates[1], coordinates[2], 0.0F);
    __m128 magnitudes = _mm_and_ps(values, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    // Whole parts from 2^31 up, infinities and NaNs go one at a time.
    if ((_mm_movemask_ps(_mm_cmplt_ps(magnitudes, _mm_set1_ps(0x1p31F))) & 7) != 7) {
        return format_apart(coordinates, out);
    }
    __m128i wholes = _mm_cvttps_epi32(magnitudes);
    __m128 rests = _mm_sub_ps(magnitudes, _mm_cvtepi32_ps(wholes));
    const __m128d scale = _mm_set1_pd(static_cast<double>(EIGHT_DECIMALS));
    // Rounded as the processor rounds by default, to nearest, half to even, as printf rounds.
    __m128i first = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(rests), scale));
    __m128i last = _mm_cvtpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(rests, rests)), scale));
    __m128i decimals = _mm_unpacklo_epi64(first, last);
    __m128i low_digits;
    __m128i high_digits;
    eight_digits_each(decimals, &low_digits, &high_digits);
    int signs = _mm_movemask_ps(values);
    char *text = out;
    text = write_coordinate((signs & 1) != 0, static_cast<std::uint32_t>(_mm_cvtsi128_si32(wholes)),
                            low_digits, text);
    text = write_coordinate(
        (signs & 2) != 0, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(wholes, 4))),
        _mm_srli_si128(low_digits, 8), text);
    text = write_coordinate(
        (signs & 4) != 0, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(wholes, 8))),
        high_digits, text);
    return static_cast<std::size_t>(text - out);
}
