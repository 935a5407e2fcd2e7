#pragma once

#include "numerics/mt19937.hpp"

#include "simulator/shared_matrix.hpp"

// The two current fields a reset can draw. Both fill C x R matrices u (column component) and
// v (row component), indexed (column, row).

// Every interior cell pushed straight away from the centre cell (centre_row, centre_col) along
// the axis of its larger distance d, with magnitude amplitude * d^(1 - exponent); the centre
// cell's two components are integer draws on [-1, 1]. Border cells stay 0.
void triangular_current(int rows, int cols, int centre_row, int centre_col, double amplitude,
                        double exponent, MT19937& engine, SharedMatrix<double>& u,
                        SharedMatrix<double>& v);

// A cellular sine/cosine pattern with a random origin and random wave numbers, read off the
// index grids x (row indices) and y (column indices).
void cellular_current(int rows, int cols, const SharedMatrix<int>& x, const SharedMatrix<int>& y,
                      MT19937& engine, SharedMatrix<double>& u, SharedMatrix<double>& v);
