// gBOIN-ET: BOIN-ET with graded toxicity and efficacy. Each patient's toxicity and efficacy fall
// into ordered categories whose scores, divided by the largest score, sum to quasi-event counts;
// the BOIN-ET decision, neighbour rule, admissible set and move read them, and the elimination
// tests read them through beta posteriors. This unit holds the design checks and the
// quasi-event bookkeeping shared with the time-to-event variant, the trial simulation, and the
// OBD selection with its fractional-polynomial efficacy estimate.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "dosewright.h"

namespace dosewright {

namespace {

// A number as an error message shows it.
std::string num_text(double x) {
  // R's NA is itself a NaN, so it is tested first; otherwise every NA would print as "NaN".
  if (ISNA(x)) return "NA";
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[40];
  // "%.7g" keeps at most seven significant digits and switches to exponent form for very large or
  // small values. For example, 1.0/3 prints as "0.3333333" and 1e-12 as "1e-12".
  std::snprintf(buf, sizeof buf, "%.7g", x);
  return buf;
}

std::string cell_text(int row, int col) {
  // Turns 0-based indices into R's 1-based notation. For example, row 0 and column 2 give "(1,
  // 3)".
  return "(" + std::to_string(row + 1) + ", " + std::to_string(col + 1) + ")";
}

// A matrix of exceedance probabilities by category (rows) and dose (columns): one row per score,
// probabilities in [0, 1], not increasing from category 1 down.
void check_exceedance(const char* name, const char* outcome, const char* scores, const double* p,
                      int rows, int cols, int n_scores) {
  // The score vector fixes the category count, so the matrix must have exactly that many rows.
  if (rows != n_scores) {
    Rcpp::stop("`%s` must have one row per %s category (%d, the length of `%s`), not %d.", name,
               outcome, n_scores, scores, rows);
  }
  for (int d = 0; d < cols; ++d) {
    // Column-major storage: dose d's column starts at d * rows. The size_t cast keeps the product
    // from overflowing int.
    const double* col = p + static_cast<std::size_t>(d) * rows;
    for (int k = 0; k < rows; ++k) {
      // Written as a negated range test so that NaN, for which every comparison is false, is
      // rejected too.
      if (!(col[k] >= 0.0 && col[k] <= 1.0)) {
        Rcpp::stop("`%s` must hold probabilities in [0, 1]; element %s is %s.", name,
                   cell_text(k, d), num_text(col[k]));
      }
    }
    // The loop starts at k = 2, so row 0 takes no part in the ordering check. Rows 1 onward must
    // each be no larger than the row above.
    for (int k = 2; k < rows; ++k) {
      if (col[k] > col[k - 1]) {
        Rcpp::stop(
            "`%s` must hold probabilities of a category or more that do not increase with the "
            "category; element %s is %s, above element %s, %s.",
            name, cell_text(k, d), num_text(col[k]), cell_text(k - 1, d), num_text(col[k - 1]));
      }
    }
  }
}

void check_scores(const char* name, const double* s, int n) {
  // At least two categories are required.
  if (n < 2) {
    Rcpp::stop("`%s` must hold a score for each of at least 2 categories, not %d.", name, n);
  }
  double max = 0.0;
  for (int k = 0; k < n; ++k) {
    // The negated form rejects NaN as well as infinities and negative scores.
    if (!(std::isfinite(s[k]) && s[k] >= 0.0)) {
      Rcpp::stop("`%s` must hold finite scores of at least 0; element %d is %s.", name, k + 1,
                 num_text(s[k]));
    }
    max = std::max(max, s[k]);
  }
  // If every score is 0, max stays 0. Later code divides by this largest score, so it must be
  // positive.
  if (!(max > 0.0)) Rcpp::stop("`%s` must have a positive largest score; all are 0.", name);
}

}  // namespace

void get_make_design(GetDesign& d, const double* tox_prob, int tox_rows, int tox_cols,
                     const double* eff_prob, int eff_rows, int eff_cols, const double* tox_scores,
                     int n_tox_scores, const double* eff_scores, int n_eff_scores, double rho,
                     const int* cohort_sizes, int n_cohorts, int start_dose, int n_stop,
                     double lambda_e, double lambda_d, double eta_e, double tox_elim_rate,
                     double eff_lower_limit, double cutoff_eli, double cutoff_futility,
                     int relaxed_elimination) {
  if (tox_cols < 1 || tox_cols > 100000) {
    Rcpp::stop("`tox_prob` must have from 1 to 100000 columns (one per dose), not %d.", tox_cols);
  }
  // The scores are checked before the probability matrices because their lengths give the required
  // row counts.
  check_scores("tox_scores", tox_scores, n_tox_scores);
  check_scores("eff_scores", eff_scores, n_eff_scores);
  check_exceedance("tox_prob", "toxicity", "tox_scores", tox_prob, tox_rows, tox_cols,
                   n_tox_scores);
  check_exceedance("eff_prob", "efficacy", "eff_scores", eff_prob, eff_rows, eff_cols,
                   n_eff_scores);
  // The column counts are compared only after each matrix's own contents pass.
  if (eff_cols != tox_cols) {
    Rcpp::stop("`eff_prob` must have one column per dose like `tox_prob` (%d), not %d.", tox_cols,
               eff_cols);
  }
  check_real("rho", rho, -1.0, 1.0);
  check_cohorts("cohort_sizes", cohort_sizes, n_cohorts, 1);
  // The cohort sizes are stored as soon as they pass, before the remaining settings are checked.
  d.cohort_sizes.assign(cohort_sizes, cohort_sizes + n_cohorts);
  check_int("start_dose", start_dose, 1, tox_cols);
  check_int("n_stop", n_stop, 1, INT_MAX);
  // The boundaries are rates of the normalized scores.
  check_prob("lambda_e", lambda_e);
  // lambda_d is bounded by lambda_e and 1.0, so its check depends on lambda_e having passed first.
  et_check_number("lambda_d", lambda_d, lambda_e, 1.0, true, false);
  check_prob("eta_e", eta_e);
  check_prob("tox_elim_rate", tox_elim_rate);
  check_prob("eff_lower_limit", eff_lower_limit);
  check_prob("cutoff_eli", cutoff_eli);
  check_prob("cutoff_futility", cutoff_futility);
  // INT_MIN is R's NA_integer_, so the range excludes NA and admits any other integer.
  check_int("relaxed_elimination", relaxed_elimination, INT_MIN + 1, INT_MAX);

  // Element counts of the two column-major matrices. They are computed in size_t so that rows
  // times columns cannot overflow int.
  const std::size_t nt = static_cast<std::size_t>(tox_rows) * tox_cols;
  const std::size_t ne = static_cast<std::size_t>(eff_rows) * eff_cols;
  d.tox_prob.assign(tox_prob, tox_prob + nt);
  d.eff_prob.assign(eff_prob, eff_prob + ne);
  d.tox_scores.assign(tox_scores, tox_scores + n_tox_scores);
  d.eff_scores.assign(eff_scores, eff_scores + n_eff_scores);
  // The largest scores, scanning from the first category.
  d.max_tox_score = d.tox_scores[0];
  for (double s : d.tox_scores) d.max_tox_score = s > d.max_tox_score ? s : d.max_tox_score;
  d.max_eff_score = d.eff_scores[0];
  for (double s : d.eff_scores) d.max_eff_score = s > d.max_eff_score ? s : d.max_eff_score;
  d.rho = rho;
  d.start_dose = start_dose;
  d.n_stop = n_stop;
  d.lambda_e = lambda_e;
  d.lambda_d = lambda_d;
  d.eta_e = eta_e;
  d.tox_elim_rate = tox_elim_rate;
  d.eff_lower_limit = eff_lower_limit;
  // The cutoffs are stored as the least posterior probability a dose needs to pass its test. For
  // example, cutoff_eli = 0.95 gives tox_ok_min_prob = 0.05.
  d.tox_ok_min_prob = 1.0 - cutoff_eli;
  d.eff_ok_min_prob = 1.0 - cutoff_futility;
  d.relaxed_elimination = relaxed_elimination;
  d.n_doses = tox_cols;
  d.n_tox_cat = n_tox_scores;
  d.n_eff_cat = n_eff_scores;
}

void GetFlagMemo::init(std::size_t capacity_pow2) {
  // Every slot starts zeroed; filled counts the occupied slots.
  slots.assign(capacity_pow2, Slot{0, 0, 0});
  // capacity - 1 works as a slot bit mask only when the capacity is a power of two, as the
  // parameter name requires.
  mask = capacity_pow2 - 1;
  filled = 0;
  // The limit is half the capacity.
  limit = capacity_pow2 / 2;
}

// Allocates every per-dose buffer once per design. Category counts are stored dose by dose, so
// dose j's counts begin at j * n_cat.
void GetTrial::init(const GetDesign& d) {
  const std::size_t N = d.n_doses;
  n.assign(N, 0);
  tox_cat.assign(N * d.n_tox_cat, 0);
  eff_cat.assign(N * d.n_eff_cat, 0);
  tox_sum.assign(N, 0.0);
  eff_sum.assign(N, 0.0);
  eff_est.assign(N, 0.0);
  tox_ok.assign(N, 0);
  eff_ok.assign(N, 0);
  adm.assign(N, 0);
  // Each memo gets 16384 slots. They are not cleared in reset, so results cached in one trial
  // serve the later ones, because the tests depend only on the design and the (patients,
  // quasi-events) pair.
  tox_memo.init(std::size_t{1} << 14);
  eff_memo.init(std::size_t{1} << 14);
  // The tests of a dose without patients, the same in every trial.
  tox_ok_none = get_tox_ok(d, 0, 0.0);
  eff_ok_none = get_eff_ok(d, 0, 0.0);
}

// reset leaves eff_est, adm and the memos as they are. Only the counts, sums, flags and trial
// summary return to their starting state.
void GetTrial::reset(const GetDesign&) {
  std::fill(n.begin(), n.end(), 0);
  std::fill(tox_cat.begin(), tox_cat.end(), 0);
  std::fill(eff_cat.begin(), eff_cat.end(), 0);
  std::fill(tox_sum.begin(), tox_sum.end(), 0.0);
  std::fill(eff_sum.begin(), eff_sum.end(), 0.0);
  std::fill(tox_ok.begin(), tox_ok.end(), tox_ok_none);
  std::fill(eff_ok.begin(), eff_ok.end(), eff_ok_none);
  cohorts_used = 0;
  // This is the stop code a trial keeps if it runs through all its cohorts. get_admissible_move
  // overwrites it only when the move is 0.
  stop_code = kEtStopCohortsDone;
}

void get_refresh_flags(const GetDesign& d, GetTrial& t, int j) {
  const int n = t.n[j];
  // Quasi-events are the score sum divided by the largest score. For example, scores (0, 0.5, 1)
  // with one patient in each category give 1.5 / 1 = 1.5 quasi-events out of 3 patients.
  const double x_tox = t.tox_sum[j] / d.max_tox_score;
  const double x_eff = t.eff_sum[j] / d.max_eff_score;
  // The memo key is the pair (n, x_tox). The lambda runs only when that pair has not been seen
  // before.
  t.tox_ok[j] = t.tox_memo.get(n, x_tox, [&d](int m, double x) { return get_tox_ok(d, m, x); });
  t.eff_ok[j] = t.eff_memo.get(n, x_eff, [&d](int m, double x) { return get_eff_ok(d, m, x); });
}

int get_admissible_move(const GetDesign& d, GetTrial& t, int proposed, int c) {
  // The admissible set is rebuilt from the flags of every dose, because one dose's flags can
  // change which doses are admissible.
  et_admissible_set(t.tox_ok.data(), t.eff_ok.data(), d.n_doses, d.relaxed_elimination,
                    t.adm.data());
  int stop = kEtStopCohortsDone;
  const int next = et_move(proposed, c, t.adm.data(), t.n.data(), d.n_doses, d.n_stop,
                           d.relaxed_elimination, stop);
  // A move of 0 ends the trial, and et_move's stop reason becomes the trial's recorded stop code.
  if (next == 0) t.stop_code = stop;
  return next;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Trial simulation.
// ---------------------------------------------------------------------------------------------

void gboin_et_run_trial(const GetDesign& d, GetTrial& t) {
  // Runs one trial from the start dose. Each cohort updates only the current dose's counts, sums
  // and tests, then asks the BOIN-ET rule and admissible move for the next dose. The loop ends
  // early when the move is 0.
  const int N = d.n_doses;
  const int GT = d.n_tox_cat;
  const int GE = d.n_eff_cat;
  const int K = static_cast<int>(d.cohort_sizes.size());
  t.reset(d);

  // This dose number is 1-based, as et_proposed_dose and et_move use it. j = c - 1 indexes the
  // arrays.
  int c = d.start_dose;  // 1-based current dose
  for (int m = 0; m < K; ++m) {
    t.cohorts_used = m + 1;
    const int j = c - 1;
    // Pointers to column j of the exceedance matrices, one probability per category.
    const double* s_tox = &d.tox_prob[static_cast<std::size_t>(j) * GT];
    const double* s_eff = &d.eff_prob[static_cast<std::size_t>(j) * GE];
    int* c_tox = &t.tox_cat[static_cast<std::size_t>(j) * GT];
    int* c_eff = &t.eff_cat[static_cast<std::size_t>(j) * GE];
    // Treat the cohort: two to four uniforms per patient, then each outcome's category.
    for (int p = 0; p < d.cohort_sizes[m]; ++p) {
      const GetUniforms u = get_draw_uniforms(d);
      ++t.n[j];
      // Each patient's uniforms pick one category index from the dose's exceedance probabilities,
      // and that category's count at dose j goes up by one.
      ++c_tox[get_category(u.tox, u.tox_grade, s_tox, GT)];
      ++c_eff[get_category(u.eff, u.eff_grade, s_eff, GE)];
    }

    // Only the current dose's counts changed: its sums and elimination tests.
    t.tox_sum[j] = get_score_sum(c_tox, d.tox_scores);
    t.eff_sum[j] = get_score_sum(c_eff, d.eff_scores);
    get_refresh_flags(d, t, j);

    const int n = t.n[j];
    // Normalised rates. For example, scores (0, 1, 2) with one patient in each category give sum 3
    // and p_tox = 3 / (2 * 3) = 0.5.
    const double p_tox = t.tox_sum[j] / (d.max_tox_score * n);
    const double p_eff = t.eff_sum[j] / (n * d.max_eff_score);
    const int code = et_boundary_decision(p_tox, p_eff, d.lambda_e, d.lambda_d, d.eta_e);
    // Only a code outside escalate, stay and de-escalate triggers the neighbour rule, so only then
    // are the efficacy rates of all doses refreshed.
    if (code != kEtEscalate && code != kEtStay && code != kEtDeescalate) {
      // The neighbour rule compares the normalized efficacy score rates.
      for (int k = 0; k < N; ++k) {
        // An untried dose gets an efficacy rate of 0.
        t.eff_est[k] = t.n[k] > 0 ? t.eff_sum[k] / (t.n[k] * d.max_eff_score) : 0.0;
      }
    }
    const int proposed = et_proposed_dose(code, c, N, t.n.data(), t.eff_est.data());
    const int next = get_admissible_move(d, t, proposed, c);
    if (next == 0) return;
    c = next;
  }
}

// ---------------------------------------------------------------------------------------------
// OBD selection.
// ---------------------------------------------------------------------------------------------

// Buffers of the weighted least-squares fits, sized once and reused.
struct FpScratch {
  // Design columns, fitted values, the best model's fitted values, the orthogonal basis with its
  // squared norms, a work column, the power transforms and the logs of the dose numbers.
  std::vector<double> X, fitted, best, basis, norm, v, f, log_x;
};

// Weighted least squares of y on the p columns of the m x p matrix X (column by column), by
// Gram-Schmidt orthogonalisation with one re-orthogonalisation; a column whose orthogonal part
// keeps at most 1e-10 of its weighted norm is dropped as collinear. Fills fitted (m values) and
// returns the weighted residual sum of squares. The coefficients are never formed.
double weighted_ls_fit(const std::vector<double>& X, int p, int m, const std::vector<double>& y,
                       const std::vector<double>& w, std::vector<double>& fitted,
                       FpScratch& s) {
  // Only the first m entries are zeroed and accumulated, so fitted may be longer than m.
  std::fill(fitted.begin(), fitted.begin() + m, 0.0);
  s.basis.resize(static_cast<std::size_t>(p) * m);
  s.norm.resize(p);
  s.v.resize(m);
  int accepted = 0;
  for (int c = 0; c < p; ++c) {
    // Copies column c, which is held contiguously at offset c * m.
    for (int i = 0; i < m; ++i) s.v[i] = X[static_cast<std::size_t>(c) * m + i];
    double s0 = 0.0;
    // The weighted squared norm before orthogonalisation is the reference for the collinearity
    // test.
    for (int i = 0; i < m; ++i) s0 += w[i] * s.v[i] * s.v[i];
    // Two sweeps of modified Gram-Schmidt. The second sweep removes what rounding left in the
    // first along the accepted directions.
    for (int pass = 0; pass < 2; ++pass) {
      for (int a = 0; a < accepted; ++a) {
        const double* q = &s.basis[static_cast<std::size_t>(a) * m];
        double qv = 0.0;
        for (int i = 0; i < m; ++i) qv += w[i] * q[i] * s.v[i];
        // Projection coefficient onto basis vector a. norm[a] holds that vector's weighted squared
        // norm, never 0 for an accepted vector.
        const double coef = qv / s.norm[a];
        for (int i = 0; i < m; ++i) s.v[i] -= coef * q[i];
      }
    }
    double ss = 0.0;
    for (int i = 0; i < m; ++i) ss += w[i] * s.v[i] * s.v[i];
    // For example, a column identical to an earlier one keeps almost no residual norm and is
    // skipped. A column that is all zero has s0 = 0 and ss = 0 and is skipped too.
    if (ss <= s0 * 1e-10) continue;  // collinear with the columns before it
    double* q = &s.basis[static_cast<std::size_t>(accepted) * m];
    for (int i = 0; i < m; ++i) q[i] = s.v[i];
    s.norm[accepted] = ss;
    ++accepted;
    // The basis vectors are orthogonal under the weights, so the fit is the sum of y's projections
    // onto each. Adding b * v accumulates that sum without solving for coefficients.
    double yv = 0.0;
    for (int i = 0; i < m; ++i) yv += w[i] * y[i] * s.v[i];
    const double b = yv / ss;
    for (int i = 0; i < m; ++i) fitted[i] += b * s.v[i];
  }
  double rss = 0.0;
  for (int i = 0; i < m; ++i) {
    const double r = y[i] - fitted[i];
    rss += w[i] * r * r;
  }
  return rss;
}

// Efficacy rates by the best of the 36 second-degree fractional polynomials in the dose number,
// fitted by weighted least squares: out = the retained model's fitted rates to ten decimals. With
// fewer than four doses the observed rates are returned as they are.
void fp_linear_estimate(const std::vector<double>& x, const std::vector<double>& y,
                        const std::vector<double>& w, std::vector<double>& out, FpScratch& s) {
  // The eight powers; 0 stands for the logarithm.
  static const double powers[8] = {-2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 3.0};
  const int m = static_cast<int>(x.size());
  out = y;
  // With fewer than four points, out is left as a copy of y.
  if (m < 4) return;
  // The transforms f(x; p) = x^p (log x for p = 0) of every dose, computed once for all models.
  s.f.resize(static_cast<std::size_t>(8) * m);
  s.log_x.resize(m);
  for (int k = 0; k < m; ++k) s.log_x[k] = std::log(x[k]);
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < m; ++k) {
      // The dose numbers are at least 1, so both the logarithm and the negative powers are finite.
      s.f[static_cast<std::size_t>(i) * m + k] =
          powers[i] == 0.0 ? std::log(x[k]) : std::pow(x[k], powers[i]);
    }
  }
  // Three columns: an intercept, f(x; p1), and either f(x; p2) or, when p1 = p2, f(x; p1) * log x.
  s.X.resize(static_cast<std::size_t>(3) * m);
  s.fitted.resize(m);
  s.best.resize(m);
  bool have = false;
  double best_rss = 0.0;
  for (int i = 0; i < 8; ++i) {
    const double* fi = &s.f[static_cast<std::size_t>(i) * m];
    // Pairs with i <= j: 8 repeated-power models plus 28 distinct pairs make the 36 models.
    for (int j = i; j < 8; ++j) {
      const double* fj = &s.f[static_cast<std::size_t>(j) * m];
      for (int k = 0; k < m; ++k) {
        s.X[k] = 1.0;
        s.X[m + k] = fi[k];
        s.X[2 * m + k] = j > i ? fj[k] : fi[k] * s.log_x[k];
      }
      const double rss = weighted_ls_fit(s.X, 3, m, y, w, s.fitted, s);
      // A later model replaces the retained one only if it fits better by more than 1e-12.
      if (!have || best_rss - rss > 1e-12) {
        have = true;
        best_rss = rss;
        s.best = s.fitted;
      }
    }
  }
  // et_round10 rounds to ten decimals.
  for (int k = 0; k < m; ++k) out[k] = et_round10(s.best[k]);
}

// Buffers of the OBD selection, sized once per call and reused from trial to trial.
struct GetObdScratch {
  // Indices of the tried doses in dose order, with parallel arrays of their toxicity and efficacy
  // estimates and flags.
  std::vector<int> dose;
  std::vector<double> tox, eff, x, y, w;
  std::vector<unsigned char> tox_ok, eff_ok, adm, tried_adm, candidate;
  FpScratch fp;
  GetFlagMemo tox_memo, eff_memo;  // the elimination tests by (patients, quasi-events)
};

// OBD of one trial from its patients and quasi-events per dose (arrays of N). probe holds the
// caller's efficacy estimates and receives, for the tried doses, the estimates used (to ten
// decimals). Returns the 1-based dose or 0, with the reason code (0 selected, 1 stopped early,
// 2 none).
int select_obd_get_one(const int* n, const double* tox_sum, const double* resp_sum, double* probe,
                       int N, bool stopped, double tox_elim_rate, double tox_ok_min_prob,
                       double eff_lower_limit, double eff_ok_min_prob, int relaxed_elimination,
                       int min_n_obd, int eff_model, const EtObdRule& rule, int& reason,
                       GetObdScratch& s) {
  // An early-stopped trial returns reason 1 and 0 before any test, leaving probe untouched.
  if (stopped) {
    reason = 1;
    return 0;
  }
  if (N < 1) {
    reason = 2;
    return 0;
  }
  s.tox_ok.resize(N);
  s.eff_ok.resize(N);
  s.adm.resize(N);
  for (int d = 0; d < N; ++d) {
    // The quasi-events arrive already normalised. Beta(x + 1, m - x + 1) is the posterior under a
    // uniform prior, and the dose passes when P(rate <= tox_elim_rate) reaches tox_ok_min_prob.
    // With m = 0 and x = 0 that probability is tox_elim_rate itself.
    s.tox_ok[d] = s.tox_memo.get(n[d], tox_sum[d], [&](int m, double x) {
      return beta_cdf(tox_elim_rate, x + 1.0, m - x + 1.0) >= tox_ok_min_prob;
    });
    // The efficacy test uses the upper tail: P(rate > eff_lower_limit) must reach eff_ok_min_prob.
    s.eff_ok[d] = s.eff_memo.get(n[d], resp_sum[d], [&](int m, double x) {
      return 1.0 - beta_cdf(eff_lower_limit, x + 1.0, m - x + 1.0) >= eff_ok_min_prob;
    });
  }
  et_admissible_set(s.tox_ok.data(), s.eff_ok.data(), N, relaxed_elimination, s.adm.data());
  // Clears the arrays left from the previous trial's call.
  s.dose.clear();
  s.tried_adm.clear();
  s.candidate.clear();
  bool any_adm = false;
  bool any_candidate = false;
  for (int d = 0; d < N; ++d) {
    // Untried doses take no part. A tried dose is a candidate only if it is admissible and has at
    // least min_n_obd patients.
    if (n[d] < 1) continue;
    const bool cand = s.adm[d] && n[d] >= min_n_obd;
    s.dose.push_back(d);
    s.tried_adm.push_back(s.adm[d]);
    s.candidate.push_back(cand ? 1 : 0);
    any_adm = any_adm || s.adm[d];
    any_candidate = any_candidate || cand;
  }
  // If no tried dose is admissible, no dose is selected and the reason is 2, before probe is
  // touched.
  if (!any_adm) {
    reason = 2;
    return 0;
  }
  const int m = static_cast<int>(s.dose.size());
  // A single tried dose gets no model fit. Its probe is only rounded, and it is chosen only if it
  // is a candidate.
  if (m == 1) {
    const int d = s.dose[0];
    probe[d] = et_round10(probe[d]);
    if (s.candidate[0]) {
      reason = 0;
      return d + 1;
    }
    reason = 2;
    return 0;
  }

  // Toxicity: isotonic regression of the quasi-event rates over the tried doses.
  s.tox.resize(m);
  // Every dose listed in s.dose has n >= 1, so these divisions are well defined.
  for (int k = 0; k < m; ++k) s.tox[k] = tox_sum[s.dose[k]] / n[s.dose[k]];
  pava_equal(s.tox);
  // Efficacy: the fractional polynomial in the dose number, or the caller's estimates.
  if (eff_model == 1) {
    s.x.resize(m);
    s.y.resize(m);
    s.w.resize(m);
    for (int k = 0; k < m; ++k) {
      const int d = s.dose[k];
      // Doses are fitted at their 1-based numbers, so x is positive for logarithms and negative
      // powers. Each point is weighted by its patient count.
      s.x[k] = d + 1.0;
      s.y[k] = resp_sum[d] / n[d];
      s.w[k] = n[d];
    }
    fp_linear_estimate(s.x, s.y, s.w, s.eff, s.fp);
  } else {
    s.eff.resize(m);
    for (int k = 0; k < m; ++k) s.eff[k] = probe[s.dose[k]];
  }
  // Probe is written for every tried dose even when the selection then fails for lack of a
  // candidate.
  for (int k = 0; k < m; ++k) probe[s.dose[k]] = et_round10(s.eff[k]);
  if (!any_candidate) {
    reason = 2;
    return 0;
  }
  // k indexes the tried doses, so s.dose[k] maps it back to the dose, and 1 is added for the
  // 1-based result.
  const int k = et_obd_choose(s.tox, s.eff, s.tried_adm, rule, &s.candidate);
  if (k < 0) {
    reason = 2;
    return 0;
  }
  reason = 0;
  return s.dose[k] + 1;
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List gboin_et_simulate_cpp(int n_sims, Rcpp::NumericMatrix tox_prob,
                                 Rcpp::NumericMatrix eff_prob, Rcpp::NumericVector tox_scores,
                                 Rcpp::NumericVector eff_scores, double rho,
                                 Rcpp::IntegerVector cohort_sizes, int start_dose, int n_stop,
                                 double lambda_e, double lambda_d, double eta_e,
                                 double tox_elim_rate, double eff_lower_limit, double cutoff_eli,
                                 double cutoff_futility, int relaxed_elimination) {
  // n_sims may be 0, which yields zero-row results.
  check_int("n_sims", n_sims, 0, INT_MAX);
  // Builds the checked design, runs n_sims trials with one reused GetTrial, and copies each
  // trial's per-dose results into column-major R matrices and arrays of dimension trials by doses
  // by categories.
  GetDesign d;
  get_make_design(d, tox_prob.begin(), tox_prob.nrow(), tox_prob.ncol(), eff_prob.begin(),
                  eff_prob.nrow(), eff_prob.ncol(), tox_scores.begin(),
                  static_cast<int>(tox_scores.size()), eff_scores.begin(),
                  static_cast<int>(eff_scores.size()), rho, cohort_sizes.begin(),
                  static_cast<int>(cohort_sizes.size()), start_dose, n_stop, lambda_e, lambda_d,
                  eta_e, tox_elim_rate, eff_lower_limit, cutoff_eli, cutoff_futility,
                  relaxed_elimination);

  const int S = n_sims;
  const int N = d.n_doses;
  const int GT = d.n_tox_cat;
  const int GE = d.n_eff_cat;
  // Three trial-by-dose matrices, the two category arrays and two vectors per trial.
  const double plane_cells = static_cast<double>(S) * N;
  check_result_size("n_sims", plane_cells * (3.0 + GT + GE) + 2.0 * S,
                    plane_cells * (20.0 + 4.0 * (GT + GE)) + 8.0 * S);

  Rcpp::IntegerMatrix n_pts(S, N);
  Rcpp::NumericMatrix tox_sum(S, N), resp_sum(S, N);
  // One trial-by-dose plane. Category k of a 3-D array lies at cell + plane * k.
  const R_xlen_t plane = static_cast<R_xlen_t>(S) * N;
  Rcpp::IntegerVector n_tox_cat(plane * GT), n_resp_cat(plane * GE);
  Rcpp::IntegerVector cohorts_used(S), stop_code(S);
  int* np = n_pts.begin();
  double* ts = tox_sum.begin();
  double* rs = resp_sum.begin();
  int* tc = n_tox_cat.begin();
  int* rc = n_resp_cat.begin();

  // Initialised once, so the memos and the precomputed empty-dose tests serve every trial.
  GetTrial t;
  t.init(d);
  for (int i = 0; i < S; ++i) {
    // Gives R a chance to interrupt as the trials run.
    poll_interrupt(i);
    gboin_et_run_trial(d, t);
    for (int j = 0; j < N; ++j) {
      // Column-major cell (trial i, dose j) of an S x N matrix.
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * S + i;
      np[cell] = t.n[j];
      // The sums are returned as quasi-events, in the same units select_obd_get_one expects.
      ts[cell] = t.tox_sum[j] / d.max_tox_score;
      rs[cell] = t.eff_sum[j] / d.max_eff_score;
      const int* ct = &t.tox_cat[static_cast<std::size_t>(j) * GT];
      const int* ce = &t.eff_cat[static_cast<std::size_t>(j) * GE];
      for (int k = 0; k < GT; ++k) tc[cell + plane * k] = ct[k];
      for (int k = 0; k < GE; ++k) rc[cell + plane * k] = ce[k];
    }
    cohorts_used[i] = t.cohorts_used;
    stop_code[i] = t.stop_code;
  }
  // The flat vectors become S x N x G arrays. Their layout already matches the cell + plane * k
  // indexing.
  n_tox_cat.attr("dim") = Rcpp::IntegerVector::create(S, N, GT);
  n_resp_cat.attr("dim") = Rcpp::IntegerVector::create(S, N, GE);
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("tox_sum") = tox_sum,
                            Rcpp::Named("resp_sum") = resp_sum,
                            Rcpp::Named("n_tox_cat") = n_tox_cat,
                            Rcpp::Named("n_resp_cat") = n_resp_cat,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code);
}

namespace {

// Quasi-events of each trial and dose: from 0 up to the dose's patients (a hair above, for the
// rounding of score sums).
void check_quasi_events(const char* name, const double* x, const int* n, int T, int N) {
  for (int j = 0; j < N; ++j) {
    for (int r = 0; r < T; ++r) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * T + r;
      const double v = x[cell];
      // Allows a relative excess of 1e-9 to absorb rounding in score sums. With 0 patients the top
      // is 0, so the value must be exactly 0.
      const double top = n[cell] * (1.0 + 1e-9);
      // The negated test also rejects NaN.
      if (!(v >= 0.0 && v <= top)) {
        Rcpp::stop(std::string("`") + name +
                   "` must hold quasi-events from 0 to the patients at the dose; element " +
                   cell_text(r, j) + " is " + num_text(v) + " with " + std::to_string(n[cell]) +
                   " patients.");
      }
    }
  }
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List gboin_et_select_obd_cpp(Rcpp::IntegerMatrix n_pts, Rcpp::NumericMatrix tox_sum,
                                   Rcpp::NumericMatrix resp_sum, Rcpp::NumericMatrix eff_est,
                                   Rcpp::LogicalVector early_stop, double tox_elim_rate,
                                   double eff_lower_limit, double cutoff_eli,
                                   double cutoff_futility, int min_n_obd, int eff_model,
                                   int method, double target, double tox_penalty_threshold,
                                   double w1, double w2, double tox_low, double tox_high,
                                   double eff_low, double eff_high, double score_no_eff_no_tox,
                                   double score_eff_tox, int relaxed_elimination) {
  // Checks every input, then selects an OBD for each trial row independently, reusing one scratch
  // and one pair of memos. It returns the dose, the reason and the efficacy estimates used.
  const int T = n_pts.nrow();
  const int N = n_pts.ncol();
  const int* np = n_pts.begin();
  const R_xlen_t cells = static_cast<R_xlen_t>(T) * N;
  // Patient counts are checked first, because the quasi-event checks compare against them.
  check_ints("n_pts", np, cells, 0, INT_MAX);
  check_matrix_shape("tox_sum", tox_sum.nrow(), tox_sum.ncol(), "n_pts", T, N);
  check_matrix_shape("resp_sum", resp_sum.nrow(), resp_sum.ncol(), "n_pts", T, N);
  check_matrix_shape("eff_est", eff_est.nrow(), eff_est.ncol(), "n_pts", T, N);
  check_quasi_events("tox_sum", tox_sum.begin(), np, T, N);
  check_quasi_events("resp_sum", resp_sum.begin(), np, T, N);
  const double* ee = eff_est.begin();
  check_finites("eff_est", ee, cells);
  check_length("early_stop", early_stop.size(), T, "one per row of `n_pts`");
  check_prob("tox_elim_rate", tox_elim_rate);
  check_prob("eff_lower_limit", eff_lower_limit);
  check_prob("cutoff_eli", cutoff_eli);
  check_prob("cutoff_futility", cutoff_futility);
  check_int("min_n_obd", min_n_obd, 0, INT_MAX);
  // INT_MIN is R's NA_integer_. These ranges admit any other integer.
  check_int("eff_model", eff_model, INT_MIN + 1, INT_MAX);
  check_int("method", method, INT_MIN + 1, INT_MAX);
  const std::pair<const char*, double> settings[] = {
      {"target", target},   {"tox_penalty_threshold", tox_penalty_threshold},
      {"w1", w1},           {"w2", w2},
      {"tox_low", tox_low}, {"tox_high", tox_high},
      {"eff_low", eff_low}, {"eff_high", eff_high},
      {"score_no_eff_no_tox", score_no_eff_no_tox}, {"score_eff_tox", score_eff_tox}};
  for (const auto& st : settings) check_finite(st.first, st.second);
  check_int("relaxed_elimination", relaxed_elimination, INT_MIN + 1, INT_MAX);

  const EtObdRule rule{
      method,  target,   tox_penalty_threshold, w1,           w2, tox_low, tox_high,
      eff_low, eff_high, score_no_eff_no_tox,   score_eff_tox};
  // As in the design, each cutoff becomes the least posterior probability a dose needs to pass.
  const double tox_ok_min_prob = 1.0 - cutoff_eli;
  const double eff_ok_min_prob = 1.0 - cutoff_futility;

  Rcpp::IntegerVector obd(T), reason(T);
  Rcpp::NumericMatrix probe(T, N);
  double* pr = probe.begin();
  const double* ts = tox_sum.begin();
  const double* rs = resp_sum.begin();
  std::vector<int> n(N);
  std::vector<double> xt(N), xe(N), row(N);
  GetObdScratch scratch;
  // The memos keep their results across rows because the tests depend only on the fixed settings
  // and the (patients, quasi-events) pair.
  scratch.tox_memo.init(std::size_t{1} << 14);
  scratch.eff_memo.init(std::size_t{1} << 14);
  for (int r = 0; r < T; ++r) {
    poll_interrupt(r);
    for (int j = 0; j < N; ++j) {
      // Each trial's row is gathered from the column-major matrices into contiguous per-dose
      // buffers.
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * T + r;
      n[j] = np[cell];
      xt[j] = ts[cell];
      xe[j] = rs[cell];
      // row starts as the caller's efficacy estimates and comes back holding the estimates used,
      // which become the probe row.
      row[j] = ee[cell];
    }
    int why = 0;
    obd[r] = select_obd_get_one(n.data(), xt.data(), xe.data(), row.data(), N,
                                early_stop[r] == TRUE, tox_elim_rate, tox_ok_min_prob,
                                eff_lower_limit, eff_ok_min_prob, relaxed_elimination, min_n_obd,
                                eff_model, rule, why, scratch);
    reason[r] = why;
    // Untried doses and rows that stopped early keep the caller's estimates unchanged in probe.
    for (int j = 0; j < N; ++j) pr[static_cast<R_xlen_t>(j) * T + r] = row[j];
  }
  return Rcpp::List::create(Rcpp::Named("obd") = obd, Rcpp::Named("reason") = reason,
                            Rcpp::Named("probe") = probe);
}
