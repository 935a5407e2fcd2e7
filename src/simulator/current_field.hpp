#pragma once

#include "numerics/mt19937.hpp"
#include "simulator/shared_matrix.hpp"

// The two current fields a reset can draw. Each is drawn first (every engine output it takes,
// in order) and written afterwards into C x R blocks u (column component) and v (row
// component), indexed (column, row): a reset that fails before writing leaves both untouched.

// Every interior cell pushed straight away from the centre cell along the axis of its larger
// distance d, with magnitude amplitude * d^(1 - exponent); the centre cell's two components are
// integer draws on [-1, 1], drawn only when the centre is an interior cell. Border cells stay 0.
struct TriangularCurrent {
  int centre_row = 0;
  int centre_col = 0;
  double amplitude = 1.0;
  double exponent = 1.0;
  double centre_u = 0.0;
  double centre_v = 0.0;

  static TriangularCurrent draw(int rows, int cols, int centre_row, int centre_col,
                                double amplitude, double exponent, MT19937& engine);
  void write(int rows, int cols, double* u, double* v) const;
};

// A cellular sine/cosine pattern with a random origin and random wave numbers, read off the
// index grids x (row indices) and y (column indices).
struct CellularCurrent {
  int x0 = 0;
  int y0 = 0;
  double k1 = 0.0;
  double k2 = 0.0;
  double k3 = 0.0;
  double k4 = 0.0;

  static CellularCurrent draw(int rows, int cols, MT19937& engine);
  void write(int rows, int cols, const SharedMatrix<int>& x, const SharedMatrix<int>& y, double* u,
             double* v) const;
};
