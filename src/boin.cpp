// BOIN for a single agent: trial simulation, MTD selection and isotonic estimates.
#include <Rcpp.h>

#include <algorithm>
#include <climits>

#include "dosewright.h"

namespace dosewright {
namespace {

enum BoinStop {
  kStopLowestEliminated = 0,
  kStopExtraSafety = 1,
  kStopEarly = 2,
  kStopMaxN = 3,
  kStopCohortsDone = 4
};

// DLT count among m patients at dose probability p: one uniform per patient, in order.
inline int treat(double p, int m) {
  int tox = 0;
  for (int k = 0; k < m; ++k) tox += draw_bernoulli(p);
  return tox;
}

// Escalation or de-escalation boundary of dose j for n patients.
inline int dose_boundary(const BoinDesign& d, const std::vector<int>& table, int j, int n) {
  const int k = n < d.L ? n : d.L;
  return table[static_cast<std::size_t>(j) * d.table_stride + (k < 1 ? 0 : k - 1)];
}

}  // namespace

void boin_run_trial(const BoinDesign& d, BoinTrial& t) {
  const int J = static_cast<int>(d.true_tox.size());
  const int K = static_cast<int>(d.cohort_sizes.size());
  std::fill(t.n.begin(), t.n.end(), 0);
  std::fill(t.y.begin(), t.y.end(), 0);
  std::fill(t.eliminated.begin(), t.eliminated.end(), 0);
  t.cohorts_used = 0;
  t.stop_code = kStopCohortsDone;

  int dose = d.start_dose - 1;  // 0-based current dose
  int enrolled = 0;
  bool complete_cohort = true;  // the titration patient's cohort still needs filling

  if (d.titration) {
    // Accelerated titration: one patient per level, always J uniforms, up to the first DLT.
    const int T = (d.titration_max_dose >= 1 && d.titration_max_dose <= J)
                      ? d.titration_max_dose : J;
    int first_dlt = -1;
    for (int k = 0; k < J; ++k) {
      const bool dlt = draw_bernoulli(d.true_tox[k]);
      if (first_dlt < 0 && k < T && dlt) first_dlt = k;
    }
    if (first_dlt >= 0) {
      for (int k = 0; k <= first_dlt; ++k) t.n[k] = 1;
      t.y[first_dlt] = 1;
      enrolled = first_dlt + 1;
      dose = first_dlt;
      complete_cohort = true;
    } else if (T == J) {
      for (int k = 0; k < J; ++k) t.n[k] = 1;
      enrolled = J;
      dose = J - 1;
      complete_cohort = true;
    } else {
      for (int k = 0; k < T; ++k) t.n[k] = 1;
      enrolled = T;
      dose = T;
      complete_cohort = false;
    }
  }

  for (int c = 0; c < K; ++c) {
    const int m = d.cohort_sizes[c];
    t.cohorts_used = c + 1;

    // Treatment. After titration the first cohort at the titration dose adds m - 1 patients to
    // the titration patient. A cohort of one never completes: it is treated in full.
    if (d.titration && complete_cohort && t.n[dose] < m && m > 1) {
      t.y[dose] += treat(d.true_tox[dose], m - 1);
      t.n[dose] += m - 1;
      enrolled += m - 1;
      complete_cohort = false;
    } else if (enrolled + m >= d.max_n) {
      // The cap: every patient's uniform is drawn, only the first max_n - enrolled count.
      const int keep = std::min(std::max(d.max_n - enrolled, 0), m);
      int tox = 0;
      for (int k = 0; k < m; ++k) {
        const bool dlt = draw_bernoulli(d.true_tox[dose]);
        if (k < keep) tox += dlt;
      }
      t.n[dose] += keep;
      t.y[dose] += tox;
      t.stop_code = kStopMaxN;
      return;
    } else {
      t.y[dose] += treat(d.true_tox[dose], m);
      t.n[dose] += m;
      enrolled += m;
    }

    const int n = t.n[dose];
    const int y = t.y[dose];
    const int e = boundary_entry(d.b_elim, n);
    const int l_e = dose_boundary(d, d.b_e, dose, n);
    const int l_d = dose_boundary(d, d.b_d, dose, n);

    // Elimination, and the extra safety rule at the lowest dose.
    if (e > 0) {
      if (y >= e) {
        for (int j = dose; j < J; ++j) t.eliminated[j] = 1;
        if (dose == 0) {
          t.stop_code = kStopLowestEliminated;
          return;
        }
      } else if (dose == 0 && d.extrasafe && t.n[0] >= 3) {
        if (post_prob_above(d.target, t.y[0], t.n[0]) > d.cutoff_eli - d.offset) {
          t.stop_code = kStopExtraSafety;
          return;
        }
      }
    }

    // Early stopping once n_earlystop patients have been treated at the current dose.
    if (n >= d.n_earlystop) {
      if (d.earlystop_regardless) {
        t.stop_code = kStopEarly;
        return;
      }
      if (y <= l_e) {
        bool can_escalate = dose < J - 1 && !t.eliminated[dose + 1];
        if (dose == 0) can_escalate = can_escalate && J > 1 && y < l_d;
        if (!can_escalate) {
          t.stop_code = kStopEarly;
          return;
        }
        ++dose;
      } else {
        if (y < l_d || dose == 0) {
          t.stop_code = kStopEarly;
          return;
        }
        --dose;
      }
      continue;
    }

    // Dose decision by the boundary tables.
    if (y > l_e) {
      if (y >= l_d && dose > 0) --dose;
    } else if (dose == J - 1) {
      if (y >= l_d && dose > 0) --dose;
    } else if (!t.eliminated[dose + 1]) {
      ++dose;
    }
  }
}

void boin_simulate_into(const BoinDesign& d, int N, int* n_pts, int* n_tox, int* eliminated,
                        int* cohorts_used, int* stop_code) {
  const int J = static_cast<int>(d.true_tox.size());
  BoinTrial t;
  t.n.assign(J, 0);
  t.y.assign(J, 0);
  t.eliminated.assign(J, 0);
  for (int i = 0; i < N; ++i) {
    poll_interrupt(i);
    boin_run_trial(d, t);
    for (int j = 0; j < J; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * N + i;
      n_pts[cell] = t.n[j];
      n_tox[cell] = t.y[j];
      eliminated[cell] = t.eliminated[j];
    }
    cohorts_used[i] = t.cohorts_used;
    stop_code[i] = t.stop_code;
  }
}

namespace {

// The five-element result list of a BOIN simulation.
Rcpp::List boin_simulate_list(const BoinDesign& d, int n_sims) {
  const int J = static_cast<int>(d.true_tox.size());
  const int N = n_sims > 0 ? n_sims : 0;
  Rcpp::IntegerMatrix n_pts(N, J), n_tox(N, J);
  Rcpp::LogicalMatrix eliminated(N, J);
  Rcpp::IntegerVector cohorts_used(N), stop_code(N);
  boin_simulate_into(d, N, n_pts.begin(), n_tox.begin(), eliminated.begin(),
                     cohorts_used.begin(), stop_code.begin());
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
                            Rcpp::Named("eliminated") = eliminated,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code);
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List boin_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox,
                             Rcpp::IntegerVector cohort_sizes, int start_dose, int n_earlystop,
                             bool earlystop_regardless, bool titration, int titration_max_dose,
                             bool extrasafe, double target, double cutoff_eli, double offset,
                             Rcpp::IntegerVector b_e, Rcpp::IntegerVector b_d,
                             Rcpp::IntegerVector b_elim, int max_n) {
  {
    const int J = static_cast<int>(true_tox.size());
    check_int("n_sims", n_sims, 0, INT_MAX);
    check_min_length("true_tox", true_tox.size(), 1, "one per dose");
    check_probs("true_tox", true_tox.begin(), true_tox.size());
    check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
    check_int("start_dose", start_dose, 1, J);
    check_int("n_earlystop", n_earlystop, 1, INT_MAX);
    check_int("titration_max_dose", titration_max_dose, 0, J);
    check_prob("target", target);
    check_prob("cutoff_eli", cutoff_eli);
    check_finite("offset", offset);
    check_boundary_tables(b_e.begin(), b_e.size(), b_d.begin(), b_d.size(), b_elim.begin(),
                          b_elim.size());
    check_int("max_n", max_n, 0, INT_MAX);
    check_result_size("n_sims", (3.0 * J + 2.0) * n_sims, 4.0 * (3.0 * J + 2.0) * n_sims);
  }
  BoinDesign d;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_dose = start_dose;
  d.n_earlystop = n_earlystop;
  d.earlystop_regardless = earlystop_regardless;
  d.titration = titration;
  d.titration_max_dose = titration_max_dose;
  d.extrasafe = extrasafe;
  d.target = target;
  d.cutoff_eli = cutoff_eli;
  d.offset = offset;
  d.b_e.assign(b_e.begin(), b_e.end());
  d.b_d.assign(b_d.begin(), b_d.end());
  d.b_elim.assign(b_elim.begin(), b_elim.end());
  d.max_n = max_n;
  d.L = static_cast<int>(d.b_elim.size());
  d.table_stride = 0;
  return boin_simulate_list(d, n_sims);
}

// [[Rcpp::export]]
Rcpp::List boin_select_mtd_cpp(Rcpp::IntegerMatrix n_pts, Rcpp::IntegerMatrix n_tox,
                               double target, double cutoff_eli, bool extrasafe, double offset,
                               bool bound_mtd, double lambda_d, int min_n) {
  check_min_length("n_pts", n_pts.ncol(), 1, "one column per dose");
  check_matrix_shape("n_tox", n_tox.nrow(), n_tox.ncol(), "n_pts", n_pts.nrow(), n_pts.ncol());
  check_counts_within("n_tox", n_tox.begin(), "n_pts", n_pts.begin(), n_pts.size());
  check_prob("target", target);
  check_prob("cutoff_eli", cutoff_eli);
  check_finite("offset", offset);
  check_finite("lambda_d", lambda_d);
  check_int("min_n", min_n, 0, INT_MAX);
  const int N = n_pts.nrow();
  const int J = n_pts.ncol();
  const int Ny = n_tox.nrow();
  Rcpp::IntegerVector mtd(N), reason(N);
  std::vector<int> n(J), y(J);
  MtdScratch scratch;
  scratch.rate.reserve(J);
  scratch.weight.reserve(J);
  scratch.dose.reserve(J);
  const int* np = n_pts.begin();
  const int* ny = n_tox.begin();
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < J; ++j) {
      n[j] = np[static_cast<R_xlen_t>(j) * N + i];
      y[j] = ny[static_cast<R_xlen_t>(j) * Ny + i];
    }
    int why = 0;
    const int level = select_mtd_one(n.data(), y.data(), J, target, cutoff_eli, extrasafe,
                                     offset, bound_mtd, lambda_d, min_n, why, &scratch);
    mtd[i] = level > 0 ? level : NA_INTEGER;
    reason[i] = why;
  }
  return Rcpp::List::create(Rcpp::Named("mtd") = mtd, Rcpp::Named("reason") = reason);
}

// [[Rcpp::export]]
Rcpp::NumericMatrix boin_isotonic_cpp(Rcpp::IntegerMatrix n_pts, Rcpp::IntegerMatrix n_tox,
                                      Rcpp::LogicalMatrix included) {
  check_min_length("n_pts", n_pts.ncol(), 1, "one column per dose");
  check_matrix_shape("n_tox", n_tox.nrow(), n_tox.ncol(), "n_pts", n_pts.nrow(), n_pts.ncol());
  check_matrix_shape("included", included.nrow(), included.ncol(), "n_pts", n_pts.nrow(),
                     n_pts.ncol());
  check_counts_within("n_tox", n_tox.begin(), "n_pts", n_pts.begin(), n_pts.size());
  const int N = n_pts.nrow();
  const int J = n_pts.ncol();
  const int Ny = n_tox.nrow();
  const int Ni = included.nrow();
  Rcpp::NumericMatrix out(N, J);
  std::fill(out.begin(), out.end(), NA_REAL);
  std::vector<double> rate, weight;
  std::vector<int> dose;
  rate.reserve(J);
  weight.reserve(J);
  dose.reserve(J);
  const int* np = n_pts.begin();
  const int* ny = n_tox.begin();
  const int* inc = included.begin();
  double* o = out.begin();
  for (int i = 0; i < N; ++i) {
    rate.clear();
    weight.clear();
    dose.clear();
    for (int j = 0; j < J; ++j) {
      const int n = np[static_cast<R_xlen_t>(j) * N + i];
      const int y = ny[static_cast<R_xlen_t>(j) * Ny + i];
      if (inc[static_cast<R_xlen_t>(j) * Ni + i] == TRUE && n > 0) {
        rate.push_back(shrunken_rate(y, n));
        weight.push_back(shrunken_weight(y, n));
        dose.push_back(j);
      }
    }
    pava(rate, weight);
    for (std::size_t k = 0; k < dose.size(); ++k) {
      o[static_cast<R_xlen_t>(dose[k]) * N + i] = rate[k];
    }
  }
  return out;
}
