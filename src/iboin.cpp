// iBOIN for a single agent: BOIN trials whose escalation and de-escalation boundaries differ from
// dose to dose (each dose carries its own informative prior); elimination stays common.
#include <Rcpp.h>

#include <algorithm>
#include <climits>

#include "dosewright.h"

namespace dosewright {
namespace {

// Copy the first L columns of a J-row boundary matrix row by row.
void copy_rows(const Rcpp::IntegerMatrix& m, int J, int L, std::vector<int>& out) {
  // The output is a J-by-L table in row-major order, so row j's boundaries sit together starting
  // at j*L. R stores the matrix column by column, so entry (j, k) is read at k*rows + j. Extra
  // columns beyond L are dropped, and any cell the matrix lacks stays 0. For example, with J=2,
  // L=3 and a 2x4 matrix, entry (1, 2) is read from src[5] and written to out[5].
  out.assign(static_cast<std::size_t>(J) * L, 0);
  const int rows = m.nrow();
  const int cols = std::min(m.ncol(), L);
  const int* src = m.begin();
  for (int j = 0; j < J && j < rows; ++j) {
    for (int k = 0; k < cols; ++k) {
      out[static_cast<std::size_t>(j) * L + k] = src[static_cast<R_xlen_t>(k) * rows + j];
    }
  }
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List iboin_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox,
                              Rcpp::IntegerVector cohort_sizes, int start_dose, int n_earlystop,
                              bool earlystop_regardless, bool extrasafe, double target,
                              double cutoff_eli, double offset, Rcpp::IntegerMatrix b_e,
                              Rcpp::IntegerMatrix b_d, Rcpp::IntegerVector b_elim, int max_n) {
  {
    // The checks sit in their own block, so this J and the L below do not reach the code after it.
    const int J = static_cast<int>(true_tox.size());
    check_int("n_sims", n_sims, 0, INT_MAX);
    check_min_length("true_tox", true_tox.size(), 1, "one per dose");
    check_probs("true_tox", true_tox.begin(), true_tox.size());
    check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
    check_int("start_dose", start_dose, 1, J);
    check_int("n_earlystop", n_earlystop, 1, INT_MAX);
    check_prob("target", target);
    check_prob("cutoff_eli", cutoff_eli);
    check_finite("offset", offset);
    check_min_length("b_elim", b_elim.size(), 1, "one per number of patients");
    check_ints("b_elim", b_elim.begin(), b_elim.size(), INT_MIN + 1, INT_MAX);
    const int L = static_cast<int>(b_elim.size());
    // Rows must match the dose count exactly, but the matrices may have more columns than b_elim
    // has entries; only the first L columns are read.
    if (b_e.nrow() != J || b_e.ncol() < L || b_d.nrow() != J || b_d.ncol() < L) {
      check_fail("`b_e` and `b_d` must be matrices with one row per dose (%d) and at least one "
                 "column per entry of `b_elim` (%d), not %d x %d and %d x %d.",
                 J, L, b_e.nrow(), b_e.ncol(), b_d.nrow(), b_d.ncol());
    }
    // The lower bound INT_MIN + 1 rejects NA_INTEGER, which R stores as INT_MIN.
    check_ints("b_e", b_e.begin(), b_e.size(), INT_MIN + 1, INT_MAX);
    check_ints("b_d", b_d.begin(), b_d.size(), INT_MIN + 1, INT_MAX);
    check_int("max_n", max_n, 0, INT_MAX);
    check_result_size("n_sims", (3.0 * J + 2.0) * n_sims, 4.0 * (3.0 * J + 2.0) * n_sims);
  }
  BoinDesign d;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_dose = start_dose;
  d.n_earlystop = n_earlystop;
  d.earlystop_regardless = earlystop_regardless;
  d.extrasafe = extrasafe;
  d.target = target;
  d.cutoff_eli = cutoff_eli;
  d.offset = offset;
  d.b_elim.assign(b_elim.begin(), b_elim.end());
  // L comes from the length of b_elim. table_stride = L matches the row stride that copy_rows
  // writes, so dose j's boundary for a given patient count is read from row j.
  d.L = static_cast<int>(d.b_elim.size());
  const int J = static_cast<int>(d.true_tox.size());
  copy_rows(b_e, J, d.L, d.b_e);
  copy_rows(b_d, J, d.L, d.b_d);
  d.max_n = max_n;
  // Titration is switched off, so titration_max_dose is never used; it is set only to give it a
  // value.
  d.titration = false;
  d.titration_max_dose = 0;
  d.table_stride = d.L;
  const int N = n_sims > 0 ? n_sims : 0;
  // The results are N-by-J matrices, with one row per simulated trial and one column per dose.
  Rcpp::IntegerMatrix n_pts(N, J), n_tox(N, J);
  Rcpp::LogicalMatrix eliminated(N, J);
  Rcpp::IntegerVector cohorts_used(N), stop_code(N);
  // boin_simulate_into fills the R objects directly through their raw buffers, so nothing is
  // copied back afterwards.
  boin_simulate_into(d, N, n_pts.begin(), n_tox.begin(), eliminated.begin(),
                     cohorts_used.begin(), stop_code.begin());
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
                            Rcpp::Named("eliminated") = eliminated,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code);
}
