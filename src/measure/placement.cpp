/*
 * Builds the matrices of transform lines, composes them, and grows boxes by the points they place.
 * Matrices are stored column by column. A box starts inverted from empty_box, widens through
 * place_point, directly or by way of place_corners, and merges through add_box. No count is kept,
 * so holds_points tells an untouched box by its bounds still being inverted on all three axes.
 */
#include "measure/placement.h"

#include <cmath>

constexpr double DEGREES_TO_RADIANS = 3.14159265358979323846 / 180;

Matrix identity_matrix() {
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

// A point placed by the result goes through then before first: with first a translation by 5 along
// X and then a scale by 2, x = 1 lands at 2 * 1 + 5 = 7.
Matrix product(const Matrix &first, const Matrix &then) {
    Matrix result;
    for (int column = 0; column < 4; column++) {
        for (int row = 0; row < 4; row++) {
            double sum = 0;
            for (int k = 0; k < 4; k++) {
                sum += first.m[4 * k + row] * then.m[4 * column + k];
            }
            result.m[4 * column + row] = sum;
        }
    }
    return result;
}

Matrix translation_matrix(const float *by) {
    Matrix result = identity_matrix();
    for (int axis = 0; axis < 3; axis++) {
        result.m[12 + axis] = by[axis];
    }
    return result;
}

Matrix scale_matrix(const float *by) {
    Matrix result = identity_matrix();
    for (int axis = 0; axis < 3; axis++) {
        result.m[5 * axis] = by[axis];
    }
    return result;
}

namespace {

// The turn by radians about one axis (0 for X, 1 for Y, 2 for Z), counter-clockwise seen
// from that axis's positive side: its two other axes turn into each other.
Matrix turn_about(int axis, double radians) {
    int a = (axis + 1) % 3;
    int b = (axis + 2) % 3;
    double c = std::cos(radians);
    double s = std::sin(radians);
    Matrix result = identity_matrix();
    // For Y, a is Z and b is X, so a quarter turn carries Z to X and X to minus Z.
    result.m[4 * a + a] = c;
    result.m[4 * a + b] = s;
    result.m[4 * b + a] = -s;
    result.m[4 * b + b] = c;
    return result;
}

} // namespace

Matrix rotation_matrix(const float *axis, float degrees) {
    Matrix result = identity_matrix();
    for (int about = 0; about < 3; about++) {
        // The axis is not normalised: (0, 2, 0) with 45 degrees turns 90 about Y. An axis of zeros
        // leaves the identity.
        if (axis[about] != 0) {
            double radians = static_cast<double>(axis[about]) * degrees * DEGREES_TO_RADIANS;
            result = product(result, turn_about(about, radians));
        }
    }
    return result;
}

Matrix from_transform_line(const float *numbers) {
    Matrix result;
    for (int k = 0; k < 16; k++) {
        result.m[k] = numbers[k];
    }
    if (result.m[15] == 0) {
        result.m[15] = 1;
    }
    return result;
}

Matrix affine_part(const Matrix &matrix) {
    Matrix result = matrix;
    result.m[3] = 0;
    result.m[7] = 0;
    result.m[11] = 0;
    result.m[15] = 1;
    return result;
}

bool is_projective(const Matrix &matrix) {
    return matrix.m[3] != 0 || matrix.m[7] != 0 || matrix.m[11] != 0 || matrix.m[15] != 1;
}

bool keeps_boxes(const Matrix &matrix) {
    for (int row = 0; row < 3; row++) {
        int nonzero = 0;
        for (int column = 0; column < 3; column++) {
            // The test is exact, so the cosine of about 6e-17 that a 90 degree turn from
            // rotation_matrix leaves counts as not 0.
            nonzero += matrix.m[4 * column + row] != 0 ? 1 : 0;
        }
        if (nonzero > 1) {
            return false;
        }
    }
    return true;
}

bool holds_points(const Box &box) {
    return box.low[0] <= box.high[0] || box.low[1] <= box.high[1] || box.low[2] <= box.high[2];
}

void add_box(const Box &from, Box *box) {
    for (int axis = 0; axis < 3; axis++) {
        // An empty from changes nothing, as its infinities never win.
        box->low[axis] = std::fmin(box->low[axis], from.low[axis]);
        box->high[axis] = std::fmax(box->high[axis], from.high[axis]);
    }
}

Box empty_box() {
    return {{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}, nullptr};
}

namespace {

// Keeps a point placed in a box that keeps its points.
void keep_point(PointRecord *record, const double *placed) {
    // A full record keeps what it has; place_point has widened the box's bounds by then.
    if (record->used == record->capacity) {
        record->overflowed = true;
        return;
    }
    for (int axis = 0; axis < 3; axis++) {
        record->points[record->used][axis] = placed[axis];
    }
    record->used++;
}

} // namespace

void place_point(const Matrix &placement, double x, double y, double z, Box *box) {
    const double *m = placement.m;
    const double placed[3] = {m[0] * x + m[4] * y + m[8] * z + m[12],
                              m[1] * x + m[5] * y + m[9] * z + m[13],
                              m[2] * x + m[6] * y + m[10] * z + m[14]};
    for (int axis = 0; axis < 3; axis++) {
        // A NaN compares false both ways, so this axis keeps its bounds while the others can still
        // widen.
        box->low[axis] = placed[axis] < box->low[axis] ? placed[axis] : box->low[axis];
        box->high[axis] = placed[axis] > box->high[axis] ? placed[axis] : box->high[axis];
    }
    if (box->record != nullptr) {
        keep_point(box->record, placed);
    }
}

void place_corners(const Matrix &placement, const double *low, const double *high, Box *box) {
    // Bits 0, 1 and 2 pick high or low for X, Y and Z: corner 5, binary 101, is high X, low Y,
    // high Z. A turn can make any corner an extreme, so two opposite ones would not do.
    for (int corner = 0; corner < 8; corner++) {
        place_point(placement, (corner & 1) != 0 ? high[0] : low[0],
                    (corner & 2) != 0 ? high[1] : low[1], (corner & 4) != 0 ? high[2] : low[2],
                    box);
    }
}
