// iBOIN for a single agent: BOIN trials whose escalation and de-escalation boundaries differ from
// dose to dose (each dose carries its own informative prior); elimination stays common.
#include <Rcpp.h>

#include <algorithm>

#include "dosewright.h"

namespace dosewright {
namespace {

// One call's design, copied once from the arguments.
struct IboinDesign {
  std::vector<double> true_tox;
  std::vector<int> cohort_sizes;
  int start_dose;  // 1-based
  int n_earlystop;
  bool earlystop_regardless;
  bool extrasafe;
  double target;
  double cutoff_eli;
  double offset;
  int L;                 // entries per boundary table
  std::vector<int> b_e;  // J x L, dose by dose: entry n of dose j at j * L + n - 1
  std::vector<int> b_d;  // same layout
  std::vector<int> b_elim;
  int max_n;
};

// Per-trial state, reset and reused from trial to trial.
struct IboinTrial {
  std::vector<int> n, y;
  std::vector<unsigned char> eliminated;
  int cohorts_used;
  int stop_code;
};

enum IboinStop {
  kStopLowestEliminated = 0,
  kStopExtraSafety = 1,
  kStopEarly = 2,
  kStopMaxN = 3,
  kStopCohortsDone = 4
};

// Boundary of dose j (0-based) for n patients: column min(n, L) of the dose's row.
inline int dose_boundary(const std::vector<int>& table, int L, int j, int n) {
  const int k = n < L ? n : L;
  return table[static_cast<std::size_t>(j) * L + (k < 1 ? 0 : k - 1)];
}

void iboin_run_trial(const IboinDesign& d, IboinTrial& t) {
  const int J = static_cast<int>(d.true_tox.size());
  const int K = static_cast<int>(d.cohort_sizes.size());
  std::fill(t.n.begin(), t.n.end(), 0);
  std::fill(t.y.begin(), t.y.end(), 0);
  std::fill(t.eliminated.begin(), t.eliminated.end(), 0);
  t.cohorts_used = 0;
  t.stop_code = kStopCohortsDone;

  int dose = d.start_dose - 1;  // 0-based current dose
  int enrolled = 0;

  for (int c = 0; c < K; ++c) {
    const int m = d.cohort_sizes[c];
    t.cohorts_used = c + 1;

    // Treatment: one uniform per patient. At the sample-size cap every uniform is still drawn,
    // only the first max_n - enrolled patients count, and the trial ends.
    const double p = d.true_tox[dose];
    if (enrolled + m >= d.max_n) {
      const int keep = std::min(std::max(d.max_n - enrolled, 0), m);
      int tox = 0;
      for (int k = 0; k < m; ++k) {
        const bool dlt = draw_bernoulli(p);
        if (k < keep) tox += dlt;
      }
      t.n[dose] += keep;
      t.y[dose] += tox;
      t.stop_code = kStopMaxN;
      return;
    }
    int tox = 0;
    for (int k = 0; k < m; ++k) tox += draw_bernoulli(p);
    t.n[dose] += m;
    t.y[dose] += tox;
    enrolled += m;

    const int n = t.n[dose];
    const int y = t.y[dose];
    const int e = boundary_entry(d.b_elim, n);
    const int l_e = dose_boundary(d.b_e, d.L, dose, n);
    const int l_d = dose_boundary(d.b_d, d.L, dose, n);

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

    // Dose decision by the dose's own boundaries.
    if (y > l_e) {
      if (y >= l_d && dose > 0) --dose;
    } else if (dose == J - 1) {
      if (y >= l_d && dose > 0) --dose;
    } else if (!t.eliminated[dose + 1]) {
      ++dose;
    }
  }
}

// Copy the first L columns of a J-row boundary matrix row by row.
void copy_rows(const Rcpp::IntegerMatrix& m, int J, int L, std::vector<int>& out) {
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
  IboinDesign d;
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
  d.L = static_cast<int>(d.b_elim.size());
  const int J = static_cast<int>(d.true_tox.size());
  copy_rows(b_e, J, d.L, d.b_e);
  copy_rows(b_d, J, d.L, d.b_d);
  d.max_n = max_n;

  const int N = n_sims > 0 ? n_sims : 0;
  Rcpp::IntegerMatrix n_pts(N, J), n_tox(N, J);
  Rcpp::LogicalMatrix eliminated(N, J);
  Rcpp::IntegerVector cohorts_used(N), stop_code(N);
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* el = eliminated.begin();

  IboinTrial t;
  t.n.assign(J, 0);
  t.y.assign(J, 0);
  t.eliminated.assign(J, 0);
  for (int i = 0; i < N; ++i) {
    iboin_run_trial(d, t);
    for (int j = 0; j < J; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * N + i;
      np[cell] = t.n[j];
      nt[cell] = t.y[j];
      el[cell] = t.eliminated[j];
    }
    cohorts_used[i] = t.cohorts_used;
    stop_code[i] = t.stop_code;
  }
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
                            Rcpp::Named("eliminated") = eliminated,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code);
}
