// MTD selection from real-valued event counts (graded scores, weighted follow-up).
#include <Rcpp.h>

#include <climits>

#include "dosewright.h"

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List select_mtd_estimate_cpp(Rcpp::LogicalMatrix eliminated, Rcpp::IntegerMatrix n_pts,
                                   Rcpp::NumericMatrix y_est, Rcpp::NumericMatrix n_est,
                                   double target, int min_n) {
  // At least one dose column is required. Every other matrix is checked against the shape of
  // n_pts, so all four share the same N rows and J columns.
  check_min_length("n_pts", n_pts.ncol(), 1, "one column per dose");
  check_matrix_shape("eliminated", eliminated.nrow(), eliminated.ncol(), "n_pts", n_pts.nrow(),
                     n_pts.ncol());
  check_matrix_shape("y_est", y_est.nrow(), y_est.ncol(), "n_pts", n_pts.nrow(), n_pts.ncol());
  check_matrix_shape("n_est", n_est.nrow(), n_est.ncol(), "n_pts", n_pts.nrow(), n_pts.ncol());
  check_ints("n_pts", n_pts.begin(), n_pts.size(), 0, INT_MAX);
  check_reals("y_est", y_est.begin(), y_est.size(), 0.0, R_PosInf);
  check_reals("n_est", n_est.begin(), n_est.size(), 0.0, R_PosInf);
  const double* ye = y_est.begin();
  const double* ne = n_est.begin();
  // Each y_est must be at most the matching n_est, and n_est must be finite. The negated
  // comparison also rejects NaN. For example, y_est 2.5 against n_est 2 fails, and the 1-based
  // element number is reported.
  for (R_xlen_t i = 0; i < y_est.size(); ++i) {
    if (!std::isfinite(ne[i]) || !(ye[i] <= ne[i])) {
      check_fail("`y_est` must not exceed the matching finite `n_est`; element %lld is %g with "
                 "%g.", static_cast<long long>(i + 1), ye[i], ne[i]);
    }
  }
  check_prob("target", target);
  check_int("min_n", min_n, 0, INT_MAX);
  const int N = n_pts.nrow();
  const int J = n_pts.ncol();
  // After the shape checks these row counts all equal N. Cell (i, j) of each column-major matrix
  // is at j*rows + i.
  const int Ne = eliminated.nrow(), Ny = y_est.nrow(), Nm = n_est.nrow();
  Rcpp::IntegerVector mtd(N), reason(N);
  std::vector<unsigned char> elim(J);
  std::vector<int> n(J);
  std::vector<double> y(J), m(J);
  // One scratch is reserved for J doses and passed to every call, so its buffers are reused from
  // row to row.
  MtdScratch scratch;
  scratch.rate.reserve(J);
  scratch.weight.reserve(J);
  scratch.dose.reserve(J);
  const int* pe = eliminated.begin();
  const int* pn = n_pts.begin();
  const double* py = y_est.begin();
  const double* pm = n_est.begin();
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < J; ++j) {
      const R_xlen_t col = static_cast<R_xlen_t>(j);
      elim[j] = pe[col * Ne + i] == TRUE;  // NA counts as not eliminated
      n[j] = pn[col * N + i];
      y[j] = py[col * Ny + i];
      m[j] = pm[col * Nm + i];
    }
    // why is reset for each trial, and select_mtd_estimate fills it in.
    int why = 0;
    const int level = select_mtd_estimate(elim.data(), n.data(), y.data(), m.data(), J, target,
                                          min_n, why, &scratch);
    // A level of zero or below means no dose was selected, and it becomes NA. The reason code is
    // kept either way.
    mtd[i] = level > 0 ? level : NA_INTEGER;
    reason[i] = why;
  }
  return Rcpp::List::create(Rcpp::Named("mtd") = mtd, Rcpp::Named("reason") = reason);
}
