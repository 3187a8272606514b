// gBOIN for a single agent: trials driven by graded toxicity. Each patient's worst grade maps to
// a severity score in [0, 1]; the decisions compare the summed score at the current dose with the
// BOIN interval boundaries applied to the score rate.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dosewright.h"

namespace dosewright {
namespace {

// One call's design, copied once from the arguments.
struct GboinDesign {
  int J;                              // dose levels
  int K;                              // toxicity grades 0..K-1
  std::vector<double> grade_exceed;   // K per dose, contiguous: P(grade >= k) at entry k
  std::vector<double> grade_weights;  // severity weight of each grade
  double max_weight;
  std::vector<int> cohort_sizes;
  int start_dose;  // 1-based
  int n_earlystop;
  bool earlystop_regardless;
  bool extrasafe;
  double target;
  double lambda_e;
  double lambda_d;
  double cutoff_eli;
  double offset;
  bool elim_by_table;
  std::vector<int> b_elim;
  int max_n;
  // Without the table: whether a dose with n patients can be eliminated at all, that is n >= 3
  // and 1 - target^(n + 1) > cutoff_eli (all patients at the worst score would exceed the
  // cut-off); entry n for n = 0..total patients of the cohorts.
  std::vector<unsigned char> posterior_elim_possible;
};

// Per-trial state, reset and reused from trial to trial.
struct GboinTrial {
  std::vector<int> n;      // patients per dose
  std::vector<int> count;  // patients per dose and grade, K per dose
  std::vector<unsigned char> eliminated;
  int cohorts_used;
  int stop_code;
};

enum GboinStop {
  kStopLowestEliminated = 0,
  kStopExtraSafety = 1,
  kStopEarly = 2,
  kStopMaxN = 3,
  kStopCohortsDone = 4
};

enum GboinZone { kEscalate, kStay, kDeescalate };

// Posterior tail P(score rate > target | S, n) by (n, S), remembered within one call: the same
// few summed scores recur from trial to trial, and the beta tail is the costly step of a cohort.
// Open addressing over a fixed table allocated before the trials; once half full, further pairs
// are computed without being stored.
struct TailMemo {
  struct Entry {
    std::uint64_t score_bits;
    int n;  // 0 marks an empty slot (a tail is only asked for with n >= 1)
    double prob;
  };
  std::vector<Entry> slots;
  std::size_t used = 0;
  double target = 0.0;

  void init(double t, std::size_t size_pow2) {
    target = t;
    slots.assign(size_pow2, Entry{0, 0, 0.0});
    used = 0;
  }

  double get(double S, int n) {
    std::uint64_t bits;
    std::memcpy(&bits, &S, sizeof bits);
    std::uint64_t h =
        (bits ^ (static_cast<std::uint64_t>(n) * 0x9e3779b97f4a7c15ULL)) * 0xbf58476d1ce4e5b9ULL;
    const std::size_t mask = slots.size() - 1;
    std::size_t i = static_cast<std::size_t>(h >> 32) & mask;
    while (slots[i].n != 0) {
      if (slots[i].n == n && slots[i].score_bits == bits) return slots[i].prob;
      i = (i + 1) & mask;
    }
    const double prob = post_prob_above_real(target, S, n);
    if (2 * (used + 1) <= slots.size()) {
      slots[i] = Entry{bits, n, prob};
      ++used;
    }
    return prob;
  }
};

// Summed severity score of one dose: the weights of its patients' grades over the largest weight.
inline double summed_score(const GboinDesign& d, const int* count) {
  double s = 0.0;
  for (int g = 0; g < d.K; ++g) s += count[g] * d.grade_weights[g];
  return s / d.max_weight;
}

void gboin_run_trial(const GboinDesign& d, GboinTrial& t, TailMemo& tail) {
  const int J = d.J;
  const int K = d.K;
  std::fill(t.n.begin(), t.n.end(), 0);
  std::fill(t.count.begin(), t.count.end(), 0);
  std::fill(t.eliminated.begin(), t.eliminated.end(), 0);
  t.cohorts_used = 0;
  t.stop_code = kStopCohortsDone;

  int dose = d.start_dose - 1;  // 0-based current dose
  int enrolled = 0;
  const int n_cohorts = static_cast<int>(d.cohort_sizes.size());

  for (int c = 0; c < n_cohorts; ++c) {
    const int m = d.cohort_sizes[c];
    t.cohorts_used = c + 1;

    // Treatment: one uniform per patient, the grade by the dose's exceedance probabilities. At
    // the sample-size cap every uniform is still drawn, only the first max_n - enrolled count.
    const double* exceed = &d.grade_exceed[static_cast<std::size_t>(dose) * K];
    int* count = &t.count[static_cast<std::size_t>(dose) * K];
    const bool at_cap = enrolled + m >= d.max_n;
    const int keep = at_cap ? std::min(std::max(d.max_n - enrolled, 0), m) : m;
    for (int k = 0; k < m; ++k) {
      const int grade = grade_from_uniform(unif_rand(), exceed + 1, K);
      if (k < keep) ++count[grade];
    }
    t.n[dose] += keep;
    if (at_cap) {
      t.stop_code = kStopMaxN;
      return;
    }
    enrolled += m;

    const int n = t.n[dose];
    const double S = summed_score(d, count);

    // Elimination: by the table of summed scores, or by the Beta(1 + S, 1 + n - S) posterior of
    // the score rate. Without the table a dose is eliminable only from 3 patients on, and only
    // when even all patients at the worst score would exceed the cut-off.
    bool elim_possible, elim_holds = false;
    if (d.elim_by_table) {
      const int e = boundary_entry(d.b_elim, n);
      elim_possible = e > 0;
      if (elim_possible) elim_holds = S >= e;
    } else {
      elim_possible = d.posterior_elim_possible[n];
      if (elim_possible) elim_holds = tail.get(S, n) > d.cutoff_eli;
    }
    if (elim_holds) {
      for (int j = dose; j < J; ++j) t.eliminated[j] = 1;
      if (dose == 0) {
        t.stop_code = kStopLowestEliminated;
        return;
      }
      if (n >= d.n_earlystop && d.earlystop_regardless) {
        t.stop_code = kStopEarly;
        return;
      }
      --dose;
      continue;
    }

    // Interval of the score rate S / n.
    const GboinZone zone = S <= n * d.lambda_e   ? kEscalate
                           : S >= n * d.lambda_d ? kDeescalate
                                                 : kStay;

    // Extra safety rule at the lowest dose.
    if (elim_possible && dose == 0 && d.extrasafe && t.n[0] >= 3) {
      if (tail.get(S, t.n[0]) > d.cutoff_eli - d.offset) {
        t.stop_code = kStopExtraSafety;
        return;
      }
    }

    const bool can_escalate = dose < J - 1 && !t.eliminated[dose + 1];

    // Early stopping once n_earlystop patients have been treated at the current dose, unless
    // the rule would move the dose.
    if (n >= d.n_earlystop) {
      if (d.earlystop_regardless || zone == kStay || (zone == kDeescalate && dose == 0) ||
          (zone == kEscalate && !can_escalate)) {
        t.stop_code = kStopEarly;
        return;
      }
    }

    if (zone == kEscalate) {
      if (can_escalate) ++dose;
    } else if (zone == kDeescalate) {
      if (dose > 0) --dose;
    }
  }
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List gboin_simulate_cpp(int n_sims, Rcpp::NumericMatrix grade_exceed,
                              Rcpp::NumericVector grade_weights, Rcpp::IntegerVector cohort_sizes,
                              int start_dose, int n_earlystop, bool earlystop_regardless,
                              bool extrasafe, double target, double lambda_e, double lambda_d,
                              double cutoff_eli, double offset, bool elim_by_table,
                              Rcpp::IntegerVector b_elim, int max_n) {
  {
    const int J = grade_exceed.ncol();
    const int K = static_cast<int>(grade_weights.size());
    check_int("n_sims", n_sims, 0, INT_MAX);
    check_min_length("grade_weights", grade_weights.size(), 2, "one per toxicity grade");
    check_reals("grade_weights", grade_weights.begin(), grade_weights.size(), 0.0, R_PosInf);
    check_finite("grade_weights", *std::max_element(grade_weights.begin(), grade_weights.end()));
    if (!(*std::max_element(grade_weights.begin(), grade_weights.end()) > 0.0)) {
      check_fail("`grade_weights` must have a largest weight above 0, not all 0.");
    }
    if (grade_exceed.nrow() != K || J < 1) {
      check_fail("`grade_exceed` must have one row per grade of `grade_weights` (%d) and at least "
                 "one column (dose), not %d x %d.", K, grade_exceed.nrow(), J);
    }
    check_probs("grade_exceed", grade_exceed.begin(), grade_exceed.size());
    check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
    check_int("start_dose", start_dose, 1, J);
    check_int("n_earlystop", n_earlystop, 1, INT_MAX);
    check_prob("target", target);
    check_finite("lambda_e", lambda_e);
    check_finite("lambda_d", lambda_d);
    if (!(lambda_e < lambda_d)) {
      check_fail("`lambda_e` must be below `lambda_d`, not %g with %g.", lambda_e, lambda_d);
    }
    check_prob("cutoff_eli", cutoff_eli);
    check_finite("offset", offset);
    if (elim_by_table) {
      check_min_length("b_elim", b_elim.size(), 1, "one per number of patients");
    }
    check_ints("b_elim", b_elim.begin(), b_elim.size(), INT_MIN + 1, INT_MAX);
    check_int("max_n", max_n, 0, INT_MAX);
    const double cells = static_cast<double>(n_sims) * J;
    check_result_size("n_sims", cells * (K + 3.0) + 2.0 * n_sims,
                      cells * (4.0 * K + 16.0) + 8.0 * n_sims);
  }
  GboinDesign d;
  d.J = grade_exceed.ncol();
  d.K = static_cast<int>(grade_weights.size());
  // Column by column: the K exceedance probabilities of one dose are contiguous.
  const int rows = grade_exceed.nrow();
  d.grade_exceed.assign(static_cast<std::size_t>(d.J) * d.K, 0.0);
  for (int j = 0; j < d.J; ++j) {
    for (int k = 0; k < d.K && k < rows; ++k) {
      d.grade_exceed[static_cast<std::size_t>(j) * d.K + k] =
          grade_exceed[static_cast<R_xlen_t>(j) * rows + k];
    }
  }
  d.grade_weights.assign(grade_weights.begin(), grade_weights.end());
  d.max_weight = d.K > 0 ? *std::max_element(d.grade_weights.begin(), d.grade_weights.end()) : 1.0;
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_dose = start_dose;
  d.n_earlystop = n_earlystop;
  d.earlystop_regardless = earlystop_regardless;
  d.extrasafe = extrasafe;
  d.target = target;
  d.lambda_e = lambda_e;
  d.lambda_d = lambda_d;
  d.cutoff_eli = cutoff_eli;
  d.offset = offset;
  d.elim_by_table = elim_by_table;
  d.b_elim.assign(b_elim.begin(), b_elim.end());
  d.max_n = max_n;
  std::size_t total = 0;
  for (int m : d.cohort_sizes) total += m > 0 ? static_cast<std::size_t>(m) : 0;
  d.posterior_elim_possible.assign(elim_by_table ? 0 : total + 1, 0);
  for (std::size_t n = 3; n < d.posterior_elim_possible.size(); ++n) {
    d.posterior_elim_possible[n] = 1.0 - std::pow(target, n + 1.0) > cutoff_eli;
  }

  const int J = d.J;
  const int K = d.K;
  const int N = n_sims > 0 ? n_sims : 0;
  Rcpp::IntegerMatrix n_pts(N, J);
  Rcpp::NumericMatrix score_sum(N, J);
  Rcpp::IntegerVector n_grade(static_cast<R_xlen_t>(N) * J * K);
  Rcpp::LogicalMatrix eliminated(N, J);
  Rcpp::IntegerVector cohorts_used(N), stop_code(N);
  int* np = n_pts.begin();
  double* ss = score_sum.begin();
  int* ng = n_grade.begin();
  int* el = eliminated.begin();

  GboinTrial t;
  t.n.assign(J, 0);
  t.count.assign(static_cast<std::size_t>(J) * K, 0);
  t.eliminated.assign(J, 0);
  TailMemo tail;
  tail.init(d.target, 1u << 12);
  const R_xlen_t plane = static_cast<R_xlen_t>(N) * J;
  for (int i = 0; i < N; ++i) {
    poll_interrupt(i);
    gboin_run_trial(d, t, tail);
    for (int j = 0; j < J; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * N + i;
      const int* count = &t.count[static_cast<std::size_t>(j) * K];
      np[cell] = t.n[j];
      ss[cell] = summed_score(d, count);
      el[cell] = t.eliminated[j];
      for (int g = 0; g < K; ++g) ng[cell + plane * g] = count[g];
    }
    cohorts_used[i] = t.cohorts_used;
    stop_code[i] = t.stop_code;
  }
  n_grade.attr("dim") = Rcpp::IntegerVector::create(N, J, K);
  return Rcpp::List::create(
      Rcpp::Named("n_pts") = n_pts, Rcpp::Named("score_sum") = score_sum,
      Rcpp::Named("n_grade") = n_grade, Rcpp::Named("eliminated") = eliminated,
      Rcpp::Named("cohorts_used") = cohorts_used, Rcpp::Named("stop_code") = stop_code);
}
