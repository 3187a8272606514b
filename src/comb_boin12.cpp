// Combination BOIN12: the utility-based phase I/II design for two drugs given together. The grid
// rules shared with the time-to-event form (argument checks, admissible set, the choice among
// candidate combinations, the next-combination decision), the trial simulation and the selection
// of the optimal biological dose combination (OBDC) over simulated or real trials.
//
// The grid has A levels of drug A (rows) and B levels of drug B (columns); combination (r, c),
// 0-based, is stored at r + A * c and its level sum is r + c. Simulation results are arrays
// (trial, a, b), trial fastest.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

#include "dosewright.h"

namespace dosewright {

namespace {

// ---- Argument checks of the grid routines, on top of the shared checks ----

// An acceptability table over (patients, events) up to table_n_max: (table_n_max + 1)^2 entries.
void check_table(const char* name, R_xlen_t len, int table_n_max) {
  const long long t = table_n_max + 1LL;
  check_length(name, len, t * t, "(table_n_max + 1)^2");
}

// Grid extents (A, B) and the number of trials S from the dim attribute of a (trial, a, b) array
// of `len` entries.
void grid_dims(SEXP x, const char* name, R_xlen_t len, int& S, int& A, int& B) {
  SEXP d = Rf_getAttrib(x, R_DimSymbol);
  check_array_dims(name, TYPEOF(d) == INTSXP ? INTEGER(d) : nullptr,
                   TYPEOF(d) == INTSXP ? XLENGTH(d) : 0, 3,
                   "trials, levels of drug A, levels of drug B");
  const int* v = INTEGER(d);
  S = v[0];
  A = v[1];
  B = v[2];
  if (static_cast<double>(A) * B > kMaxPatients) {
    check_fail("`%s` must have at most %d combinations per trial, not %.0f.", name, kMaxPatients,
               static_cast<double>(A) * B);
  }
  check_length(name, len, static_cast<long long>(S) * A * B, "as many as its dim says");
}

// Per-trial counts of one grid array: patients from 0 to n_max (no bound when n_max < 0), events
// from 0 to the patients.
void check_counts(const int* n, const int* x, R_xlen_t len, const char* n_name, const char* x_name,
                  int n_max) {
  check_ints(n_name, n, len, 0, n_max >= 0 ? n_max : INT_MAX);
  check_counts_within(x_name, x, n_name, n, len);
}

// The logistic model's settings, its draws included; `rows` and `cols` are the shape of the
// caller's `normal_draws`, whose first M rows (M draws of `chisq_draws`) are read.
void check_logistic(const Cb12Logistic& m, std::size_t AB, const double* normal_draws, int rows,
                    int cols) {
  const char* per_combination = "one per combination";
  check_length("dose_a", m.dose_a.size(), AB, per_combination);
  check_finites("dose_a", m.dose_a.data(), AB);
  check_length("dose_b", m.dose_b.size(), AB, per_combination);
  check_finites("dose_b", m.dose_b.data(), AB);
  // Scales far beyond any prior's keep the posterior's terms finite.
  check_positive("scale_intercept", m.scale_intercept);
  check_real("scale_intercept", m.scale_intercept, 0.0, 1e100);
  check_positive("scale_coef", m.scale_coef);
  check_real("scale_coef", m.scale_coef, 0.0, 1e100);
  check_positive("t_df", m.t_df);
  check_int("is_iterations", m.is_iterations, 0, 1000);
  const std::size_t M = m.chisq_draws.size();
  if (cols != 5) {
    check_fail("`normal_draws` must have 5 columns (one per coefficient), not %d.", cols);
  }
  if (static_cast<std::size_t>(rows) < M) {
    check_fail("`normal_draws` must have a row for each of the %lld entries of `chisq_draws`, "
               "not %d.",
               static_cast<long long>(M), rows);
  }
  check_finites("normal_draws", normal_draws, static_cast<R_xlen_t>(rows) * cols);
  check_positives("chisq_draws", m.chisq_draws.data(), M);
}

// Copies the caller's draws, row-major, into the model (only the first M rows are read).
void fill_logistic(Cb12Logistic& m, Rcpp::NumericVector dose_a, Rcpp::NumericVector dose_b,
                   double scale_intercept, double scale_coef, Rcpp::NumericMatrix normal_draws,
                   Rcpp::NumericVector chisq_draws, double t_df, int is_iterations) {
  m.dose_a.assign(dose_a.begin(), dose_a.end());
  m.dose_b.assign(dose_b.begin(), dose_b.end());
  m.scale_intercept = scale_intercept;
  m.scale_coef = scale_coef;
  m.chisq_draws.assign(chisq_draws.begin(), chisq_draws.end());
  m.t_df = t_df;
  m.is_iterations = is_iterations;
  const int rows = normal_draws.nrow();
  const int cols = normal_draws.ncol();
  const std::size_t M = std::min<std::size_t>(m.chisq_draws.size(), rows);
  m.normal_draws.assign(M * 5, 0.0);
  if (cols == 5) {
    const double* z = normal_draws.begin();
    for (std::size_t r = 0; r < M; ++r) {
      for (int k = 0; k < 5; ++k)
        m.normal_draws[r * 5 + k] = z[r + static_cast<R_xlen_t>(k) * rows];
    }
  }
}

}  // namespace

void cb12_check_design(Cb12Design& d, int n_sims, int start_a, int start_b, bool with_tables,
                       bool sizes_at_least_one) {
  B12Design& b = d.b12;
  check_int("n_sims", n_sims, 0, INT_MAX);
  const int AB = check_grid("n_dose_a", d.n_dose_a, "n_dose_b", d.n_dose_b);
  const char* per_combination = "one per combination";
  const std::pair<const char*, const std::vector<double>*> probs[] = {
      {"true_tox", &b.true_tox},
      {"true_eff", &b.true_eff},
      {"true_eff_no_tox", &b.true_eff_no_tox},
      {"true_eff_tox", &b.true_eff_tox}};
  for (const auto& p : probs) {
    check_length(p.first, p.second->size(), AB, per_combination);
    check_probs(p.first, p.second->data(), AB);
  }
  check_int("outcome_model", b.outcome_model, INT_MIN + 1, INT_MAX);
  check_real("rho", b.rho, -1.0, 1.0);
  // A cohort of size 0 or less treats nobody unless the design's rules refuse it.
  const long long total = check_cohorts("cohort_sizes", b.cohort_sizes.data(),
                                        b.cohort_sizes.size(), sizes_at_least_one ? 1 : INT_MIN + 1);
  check_int("start_a", start_a, 1, d.n_dose_a);
  check_int("start_b", start_b, 1, d.n_dose_b);
  const char* names[] = {"n_earlystop", "n_hold", "random_tiebreak", "strict_stop"};
  const int values[] = {b.n_earlystop, b.n_hold, b.random_tiebreak, b.strict_stop};
  for (int k = 0; k < 4; ++k) check_int(names[k], values[k], INT_MIN + 1, INT_MAX);
  check_finite("lambda_e", b.lambda_e);
  check_finite("lambda_d", b.lambda_d);
  check_real("u00", b.u00, 0.0, 100.0);
  check_real("u11", b.u11, 0.0, 100.0);
  check_positive("prior_a", b.prior_a);
  check_positive("prior_b", b.prior_b);
  check_prob("utility_bench", b.utility_bench);
  if (with_tables) {
    check_table_n_max("table_n_max", b.table_n_max, total);
    check_table("tox_ok_table", b.tox_ok_table.size(), b.table_n_max);
    check_table("lowest_tox_ok_table", d.lowest_tox_ok_table.size(), b.table_n_max);
    check_table("eff_ok_table", b.eff_ok_table.size(), b.table_n_max);
  }
  d.start_a = start_a - 1;
  d.start_b = start_b - 1;
  b.random_tiebreak = b.random_tiebreak == 1 ? 1 : 0;
  b.strict_stop = b.strict_stop == 1 ? 1 : 0;
  b.start_dose = 1;
  b.n_explore = 0;
  b.explore_needs_current = 0;
  d.joint_adjust = b.u00 + b.u11 - 100.0;
  if (std::fabs(d.joint_adjust) < 1e-9) d.joint_adjust = 0.0;
}

bool cb12_admissible_set(const int* n, const int* x_t, const int* x_e, const Cb12Design& d,
                         unsigned char* adm) {
  const int t = d.b12.table_n_max + 1;
  const int* tox = d.b12.tox_ok_table.data();
  const int* lowest = d.lowest_tox_ok_table.data();
  const int* eff = d.b12.eff_ok_table.data();
  return cb12_grid_admissible(
      d.n_dose_a, d.n_dose_b,
      [&](int i) { return (i == 0 ? lowest : tox)[n[i] * t + x_t[i]] != 1; },
      [&](int i) { return eff[n[i] * t + x_e[i]] != 1; }, adm);
}

int cb12_rank_candidates(const Cb12Design& d, const int* cand, int m,
                         const B12DesirabilitySource& src, int* ties) {
  const int A = d.n_dose_a;
  double best = -1.0;
  int k = 0;
  for (int j = 0; j < m; ++j) {
    const double v = b12_source_desirability(d.b12, src, cand[j]);
    if (v > best) {
      best = v;
      ties[0] = cand[j];
      k = 1;
    } else if (v == best) {
      ties[k++] = cand[j];
    }
  }
  if (k == 0) return -1;
  if (k == 1) return ties[0];
  auto level_sum = [A](int i) { return i % A + i / A; };
  if (d.b12.random_tiebreak != 1) {
    // Deterministic ties go to the largest level sum; a draw only among equals in that.
    int top = level_sum(ties[0]);
    for (int j = 1; j < k; ++j) top = std::max(top, level_sum(ties[j]));
    int kept = 0;
    for (int j = 0; j < k; ++j) {
      if (level_sum(ties[j]) == top) ties[kept++] = ties[j];
    }
    k = kept;
    if (k == 1) return ties[0];
  }
  // Order by level sum, then drug A level, keeping the rule's order of equal pairs.
  for (int j = 1; j < k; ++j) {
    const int v = ties[j];
    const int ks = level_sum(v), kr = v % A;
    int h = j - 1;
    while (h >= 0 && (level_sum(ties[h]) > ks || (level_sum(ties[h]) == ks && ties[h] % A > kr))) {
      ties[h + 1] = ties[h];
      --h;
    }
    ties[h + 1] = v;
  }
  return ties[index_from_uniform(unif_rand(), k)];
}

int cb12_next_combination(const Cb12Design& d, int e, const int* n, double p,
                          const unsigned char* adm, const B12DesirabilitySource& src,
                          Cb12Scratch& s, int& stop_code) {
  const B12Design& b = d.b12;
  const int A = d.n_dose_a;
  const int B = d.n_dose_b;
  const int r = e % A;
  const int c = e / A;
  int* cand = s.cand.data();
  int m = 0;
  int next = -1;
  bool fallback = false;
  if (p >= b.lambda_d) {
    // De-escalation: the admissible combinations at or below e in both drugs (e excluded) with
    // the largest level sum.
    int top = -1;
    for (int cc = 0; cc <= c; ++cc) {
      for (int rr = 0; rr <= r; ++rr) {
        const int i = rr + A * cc;
        if (i == e || !adm[i]) continue;
        const int sum = rr + cc;
        if (sum > top) {
          top = sum;
          m = 0;
        }
        if (sum == top) cand[m++] = i;
      }
    }
    if (m > 0) {
      next = cb12_rank_candidates(d, cand, m, src, s.ties.data());
      if (next < 0) {
        stop_code = kB12StopNoAdmissible;
        return -1;
      }
    } else if (b.strict_stop == 1 && e != 0) {
      stop_code = kB12StopStrict;
      return -1;
    } else if (adm[e]) {
      next = e;
    } else if (b.strict_stop == 1) {
      stop_code = kB12StopStrict;
      return -1;
    } else {
      fallback = true;
    }
  } else {
    // Stay or move one level in one drug: e, then lower A, lower B, higher A, higher B; no
    // escalation while the DLT rate is above lambda_e with n_hold patients at e.
    static const int dr[5] = {0, -1, 0, 1, 0};
    static const int dc[5] = {0, 0, -1, 0, 1};
    const int k_max = (p > b.lambda_e && n[e] >= b.n_hold) ? 3 : 5;
    for (int k = 0; k < k_max; ++k) {
      const int rr = r + dr[k], cc = c + dc[k];
      if (rr < 0 || rr >= A || cc < 0 || cc >= B) continue;
      const int i = rr + A * cc;
      if (adm[i]) cand[m++] = i;
    }
    if (m > 0) {
      next = cb12_rank_candidates(d, cand, m, src, s.ties.data());
      if (next < 0) {
        stop_code = kB12StopNoAdmissible;
        return -1;
      }
    } else if (b.strict_stop == 1) {
      stop_code = kB12StopStrict;
      return -1;
    } else {
      fallback = true;
    }
  }
  if (fallback) {
    // The nearest admissible combinations (grid distance), lowest level sum among them.
    int best_dist = A + B, best_sum = A + B;
    m = 0;
    for (int cc = 0; cc < B; ++cc) {
      for (int rr = 0; rr < A; ++rr) {
        const int i = rr + A * cc;
        if (!adm[i]) continue;
        const int dist = std::abs(rr - r) + std::abs(cc - c);
        const int sum = rr + cc;
        if (dist < best_dist || (dist == best_dist && sum < best_sum)) {
          best_dist = dist;
          best_sum = sum;
          m = 0;
        }
        if (dist == best_dist && sum == best_sum) cand[m++] = i;
      }
    }
    next = m > 0 ? cb12_rank_candidates(d, cand, m, src, s.ties.data()) : -1;
    if (next < 0) {
      stop_code = kB12StopNoAdmissible;
      return -1;
    }
  }
  // Early stop once n_earlystop patients have been treated at e.
  if (b.n_earlystop > 0 && n[e] >= b.n_earlystop && (b.earlystop_regardless || next == e)) {
    stop_code = kB12StopEarly;
    return -1;
  }
  return next;
}

namespace {

// Per-trial state, reset and reused from trial to trial. tox_fail and futile are the table flags of
// each combination: only the combination just treated can change them, so the admissible set is
// recomputed only when one of its flags does (the result is that of cb12_admissible_set).
struct Cb12Trial {
  std::vector<int> n, x_t, x_e, x_te;
  std::vector<unsigned char> adm, tox_fail, futile;
  std::vector<unsigned char> untried_fail, untried_futile;  // flags with no patient
  int cohorts_used = 0;
  int stop_code = kB12StopCohortsDone;

  void reset(const Cb12Design& d) {
    const int AB = d.n_dose_a * d.n_dose_b;
    n.assign(AB, 0);
    x_t.assign(AB, 0);
    x_e.assign(AB, 0);
    x_te.assign(AB, 0);
    adm.assign(AB, 0);
    untried_fail.assign(AB, d.b12.tox_ok_table[0] != 1);
    untried_fail[0] = d.lowest_tox_ok_table[0] != 1;
    untried_futile.assign(AB, d.b12.eff_ok_table[0] != 1);
    tox_fail = untried_fail;
    futile = untried_futile;
  }
};

void cb12_run_trial(const Cb12Design& d, Cb12Trial& t, Cb12Scratch& s, B12Memo* memo) {
  const B12Design& b = d.b12;
  const int K = static_cast<int>(b.cohort_sizes.size());
  const int tn = b.table_n_max + 1;
  std::fill(t.n.begin(), t.n.end(), 0);
  std::fill(t.x_t.begin(), t.x_t.end(), 0);
  std::fill(t.x_e.begin(), t.x_e.end(), 0);
  std::fill(t.x_te.begin(), t.x_te.end(), 0);
  std::copy(t.untried_fail.begin(), t.untried_fail.end(), t.tox_fail.begin());
  std::copy(t.untried_futile.begin(), t.untried_futile.end(), t.futile.begin());
  t.cohorts_used = 0;
  t.stop_code = kB12StopCohortsDone;
  B12DesirabilitySource src;
  src.n = t.n.data();
  src.x_t = t.x_t.data();
  src.x_e = t.x_e.data();
  src.x_te = t.x_te.data();
  src.memo = memo;
  const unsigned char* fail = t.tox_fail.data();
  const unsigned char* fut = t.futile.data();

  int e = d.start_a + d.n_dose_a * d.start_b;
  bool known = false, any = false;
  for (int k = 0; k < K; ++k) {
    ++t.cohorts_used;
    for (int i = 0; i < b.cohort_sizes[k]; ++i) {
      const ToxEff o = b12_draw_outcomes(b, e);
      ++t.n[e];
      t.x_t[e] += o.tox;
      t.x_e[e] += o.eff;
      t.x_te[e] += o.tox && o.eff;
    }
    const int row = t.n[e] * tn;
    const unsigned char f = (e == 0 ? d.lowest_tox_ok_table : b.tox_ok_table)[row + t.x_t[e]] != 1;
    const unsigned char g = b.eff_ok_table[row + t.x_e[e]] != 1;
    if (!known || f != fail[e] || g != fut[e]) {
      t.tox_fail[e] = f;
      t.futile[e] = g;
      any = cb12_grid_admissible(
          d.n_dose_a, d.n_dose_b, [fail](int i) { return fail[i] != 0; },
          [fut](int i) { return fut[i] != 0; }, t.adm.data());
      known = true;
    }
    if (!any) {
      t.stop_code = kB12StopNoAdmissible;
      return;
    }
    const double p = t.n[e] > 0 ? static_cast<double>(t.x_t[e]) / t.n[e] : 0.0;
    int stop = kB12StopCohortsDone;
    const int next = cb12_next_combination(d, e, t.n.data(), p, t.adm.data(), src, s, stop);
    if (next < 0) {
      t.stop_code = stop;
      return;
    }
    e = next;
  }
}

// Overall MTD among the treated combinations of column `col` (all columns when col < 0): the
// estimate nudged up by 1e-5 per level, closest to the target, first in index order within 1e-8.
int cb12_closest_to_target(const int* n, const double* tox_est, int A, int B, double target,
                           int col) {
  const int c0 = col < 0 ? 0 : col, c1 = col < 0 ? B : col + 1;
  double d_min = std::numeric_limits<double>::infinity();
  for (int c = c0; c < c1; ++c) {
    for (int r = 0; r < A; ++r) {
      const int i = r + A * c;
      if (n[i] == 0) continue;
      const double di = std::fabs(tox_est[i] + 1e-5 * (r + c + 2) - target);
      if (di < d_min) d_min = di;
    }
  }
  for (int c = c0; c < c1; ++c) {
    for (int r = 0; r < A; ++r) {
      const int i = r + A * c;
      if (n[i] == 0) continue;
      const double di = std::fabs(tox_est[i] + 1e-5 * (r + c + 2) - target);
      if (di <= d_min + 1e-8) return i;
    }
  }
  return -1;
}

}  // namespace

// OBDC of one finished trial: the index of the chosen combination or -1, with the reason (0
// selected, 1 stopped early, 2 no admissible or eligible combination) and the overall MTD index
// (-1 for none). utility[] (NA on entry) receives the estimated utility (0-100) of every treated
// combination once the trial has an admissible combination. limit is a scratch of B ints.
int cb12_select_obdc_one(const int* n, const int* x_t, const int* x_e, const double* tox_est,
                         const double* resp_est, bool stopped, const Cb12Design& d, double target,
                         int mtd_method, int& reason, int& mtd, double* utility, unsigned char* adm,
                         int* limit) {
  const int A = d.n_dose_a;
  const int B = d.n_dose_b;
  mtd = -1;
  if (stopped) {
    reason = 1;
    return -1;
  }
  reason = 2;
  if (!cb12_admissible_set(n, x_t, x_e, d, adm)) return -1;
  mtd = cb12_closest_to_target(n, tox_est, A, B, target, -1);
  // How far up drug A each level of drug B may go.
  for (int c = 0; c < B; ++c) limit[c] = -1;
  if (mtd_method == 1) {
    for (int c = 0; c < B; ++c) {
      const int i = cb12_closest_to_target(n, tox_est, A, B, target, c);
      if (i >= 0) limit[c] = i % A;
    }
  } else if (mtd >= 0) {
    for (int c = 0; c <= mtd / A; ++c) limit[c] = mtd % A;
  }
  const double u00 = d.b12.u00, u11 = d.b12.u11;
  double u_max = -std::numeric_limits<double>::infinity();
  const int AB = A * B;
  for (int i = 0; i < AB; ++i) {
    if (n[i] == 0) continue;
    const double pt = tox_est[i], pe = resp_est[i];
    const double u = (u00 * (1.0 - pt)) * (1.0 - pe) + (pe * 100.0) * (1.0 - pt) + (pt * u11) * pe;
    utility[i] = u;
    if (adm[i] && i % A <= limit[i / A] && u > u_max) u_max = u;
  }
  int choice = -1;
  for (int i = 0; i < AB; ++i) {
    if (n[i] == 0 || !adm[i] || i % A > limit[i / A]) continue;
    if (utility[i] >= u_max - 1e-6 && (choice < 0 || i % A + i / A < choice % A + choice / A)) {
      choice = i;
    }
  }
  if (choice >= 0) reason = 0;
  return choice;
}

}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List comb_boin12_simulate_cpp(
    int n_sims, Rcpp::NumericVector true_tox, Rcpp::NumericVector true_eff,
    Rcpp::NumericVector true_eff_no_tox, Rcpp::NumericVector true_eff_tox, int outcome_model,
    double rho, int n_dose_a, int n_dose_b, Rcpp::IntegerVector cohort_sizes, int start_a,
    int start_b, int n_earlystop, bool earlystop_regardless, int n_hold, int random_tiebreak,
    int strict_stop, double lambda_e, double lambda_d, double u00, double u11, double prior_a,
    double prior_b, double utility_bench, int table_n_max, Rcpp::IntegerVector tox_ok_table,
    Rcpp::IntegerVector lowest_tox_ok_table, Rcpp::IntegerVector eff_ok_table) {
  Cb12Design d;
  B12Design& b = d.b12;
  b.true_tox.assign(true_tox.begin(), true_tox.end());
  b.true_eff.assign(true_eff.begin(), true_eff.end());
  b.true_eff_no_tox.assign(true_eff_no_tox.begin(), true_eff_no_tox.end());
  b.true_eff_tox.assign(true_eff_tox.begin(), true_eff_tox.end());
  b.outcome_model = outcome_model;
  b.rho = rho;
  b.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  b.n_earlystop = n_earlystop;
  b.earlystop_regardless = earlystop_regardless;
  b.n_hold = n_hold;
  b.random_tiebreak = random_tiebreak;
  b.strict_stop = strict_stop;
  b.lambda_e = lambda_e;
  b.lambda_d = lambda_d;
  b.u00 = u00;
  b.u11 = u11;
  b.prior_a = prior_a;
  b.prior_b = prior_b;
  b.utility_bench = utility_bench;
  b.table_n_max = table_n_max;
  b.tox_ok_table.assign(tox_ok_table.begin(), tox_ok_table.end());
  b.eff_ok_table.assign(eff_ok_table.begin(), eff_ok_table.end());
  d.n_dose_a = n_dose_a;
  d.n_dose_b = n_dose_b;
  d.lowest_tox_ok_table.assign(lowest_tox_ok_table.begin(), lowest_tox_ok_table.end());
  cb12_check_design(d, n_sims, start_a, start_b, true, false);
  check_result_size("n_sims", (4.0 * n_dose_a * n_dose_b + 2.0) * n_sims,
                    (16.0 * n_dose_a * n_dose_b + 8.0) * n_sims);

  const int A = d.n_dose_a;
  const int B = d.n_dose_b;
  const int AB = A * B;
  const int S = n_sims;
  const R_xlen_t size = static_cast<R_xlen_t>(S) * AB;
  // Every element is written below, trial by trial.
  Rcpp::IntegerVector n_pts(Rcpp::no_init(size)), n_tox(Rcpp::no_init(size)),
      n_resp(Rcpp::no_init(size)), n_tox_resp(Rcpp::no_init(size));
  Rcpp::IntegerVector cohorts_used(S), stop_code(S);
  Rcpp::IntegerVector dims = Rcpp::IntegerVector::create(S, A, B);
  n_pts.attr("dim") = dims;
  n_tox.attr("dim") = dims;
  n_resp.attr("dim") = dims;
  n_tox_resp.attr("dim") = dims;
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* nr = n_resp.begin();
  int* ntr = n_tox_resp.begin();

  B12Memo memo;
  memo.init(b.prior_a, b.prior_b, b.utility_bench, b12_memo_capacity(b.table_n_max), true);
  Cb12Trial t;
  t.reset(d);
  Cb12Scratch s;
  s.reset(AB);
  for (int i = 0; i < S; ++i) {
    poll_interrupt(i);
    cb12_run_trial(d, t, s, &memo);
    for (int c = 0; c < AB; ++c) {
      const R_xlen_t cell = static_cast<R_xlen_t>(c) * S + i;
      np[cell] = t.n[c];
      nt[cell] = t.x_t[c];
      nr[cell] = t.x_e[c];
      ntr[cell] = t.x_te[c];
    }
    cohorts_used[i] = t.cohorts_used;
    stop_code[i] = t.stop_code;
  }
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
                            Rcpp::Named("n_resp") = n_resp, Rcpp::Named("n_tox_resp") = n_tox_resp,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code);
}

// [[Rcpp::export]]
Rcpp::NumericMatrix comb_boin12_logistic_cpp(Rcpp::IntegerMatrix n_mat,
                                             Rcpp::IntegerMatrix events_mat,
                                             Rcpp::NumericVector dose_a, Rcpp::NumericVector dose_b,
                                             double scale_intercept, double scale_coef,
                                             Rcpp::NumericMatrix normal_draws,
                                             Rcpp::NumericVector chisq_draws, double t_df,
                                             int is_iterations) {
  const int A = n_mat.nrow();
  const int B = n_mat.ncol();
  check_matrix_shape("events_mat", events_mat.nrow(), events_mat.ncol(), "n_mat", A, B);
  const std::size_t AB = static_cast<std::size_t>(A) * static_cast<std::size_t>(B);
  if (AB > static_cast<std::size_t>(kMaxPatients)) {
    check_fail("`n_mat` must have at most %d combinations, not %.0f.", kMaxPatients,
               static_cast<double>(AB));
  }
  check_counts(n_mat.begin(), events_mat.begin(), static_cast<R_xlen_t>(AB), "n_mat", "events_mat",
               -1);
  Cb12Logistic model;
  fill_logistic(model, dose_a, dose_b, scale_intercept, scale_coef, normal_draws, chisq_draws, t_df,
                is_iterations);
  check_logistic(model, AB, normal_draws.begin(), normal_draws.nrow(), normal_draws.ncol());
  Rcpp::NumericMatrix out(A, B);
  cb12_logistic_mean(n_mat.begin(), events_mat.begin(), static_cast<int>(AB), model, out.begin());
  return out;
}

// [[Rcpp::export]]
Rcpp::List comb_boin12_select_cpp(Rcpp::IntegerVector n_pts_arr, Rcpp::IntegerVector n_tox_arr,
                                  Rcpp::IntegerVector n_resp_arr, Rcpp::LogicalVector early_stop,
                                  double target, double u00, double u11, int table_n_max,
                                  Rcpp::IntegerVector tox_ok_table,
                                  Rcpp::IntegerVector lowest_tox_ok_table,
                                  Rcpp::IntegerVector eff_ok_table, int resp_source, int mtd_method,
                                  Rcpp::NumericVector dose_a, Rcpp::NumericVector dose_b,
                                  double scale_intercept, double scale_coef,
                                  Rcpp::NumericMatrix normal_draws, Rcpp::NumericVector chisq_draws,
                                  double t_df, int is_iterations) {
  int S = 0, A = 0, B = 0;
  const R_xlen_t len = n_pts_arr.size();
  grid_dims(n_pts_arr, "n_pts_arr", len, S, A, B);
  check_length("n_tox_arr", n_tox_arr.size(), len, "the layout of `n_pts_arr`");
  check_length("n_resp_arr", n_resp_arr.size(), len, "the layout of `n_pts_arr`");
  check_length("early_stop", early_stop.size(), S, "one per trial");
  check_prob("target", target);
  check_real("u00", u00, 0.0, 100.0);
  check_real("u11", u11, 0.0, 100.0);
  check_table_n_max("table_n_max", table_n_max, 0);
  check_table("tox_ok_table", tox_ok_table.size(), table_n_max);
  check_table("lowest_tox_ok_table", lowest_tox_ok_table.size(), table_n_max);
  check_table("eff_ok_table", eff_ok_table.size(), table_n_max);
  check_int("resp_source", resp_source, INT_MIN + 1, INT_MAX);
  check_int("mtd_method", mtd_method, INT_MIN + 1, INT_MAX);
  // The tables are read only for trials that are not stopped early: when every trial is stopped
  // (a call for the isotonic fit alone), the counts need not lie within them.
  bool all_stopped = true;
  for (int s = 0; s < S && all_stopped; ++s) all_stopped = early_stop[s] == TRUE;
  const int n_cap = all_stopped ? -1 : table_n_max;
  check_counts(n_pts_arr.begin(), n_tox_arr.begin(), len, "n_pts_arr", "n_tox_arr", n_cap);
  check_counts(n_pts_arr.begin(), n_resp_arr.begin(), len, "n_pts_arr", "n_resp_arr", n_cap);
  check_result_size("n_pts_arr", 3.0 * len + 5.0 * S, 24.0 * len + 20.0 * S);
  const int AB = A * B;
  const bool logistic = resp_source == 0;
  Cb12Logistic model;
  if (logistic) {
    fill_logistic(model, dose_a, dose_b, scale_intercept, scale_coef, normal_draws, chisq_draws,
                  t_df, is_iterations);
    check_logistic(model, AB, normal_draws.begin(), normal_draws.nrow(), normal_draws.ncol());
  }

  Cb12Design d;
  d.n_dose_a = A;
  d.n_dose_b = B;
  d.b12.u00 = u00;
  d.b12.u11 = u11;
  d.b12.table_n_max = table_n_max;
  d.b12.tox_ok_table.assign(tox_ok_table.begin(), tox_ok_table.end());
  d.b12.eff_ok_table.assign(eff_ok_table.begin(), eff_ok_table.end());
  d.lowest_tox_ok_table.assign(lowest_tox_ok_table.begin(), lowest_tox_ok_table.end());

  Rcpp::IntegerVector obd_a(S), obd_b(S), mtd_a(S), mtd_b(S), reason(S);
  Rcpp::NumericVector utility(len), resp_est(len), tox_est(len);
  Rcpp::IntegerVector dims = Rcpp::IntegerVector::create(S, A, B);
  utility.attr("dim") = dims;
  resp_est.attr("dim") = dims;
  tox_est.attr("dim") = dims;
  const int* np = n_pts_arr.begin();
  const int* nt = n_tox_arr.begin();
  const int* nr = n_resp_arr.begin();
  double* ou = utility.begin();
  double* oe = resp_est.begin();
  double* ot = tox_est.begin();

  std::vector<int> n(AB), x_t(AB), x_e(AB), limit(B);
  std::vector<double> tox(AB), resp(AB), util(AB);
  std::vector<unsigned char> adm(AB);
  BivisoScratch iso;
  Cb12LogisticScratch fit;
  int not_converged = 0;
  for (int s = 0; s < S; ++s) {
    poll_interrupt(s);
    for (int i = 0; i < AB; ++i) {
      const R_xlen_t cell = static_cast<R_xlen_t>(i) * S + s;
      n[i] = np[cell];
      x_t[i] = nt[cell];
      x_e[i] = nr[cell];
      util[i] = NA_REAL;
      resp[i] = NA_REAL;
    }
    if (!cb12_biviso(n.data(), x_t.data(), A, B, tox.data(), &iso)) ++not_converged;
    const bool stopped = early_stop[s] == TRUE;
    if (!stopped && cb12_admissible_set(n.data(), x_t.data(), x_e.data(), d, adm.data())) {
      if (logistic) {
        cb12_logistic_mean(n.data(), x_e.data(), AB, model, resp.data(), &fit);
      } else {
        for (int i = 0; i < AB; ++i) {
          if (n[i] >= 1) resp[i] = static_cast<double>(x_e[i]) / n[i];
        }
      }
    }
    int why = 0, mtd = -1;
    const int pick =
        cb12_select_obdc_one(n.data(), x_t.data(), x_e.data(), tox.data(), resp.data(), stopped, d,
                             target, mtd_method, why, mtd, util.data(), adm.data(), limit.data());
    obd_a[s] = pick >= 0 ? pick % A + 1 : NA_INTEGER;
    obd_b[s] = pick >= 0 ? pick / A + 1 : NA_INTEGER;
    mtd_a[s] = mtd >= 0 ? mtd % A + 1 : NA_INTEGER;
    mtd_b[s] = mtd >= 0 ? mtd / A + 1 : NA_INTEGER;
    reason[s] = why;
    for (int i = 0; i < AB; ++i) {
      const R_xlen_t cell = static_cast<R_xlen_t>(i) * S + s;
      ot[cell] = tox[i];
      ou[cell] = n[i] >= 1 ? util[i] : NA_REAL;
      oe[cell] = n[i] >= 1 ? resp[i] : NA_REAL;
    }
  }
  return Rcpp::List::create(
      Rcpp::Named("obd_a") = obd_a, Rcpp::Named("obd_b") = obd_b, Rcpp::Named("mtd_a") = mtd_a,
      Rcpp::Named("mtd_b") = mtd_b, Rcpp::Named("reason") = reason,
      Rcpp::Named("utility") = utility, Rcpp::Named("resp_est") = resp_est,
      Rcpp::Named("tox_est") = tox_est,
      Rcpp::Named("not_converged") = Rcpp::IntegerVector::create(not_converged));
}
