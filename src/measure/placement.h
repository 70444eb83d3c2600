// Where readers place a model's points: the transforms of RWX lines as 4x4 matrices, composed
// as readers compose them, each line's after those before it, and the box that holds the
// points placed. A point is placed by the first three rows of a matrix, its fourth
// coordinate 1 and the one it gets dropped, as readers place one.
#pragma once

#include <cstddef>

// A transform, in the order a Transform line lists it: element (row r, column c) at
// m[4 * c + r], the translation in m[12] to m[14].
struct Matrix {
    double m[16];
};

// Where the points placed in a box are kept as well, for a box that keeps them: points[0,
// used), until there is no more room.
struct PointRecord {
    double (*points)[3];
    std::size_t used;
    std::size_t capacity;
    bool overflowed; // a point found no room
};

// The smallest box along the axes that holds every point placed in it. A point that is not a
// number is never in it. Boxes put together do not add to a record.
struct Box {
    double low[3];
    double high[3];
    PointRecord *record; // nullptr, or where its points are kept
};

Matrix identity_matrix();

// first · then: the transform of a line that follows first, as lines compose.
Matrix product(const Matrix &first, const Matrix &then);

// The transforms of Translate, Scale and Rotate lines. A rotation turns about X, Y and Z in
// turn, by the angle in degrees times each component of the axis, as the reader that judges
// the program does: for an axis along X, Y or Z, the turn about it.
Matrix translation_matrix(const float *by);
Matrix scale_matrix(const float *by);
Matrix rotation_matrix(const float *axis, float degrees);

// A Transform line's matrix. Its last element 0 is taken as 1, as readers take it.
Matrix from_transform_line(const float *numbers);

// The matrix with its bottom row 0 0 0 1: how readers place a vertex by the transform in
// force in its clump, keeping x, y and z of what that gives.
Matrix affine_part(const Matrix &matrix);

// Whether the bottom row is other than 0 0 0 1, so that a matrix placed after it moves
// points by its translation times more or less than once.
bool is_projective(const Matrix &matrix);

// Whether each of the first three rows has at most one element but the translation that is
// not 0: a box placed by it is the box of its placed corners, exactly.
bool keeps_boxes(const Matrix &matrix);

// Whether the box holds a point, along any axis: a point placed may have a coordinate that is
// not a number.
bool holds_points(const Box &box);

// Adds what the box from holds to box.
void add_box(const Box &from, Box *box);

// A box that holds no point yet, and keeps none: each low is infinite, each high minus
// infinite.
Box empty_box();

// Adds the point (x, y, z), placed by placement, to box.
void place_point(const Matrix &placement, double x, double y, double z, Box *box);

// Adds the eight corners of the box from low to high along each axis, placed by placement.
void place_corners(const Matrix &placement, const double *low, const double *high, Box *box);
