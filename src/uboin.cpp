// uBOIN: the two-stage utility-based BOIN phase I/II design. Stage 1 escalates by BOIN's toxicity
// boundaries; stage 2 explores upwards while the highest tried dose looks safe and otherwise
// treats at the admissible dose with the highest posterior mean utility. Simulation and OBD
// selection.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "dosewright.h"

namespace dosewright {
namespace {

// Outcome categories, 0-based: 0 DLT and response, 1 response without DLT, 2 DLT without
// response, 3 neither. Categories 0 and 2 carry a DLT; categories 2 and 3 carry no response.
constexpr int kCategories = 4;

// One call's design. The tables are two-way by (patients, events) with stride n_max + 1; the
// one-way tables b_e and b_d hold entry n (1-based) at position n - 1.
struct UbDesign {
  int dose_count;
  std::vector<double> outcome_prob;  // dose after dose, four categories each
  int cohort_count;
  int cohort_size;
  int start_dose;  // 0-based
  int stage1_limit;
  int dose_cap;
  double utility[kCategories];
  double prior_count;
  int table_size;  // N
  std::vector<int> elim_table, tox_reject, eff_reject;
  std::vector<int> b_e, b_d;

  // prob points to a J x 4 matrix stored column by column; it is copied row by row.
  UbDesign(const double* prob, int J, const double* weights, double m, int N, const int* elim,
           int n_elim, const int* tox, int n_tox, const int* eff, int n_eff)
      : dose_count(J),
        outcome_prob(static_cast<std::size_t>(J) * kCategories),
        cohort_count(0),
        cohort_size(0),
        start_dose(0),
        stage1_limit(0),
        dose_cap(0),
        prior_count(m),
        table_size(N),
        elim_table(elim, elim + n_elim),
        tox_reject(tox, tox + n_tox),
        eff_reject(eff, eff + n_eff) {
    for (int j = 0; j < J; ++j) {
      for (int k = 0; k < kCategories; ++k) {
        outcome_prob[static_cast<std::size_t>(j) * kCategories + k] =
            prob == nullptr ? 0.0 : prob[static_cast<std::size_t>(k) * J + j];
      }
    }
    for (int k = 0; k < kCategories; ++k) utility[k] = weights[k];
  }

  int cell(int n, int x) const { return n * (table_size + 1) + x; }
};

// Per-trial state, reset and reused from trial to trial. count holds dose after dose the four
// category counts; n, t and r are the patients, DLTs and non-responders of each dose. Only the
// treated dose's data change after a cohort, so each dose keeps its rounded utility and its
// admissibility, updated when it is treated or eliminated.
struct UbTrial {
  std::vector<int> count, n, t, r;
  std::vector<unsigned char> eliminated, admissible;
  std::vector<double> score;
  bool stage2;
  int cohorts_used;
  int stop_code;
};

enum UbStop {
  kUbCohortsDone = 0,
  kUbDoseCap = 1,
  kUbLowestEliminated = 2,
  kUbNoAdmissible = 3
};

// Posterior mean utility under a Dirichlet(m, m, m, m) prior on the four outcome probabilities.
inline double ub_utility(const UbDesign& d, const int* c, int n) {
  double s = 0.0;
  for (int k = 0; k < kCategories; ++k) s += (c[k] + d.prior_count) * d.utility[k];
  return s / (n + 4.0 * d.prior_count);
}

// Utilities are compared after rounding to ten decimals, so that doses equal up to rounding noise
// tie (and the tie goes to the lower dose).
inline double ub_rounded(double u) { return std::floor(u * 1e10 + 0.5) / 1e10; }

// A dose is admissible when it has been tried, is not eliminated, is not unacceptably toxic and
// is not futile.
inline bool ub_admissible(const UbDesign& d, int n, int t, int r, bool eliminated) {
  return n > 0 && !eliminated && d.tox_reject[d.cell(n, t)] == 0 &&
         d.eff_reject[d.cell(n, r)] == 0;
}

// Admissible dose with the largest rounded utility, scanning from the lowest dose and replacing
// the choice only on a strictly larger value; -1 when no dose is admissible. `adm` receives
// every dose's admissibility and `util` its unrounded utility.
int ub_best_dose(const UbDesign& d, const int* count, const int* n, const int* t, const int* r,
                 const unsigned char* eliminated, unsigned char* adm, double* util) {
  int best = -1;
  double best_u = 0.0;
  for (int j = 0; j < d.dose_count; ++j) {
    const int* c = count + static_cast<std::size_t>(j) * kCategories;
    adm[j] = ub_admissible(d, n[j], t[j], r[j], eliminated[j] != 0);
    util[j] = ub_utility(d, c, n[j]);
    if (!adm[j]) continue;
    const double u = ub_rounded(util[j]);
    if (best < 0 || u > best_u) {
      best = j;
      best_u = u;
    }
  }
  return best;
}

void uboin_run_trial(const UbDesign& d, UbTrial& s) {
  const int J = d.dose_count;
  std::fill(s.count.begin(), s.count.end(), 0);
  std::fill(s.n.begin(), s.n.end(), 0);
  std::fill(s.t.begin(), s.t.end(), 0);
  std::fill(s.r.begin(), s.r.end(), 0);
  std::fill(s.eliminated.begin(), s.eliminated.end(), 0);
  std::fill(s.admissible.begin(), s.admissible.end(), 0);
  std::fill(s.score.begin(), s.score.end(), 0.0);
  s.stage2 = false;
  s.cohorts_used = 0;
  s.stop_code = kUbCohortsDone;

  int dose = d.start_dose;
  int most = 0;      // largest number of patients at any dose
  int highest = -1;  // highest dose tried
  for (int c = 0; c < d.cohort_count; ++c) {
    s.cohorts_used = c + 1;

    // Treatment: one uniform per patient, the outcome category by the running sum.
    const double* p = d.outcome_prob.data() + static_cast<std::size_t>(dose) * kCategories;
    int* cnt = s.count.data() + static_cast<std::size_t>(dose) * kCategories;
    for (int i = 0; i < d.cohort_size; ++i) {
      const int k = category_from_uniform(unif_rand(), p, kCategories);
      ++cnt[k];
    }
    s.n[dose] += d.cohort_size;
    s.t[dose] = cnt[0] + cnt[2];
    s.r[dose] = cnt[2] + cnt[3];
    if (s.n[dose] > most) most = s.n[dose];
    if (dose > highest) highest = dose;

    // Elimination by the toxicity data, in stage 1 only: the dose and every higher dose.
    if (!s.stage2 && d.elim_table[d.cell(s.n[dose], s.t[dose])] == 1) {
      for (int j = dose; j < J; ++j) {
        s.eliminated[j] = 1;
        s.admissible[j] = 0;
      }
      if (dose == 0) {
        s.stop_code = kUbLowestEliminated;
        return;
      }
    }

    if (c == d.cohort_count - 1) return;

    if (most >= d.dose_cap) {
      s.stop_code = kUbDoseCap;
      return;
    }

    // The treated dose's admissibility and rounded utility, for stage 2.
    s.admissible[dose] = ub_admissible(d, s.n[dose], s.t[dose], s.r[dose], s.eliminated[dose]);
    s.score[dose] = ub_rounded(ub_utility(d, cnt, s.n[dose]));

    if (!s.stage2) {
      if (most >= d.stage1_limit) {
        s.stage2 = true;
      } else {
        // Stage 1: BOIN's escalation and de-escalation boundaries at the current dose.
        const int n = s.n[dose];
        const int t = s.t[dose];
        if (t <= d.b_e[n - 1] && dose < J - 1 && !s.eliminated[dose + 1]) {
          ++dose;
        } else if (t >= d.b_d[n - 1] && dose > 0) {
          --dose;
        }
        continue;
      }
    }

    // Stage 2: explore above the highest tried dose while it looks safe; otherwise go to the
    // admissible dose with the highest posterior mean utility.
    const int h = highest;
    if (h < J - 1 && s.t[h] <= d.b_e[s.n[h] - 1] && !s.eliminated[h + 1]) {
      dose = h + 1;
      continue;
    }
    int best = -1;
    for (int j = 0; j < J; ++j) {
      if (s.admissible[j] && (best < 0 || s.score[j] > s.score[best])) best = j;
    }
    if (best < 0) {
      s.stop_code = kUbNoAdmissible;
      return;
    }
    dose = best;
  }
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List uboin_simulate_cpp(int n_sims, Rcpp::NumericMatrix outcome_prob, int n_cohorts,
                              int cohort_size, int start_dose, int n_stage1, int n_cap,
                              Rcpp::NumericVector utility_weights, double prior_count, int n_max,
                              Rcpp::IntegerVector elim_table, Rcpp::IntegerVector tox_reject,
                              Rcpp::IntegerVector eff_reject, Rcpp::IntegerVector b_e,
                              Rcpp::IntegerVector b_d) {
  {
    const int J = outcome_prob.nrow();
    check_int("n_sims", n_sims, 0, INT_MAX);
    if (J < 1 || outcome_prob.ncol() != kCategories) {
      check_fail("`outcome_prob` must have one row per dose and 4 columns, not %d x %d.", J,
                 outcome_prob.ncol());
    }
    check_probs("outcome_prob", outcome_prob.begin(), outcome_prob.size());
    check_int("n_cohorts", n_cohorts, 1, kMaxPatients);
    check_int("cohort_size", cohort_size, 1, kMaxPatients / n_cohorts);
    check_int("start_dose", start_dose, 1, J);
    check_int("n_stage1", n_stage1, INT_MIN + 1, INT_MAX);
    check_int("n_cap", n_cap, 1, INT_MAX);
    check_length("utility_weights", utility_weights.size(), kCategories, "one per outcome");
    check_reals("utility_weights", utility_weights.begin(), kCategories, -R_PosInf, R_PosInf);
    for (int k = 0; k < kCategories; ++k) check_finite("utility_weights", utility_weights[k]);
    check_positive("prior_count", prior_count);
    // The most patients a dose reaches: the trial stops once a dose has n_cap patients.
    const long long total = static_cast<long long>(n_cohorts) * cohort_size;
    const long long reach = std::min<long long>(n_cap - 1LL + cohort_size, total);
    check_table_n_max("n_max", n_max, reach);
    const long long cells = (n_max + 1LL) * (n_max + 1LL);
    check_table_length("elim_table", elim_table.size(), cells, "(n_max + 1)^2");
    check_table_length("tox_reject", tox_reject.size(), cells, "(n_max + 1)^2");
    check_table_length("eff_reject", eff_reject.size(), cells, "(n_max + 1)^2");
    // Stage 1 reads the boundaries only while every dose has fewer than n_cap patients.
    const long long reach_b = std::min<long long>(n_cap - 1LL, total);
    check_table_length("b_e", b_e.size(), reach_b, "one per number of patients a dose reaches");
    check_table_length("b_d", b_d.size(), reach_b, "one per number of patients a dose reaches");
    check_ints("b_e", b_e.begin(), b_e.size(), INT_MIN + 1, INT_MAX);
    check_ints("b_d", b_d.begin(), b_d.size(), INT_MIN + 1, INT_MAX);
    const double cells_out = static_cast<double>(n_sims) * J;
    check_result_size("n_sims", cells_out * 5.0 + 3.0 * n_sims,
                      cells_out * 20.0 + 12.0 * n_sims);
  }
  const int J = outcome_prob.nrow();
  UbDesign d(outcome_prob.begin(), J, utility_weights.begin(), prior_count, n_max,
             elim_table.begin(), static_cast<int>(elim_table.size()), tox_reject.begin(),
             static_cast<int>(tox_reject.size()), eff_reject.begin(),
             static_cast<int>(eff_reject.size()));
  d.cohort_count = n_cohorts;
  d.cohort_size = cohort_size;
  d.start_dose = start_dose - 1;
  d.stage1_limit = n_stage1;
  d.dose_cap = n_cap;
  d.b_e.assign(b_e.begin(), b_e.end());
  d.b_d.assign(b_d.begin(), b_d.end());

  const int N = n_sims > 0 ? n_sims : 0;
  const R_xlen_t NJ = static_cast<R_xlen_t>(N) * J;
  Rcpp::IntegerVector n_outcome(NJ * kCategories);
  Rcpp::LogicalMatrix eliminated(N, J);
  Rcpp::IntegerVector cohorts_used(N), stop_code(N);
  Rcpp::LogicalVector stage2(N);
  int* no = n_outcome.begin();
  int* el = eliminated.begin();

  UbTrial s;
  s.count.assign(static_cast<std::size_t>(J) * kCategories, 0);
  s.n.assign(J, 0);
  s.t.assign(J, 0);
  s.r.assign(J, 0);
  s.eliminated.assign(J, 0);
  s.admissible.assign(J, 0);
  s.score.assign(J, 0.0);
  for (int i = 0; i < N; ++i) {
    poll_interrupt(i);
    uboin_run_trial(d, s);
    for (int j = 0; j < J; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * N + i;
      for (int k = 0; k < kCategories; ++k) {
        no[cell + NJ * k] = s.count[static_cast<std::size_t>(j) * kCategories + k];
      }
      el[cell] = s.eliminated[j];
    }
    cohorts_used[i] = s.cohorts_used;
    stage2[i] = s.stage2;
    stop_code[i] = s.stop_code;
  }
  n_outcome.attr("dim") = Rcpp::IntegerVector::create(N, J, kCategories);
  return Rcpp::List::create(Rcpp::Named("n_outcome") = n_outcome,
                            Rcpp::Named("eliminated") = eliminated,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stage2") = stage2, Rcpp::Named("stop_code") = stop_code);
}

// [[Rcpp::export]]
Rcpp::List uboin_select_cpp(Rcpp::IntegerVector n_outcome, Rcpp::LogicalVector eliminated,
                            Rcpp::NumericVector utility_weights, double prior_count, int n_max,
                            Rcpp::IntegerVector tox_reject, Rcpp::IntegerVector eff_reject) {
  {
    SEXP dim = n_outcome.attr("dim");
    if (Rf_isNull(dim) || Rf_length(dim) != 3 || TYPEOF(dim) != INTSXP ||
        INTEGER(dim)[2] != kCategories || INTEGER(dim)[1] < 1) {
      check_fail("`n_outcome` must be an array of counts by trial, dose and the 4 outcomes.");
    }
    const R_xlen_t NJ = static_cast<R_xlen_t>(INTEGER(dim)[0]) * INTEGER(dim)[1];
    check_length("n_outcome", n_outcome.size(), NJ * kCategories, "as its dimensions say");
    check_length("eliminated", eliminated.size(), NJ, "one per trial and dose");
    check_length("utility_weights", utility_weights.size(), kCategories, "one per outcome");
    for (int k = 0; k < kCategories; ++k) check_finite("utility_weights", utility_weights[k]);
    check_positive("prior_count", prior_count);
    check_table_n_max("n_max", n_max, 0);
    check_ints("n_outcome", n_outcome.begin(), n_outcome.size(), 0, n_max);
    const int* no = n_outcome.begin();
    for (R_xlen_t c = 0; c < NJ; ++c) {
      const int n = no[c] + no[c + NJ] + no[c + 2 * NJ] + no[c + 3 * NJ];
      if (n > n_max) {
        check_fail("`n_outcome` must count at most `n_max` (%d) patients per trial and dose, not "
                   "%d.", n_max, n);
      }
    }
    const long long cells = (n_max + 1LL) * (n_max + 1LL);
    check_table_length("tox_reject", tox_reject.size(), cells, "(n_max + 1)^2");
    check_table_length("eff_reject", eff_reject.size(), cells, "(n_max + 1)^2");
  }
  // The number of trials and of doses come from the first two dimensions of the counts.
  int N = 0;
  int J = 0;
  SEXP dim = n_outcome.attr("dim");
  if (!Rf_isNull(dim) && Rf_length(dim) >= 2) {
    Rcpp::IntegerVector dims(dim);
    N = dims[0];
    J = dims[1];
  }
  UbDesign d(nullptr, J, utility_weights.begin(), prior_count, n_max, nullptr, 0,
             tox_reject.begin(), static_cast<int>(tox_reject.size()), eff_reject.begin(),
             static_cast<int>(eff_reject.size()));

  const R_xlen_t NJ = static_cast<R_xlen_t>(N) * J;
  Rcpp::IntegerVector obd(N);
  Rcpp::NumericMatrix utility(N, J);
  Rcpp::LogicalMatrix admissible(N, J);
  const int* no = n_outcome.begin();
  const int* el = eliminated.begin();
  double* ut = utility.begin();
  int* ad = admissible.begin();

  std::vector<int> count(static_cast<std::size_t>(J) * kCategories), n(J), t(J), r(J);
  std::vector<unsigned char> elim(J), adm(J);
  std::vector<double> util(J);
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < J; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * N + i;
      int* c = count.data() + static_cast<std::size_t>(j) * kCategories;
      for (int k = 0; k < kCategories; ++k) c[k] = no[cell + NJ * k];
      n[j] = c[0] + c[1] + c[2] + c[3];
      t[j] = c[0] + c[2];
      r[j] = c[2] + c[3];
      elim[j] = el[cell] == TRUE;
    }
    const int best = ub_best_dose(d, count.data(), n.data(), t.data(), r.data(), elim.data(),
                                  adm.data(), util.data());
    for (int j = 0; j < J; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * N + i;
      ut[cell] = util[j];
      ad[cell] = adm[j];
    }
    obd[i] = best >= 0 ? best + 1 : NA_INTEGER;
  }
  return Rcpp::List::create(Rcpp::Named("obd") = obd, Rcpp::Named("utility") = utility,
                            Rcpp::Named("admissible") = admissible);
}
