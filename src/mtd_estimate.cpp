// MTD selection from real-valued event counts (graded scores, weighted follow-up).
#include <Rcpp.h>

#include "dosewright.h"

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List select_mtd_estimate_cpp(Rcpp::LogicalMatrix eliminated, Rcpp::IntegerMatrix n_pts,
                                   Rcpp::NumericMatrix y_est, Rcpp::NumericMatrix n_est,
                                   double target, int min_n) {
  const int N = n_pts.nrow();
  const int J = n_pts.ncol();
  const int Ne = eliminated.nrow(), Ny = y_est.nrow(), Nm = n_est.nrow();
  Rcpp::IntegerVector mtd(N), reason(N);
  std::vector<unsigned char> elim(J);
  std::vector<int> n(J);
  std::vector<double> y(J), m(J);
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
    int why = 0;
    const int level = select_mtd_estimate(elim.data(), n.data(), y.data(), m.data(), J, target,
                                          min_n, why, &scratch);
    mtd[i] = level > 0 ? level : NA_INTEGER;
    reason[i] = why;
  }
  return Rcpp::List::create(Rcpp::Named("mtd") = mtd, Rcpp::Named("reason") = reason);
}
