// Waterfall design for two drugs: a sequence of single-agent BOIN subtrials, each along a path of
// combinations, that finds the MTD contour of the grid; trial simulation and the contour choice.
//
// The grid has A levels of drug A (rows) and B levels of drug B (columns); combination (a, b),
// 0-based, is stored at a + A * b. Simulation results are arrays (trial, a, b), trial fastest.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "dosewright.h"

namespace dosewright {

// One call's design, copied once from the arguments and read-only afterwards.
struct WaterfallDesign {
  int n_dose_a;
  int n_dose_b;
  std::vector<double> true_tox;
  std::vector<int> subtrial_cohorts;
  int cohort_size;
  int n_earlystop;
  bool titration;
  bool extrasafe;
  bool bound_mtd;
  bool keep_failed_open;
  double target;
  double cutoff_eli;
  double offset;
  double est_upper;
  std::vector<int> b_e, b_d, b_elim;
};

// Buffers of the candidate choice, reused from subtrial to subtrial, and the posterior
// probabilities P(p > target | y, n) already computed in this call (counts above n_cap are
// computed directly).
struct WaterfallScratch {
  std::vector<double> est, weight;
  std::vector<int> pos, label;
  int n_cap = -1;
  std::vector<double> post;  // NaN until computed; entry n * (n_cap + 1) + y

  void reset_memo(int cap) {
    n_cap = cap;
    post.assign(static_cast<std::size_t>(cap + 1) * (cap + 1), NAN);
  }
  double prob_above(double target, int y, int n) {
    if (n > n_cap) return post_prob_above(target, y, n);
    double& v = post[static_cast<std::size_t>(n) * (n_cap + 1) + y];
    if (std::isnan(v)) v = post_prob_above(target, y, n);
    return v;
  }
};

inline int waterfall_entry(const std::vector<int>& table, int n) {
  const int L = static_cast<int>(table.size());
  const int k = n < L ? n : L;
  return table[k < 1 ? 0 : k - 1];
}

// Weighted non-decreasing fit by block merging: the first decreasing neighbour pair merges its
// two blocks into their weighted mean (sums in extended precision, in index order), and the scan
// starts again from the beginning. Equal neighbours are no violation.
void waterfall_pava(std::vector<double>& est, const std::vector<double>& weights,
                    std::vector<int>* label_scratch = nullptr) {
  const int n = static_cast<int>(est.size());
  if (n <= 1) return;
  std::vector<int> local;
  std::vector<int>& label = label_scratch ? *label_scratch : local;
  label.resize(n);
  for (int j = 0; j < n; ++j) label[j] = j;
  for (;;) {
    int j = 1;
    while (j < n && !(est[j] - est[j - 1] < 0)) ++j;
    if (j == n) return;
    const int lo = label[j - 1];
    const int hi = label[j];
    long double swx = 0.0L, sw = 0.0L;
    for (int k = 0; k < n; ++k) {
      if (label[k] == lo || label[k] == hi) {
        swx += static_cast<double>(weights[k] * est[k]);
        sw += weights[k];
      }
    }
    const double value = static_cast<double>(swx) / static_cast<double>(sw);
    for (int k = 0; k < n; ++k) {
      if (label[k] == lo || label[k] == hi) {
        est[k] = value;
        label[k] = lo;
      }
    }
  }
}

// Candidate MTD of one subtrial from its per-position counts: the position whose isotonic
// estimate is closest to the target among the tried positions below the first overly toxic one.
// Returns -1 when there is none; escalation_ok says whether the candidate's own data allow
// escalation.
int waterfall_candidate(const WaterfallDesign& d, const std::vector<int>& n,
                        const std::vector<int>& y, bool& escalation_ok,
                        WaterfallScratch* scratch = nullptr) {
  escalation_ok = false;
  const int m = static_cast<int>(n.size());
  if (m == 0) return -1;
  WaterfallScratch local;
  WaterfallScratch& s = scratch ? *scratch : local;
  int e = m;
  for (int i = 0; i < m; ++i) {
    if (n[i] >= 3 && s.prob_above(d.target, y[i], n[i]) > d.cutoff_eli) {
      e = i;
      break;
    }
  }
  if (e == 0) return -1;
  if (d.extrasafe && n[0] >= 3 && s.prob_above(d.target, y[0], n[0]) > d.cutoff_eli - d.offset) {
    return -1;
  }
  s.est.clear();
  s.weight.clear();
  s.pos.clear();
  for (int i = 0; i < e; ++i) {
    if (n[i] < 1) continue;
    const double yi = y[i];
    const double ni = n[i];
    // Beta(y + 0.05, n - y + 0.05): its mean, and the inverse of its variance as the weight.
    const double v =
        (yi + 0.05) * (ni - yi + 0.05) / ((ni + 0.1) * (ni + 0.1) * (ni + 1.1));
    s.est.push_back((yi + 0.05) / (ni + 0.1));
    s.weight.push_back(1.0 / v);
    s.pos.push_back(i);
  }
  if (s.pos.empty()) return -1;
  waterfall_pava(s.est, s.weight, &s.label);
  int kept = static_cast<int>(s.est.size());
  for (int k = 0; k < kept; ++k) s.est[k] += (k + 1) * 1e-10;  // equal fits become increasing
  if (d.bound_mtd) {
    int k = 0;
    while (k < kept && s.est[k] < d.est_upper) ++k;
    kept = k;
    if (kept == 0) return -1;
  }
  int best = 0;
  double best_dist = std::fabs(s.est[0] - d.target);
  for (int k = 1; k < kept; ++k) {
    const double dist = std::fabs(s.est[k] - d.target);
    if (dist < best_dist) {
      best = k;
      best_dist = dist;
    }
  }
  const int p = s.pos[best];
  escalation_ok = y[p] <= waterfall_entry(d.b_e, n[p]);
  return p;
}

namespace {

// Per-path-position state of one subtrial.
struct WaterfallSubtrial {
  std::vector<int> n, y;
  std::vector<unsigned char> elim;
  int enrolled;
  bool escalation_ok;
};

// Per-trial state over the grid, cleared and reused from trial to trial.
struct WaterfallTrial {
  std::vector<int> n, y;
  std::vector<unsigned char> elim;
  std::vector<int> path;
  WaterfallSubtrial sub;
  WaterfallScratch scratch;
  int n_subtrials;
  int n_enrolled;
  int stop_code;
};

enum WaterfallStop {
  kWfStopFinished = 0,
  kWfStopFirstFailed = 1,
  kWfStopLaterFailed = 2,
  kWfStopUsedUp = 3
};

// One BOIN subtrial along `path` with `c` cohorts, from `start` (or after titration). Returns the
// candidate position or -1.
int waterfall_run_subtrial(const WaterfallDesign& d, const std::vector<int>& path, int c,
                           int start, bool titrate, WaterfallSubtrial& s,
                           WaterfallScratch& scratch) {
  const int m = static_cast<int>(path.size());
  const int size = d.cohort_size;
  s.n.assign(m, 0);
  s.y.assign(m, 0);
  s.elim.assign(m, 0);
  s.escalation_ok = false;
  s.enrolled = 0;
  int a = start;

  if (titrate) {
    // One uniform per position, always all of them; one patient per position up to the first DLT.
    int first_dlt = -1;
    for (int j = 0; j < m; ++j) {
      const bool dlt = draw_bernoulli(d.true_tox[path[j]]);
      if (first_dlt < 0 && dlt) first_dlt = j;
    }
    if (first_dlt >= 0) {
      for (int j = 0; j <= first_dlt; ++j) s.n[j] = 1;
      s.y[first_dlt] = 1;
      a = first_dlt;
    } else {
      for (int j = 0; j < m; ++j) s.n[j] = 1;
      a = m - 1;
    }
  }
  int used = 0;
  for (int j = 0; j < m; ++j) used += s.n[j];
  s.enrolled = used;
  const int budget = c * size;

  bool completion_pending = titrate;
  for (int i = 0; i < c; ++i) {
    // The last titration patient is the first member of the first cohort at a position with
    // fewer than a full cohort. A cohort of one is always treated in full.
    int m_pat = size;
    if (completion_pending && s.n[a] < size && size > 1) {
      m_pat = size - 1;
      completion_pending = false;
    }
    int tox = 0;
    for (int k = 0; k < m_pat; ++k) tox += draw_bernoulli(d.true_tox[path[a]]);
    s.n[a] += m_pat;
    s.y[a] += tox;
    used += m_pat;
    s.enrolled += m_pat;

    const int nn = s.n[a];
    const int yy = s.y[a];
    const int e = waterfall_entry(d.b_elim, nn);
    if (e > 0 && yy >= e) {
      // Too toxic: this position and the rest of the path are closed.
      for (int j = a; j < m; ++j) s.elim[j] = 1;
      if (a == 0) {
        std::fill(s.elim.begin(), s.elim.end(), 1);
        return -1;
      }
    } else if (e > 0 && d.extrasafe && a == 0 && s.n[0] > 2 &&
               1.0 - beta_cdf(d.target, s.y[0] + 0.05, s.n[0] - s.y[0] + 0.1) >
                   d.cutoff_eli - d.offset) {
      std::fill(s.elim.begin(), s.elim.end(), 1);
      return -1;
    }

    // BOIN decision along the path.
    if (yy > waterfall_entry(d.b_e, nn) || a == m - 1) {
      if (yy >= waterfall_entry(d.b_d, nn) && a > 0) --a;
    } else if (!s.elim[a + 1]) {
      ++a;
    }
    if (s.n[a] >= d.n_earlystop || used >= budget || i + 1 == c) break;
  }
  return waterfall_candidate(d, s.n, s.y, s.escalation_ok, &scratch);
}

// Copy a subtrial's counts and elimination marks onto the grid.
void waterfall_write(WaterfallTrial& t, const std::vector<int>& path, bool eliminate_all) {
  for (std::size_t j = 0; j < path.size(); ++j) {
    const int c = path[j];
    t.n[c] = t.sub.n[j];
    t.y[c] = t.sub.y[j];
    if (t.sub.elim[j] || eliminate_all) t.elim[c] = 1;
  }
}

void waterfall_run_trial(const WaterfallDesign& d, WaterfallTrial& t) {
  const int A = d.n_dose_a;
  const int B = d.n_dose_b;
  const int K = static_cast<int>(d.subtrial_cohorts.size());
  std::fill(t.n.begin(), t.n.end(), 0);
  std::fill(t.y.begin(), t.y.end(), 0);
  std::fill(t.elim.begin(), t.elim.end(), 0);
  t.n_subtrials = 0;
  t.n_enrolled = 0;
  t.stop_code = kWfStopUsedUp;
  long long cohorts_total = 0;
  for (int c : d.subtrial_cohorts) cohorts_total += c;
  const long long max_total = static_cast<long long>(d.cohort_size) * cohorts_total;
  if (max_total <= 0) return;

  // First path: up drug A at the lowest level of drug B, then along drug B at the top of drug A.
  t.path.clear();
  for (int a = 0; a < A - 1; ++a) t.path.push_back(a);
  for (int b = 0; b < B; ++b) t.path.push_back(A - 1 + A * b);
  int start = 0;
  int k = 0;

  while (k < K) {
    const int r = waterfall_run_subtrial(d, t.path, d.subtrial_cohorts[k], start,
                                         k == 0 && d.titration, t.sub, t.scratch);
    ++t.n_subtrials;
    t.n_enrolled += t.sub.enrolled;
    if (r < 0) {
      if (!d.keep_failed_open) waterfall_write(t, t.path, true);
      t.stop_code = k == 0 ? kWfStopFirstFailed : kWfStopLaterFailed;
      return;
    }
    waterfall_write(t, t.path, false);
    int row = t.path[r] % A;
    int col = t.path[r] / A;

    if (k == 0 && col == 0 && row < A - 1) {
      // The first candidate is on drug A alone: higher levels of drug A are closed, and if the
      // candidate may escalate, a side subtrial explores drug B at the same level of drug A.
      for (int b = 0; b < B; ++b) {
        for (int a = row + 1; a < A; ++a) t.elim[a + A * b] = 1;
      }
      const bool escalation_ok = t.sub.escalation_ok;
      col = 0;
      if (K > 1 && escalation_ok) {
        t.path.clear();
        for (int b = 1; b < B; ++b) t.path.push_back(row + A * b);
        const int rs = waterfall_run_subtrial(d, t.path, d.subtrial_cohorts[1], 0, false, t.sub,
                                              t.scratch);
        ++t.n_subtrials;
        t.n_enrolled += t.sub.enrolled;
        waterfall_write(t, t.path, rs < 0 && !d.keep_failed_open);
        if (rs >= 0) col = t.path[rs] / A;
        k = 1;
      }
    }

    long long total = 0;
    for (int v : t.n) total += v;
    if (row == 0) {
      t.stop_code = kWfStopFinished;
      return;
    }

    // Next subtrial: one level lower in drug A, drug B from its second level, starting one step
    // diagonally from the candidate (straight down from the last column).
    ++k;
    for (int b = col + 1; b < B; ++b) t.elim[row + A * b] = 1;
    t.path.clear();
    for (int b = 1; b < B; ++b) t.path.push_back(row - 1 + A * b);
    start = col == B - 1 ? B - 2 : col;
    if (total >= max_total) return;
  }
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// The dim attribute of a (trial, drug A, drug B) array; empty when there is none, so that reading
// a missing extent is the bounds-checked access's R error rather than a failed conversion.
static Rcpp::IntegerVector grid_array_dims(SEXP x) {
  SEXP d = Rf_getAttrib(x, R_DimSymbol);
  return d == R_NilValue ? Rcpp::IntegerVector(0) : Rcpp::IntegerVector(d);
}

// [[Rcpp::export]]
Rcpp::List waterfall_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox, int n_dose_a,
                                  int n_dose_b, Rcpp::IntegerVector subtrial_cohorts,
                                  int cohort_size, int n_earlystop, bool titration,
                                  bool extrasafe, bool bound_mtd, bool keep_failed_open,
                                  double target, double cutoff_eli, double offset,
                                  double est_upper, Rcpp::IntegerVector b_e,
                                  Rcpp::IntegerVector b_d, Rcpp::IntegerVector b_elim) {
  {
    check_int("n_sims", n_sims, 0, INT_MAX);
    const int AB = check_grid("n_dose_a", n_dose_a, "n_dose_b", n_dose_b);
    check_int("n_dose_b", n_dose_b, 2, kMaxPatients);
    check_min_length("true_tox", true_tox.size(), AB, "one per combination");
    check_probs("true_tox", true_tox.begin(), AB);
    const long long cohorts =
        check_cohorts("subtrial_cohorts", subtrial_cohorts.begin(), subtrial_cohorts.size(), 1);
    check_int("cohort_size", cohort_size, 1, static_cast<int>(kMaxPatients / cohorts));
    check_int("n_earlystop", n_earlystop, 0, INT_MAX);
    check_prob("target", target);
    check_prob("cutoff_eli", cutoff_eli);
    check_finite("offset", offset);
    check_real("est_upper", est_upper, -R_PosInf, R_PosInf);
    check_boundary_tables(b_e.begin(), b_e.size(), b_d.begin(), b_d.size(), b_elim.begin(),
                          b_elim.size());
    check_result_size("n_sims", (3.0 * AB + 3.0) * n_sims, (12.0 * AB + 12.0) * n_sims);
  }
  WaterfallDesign d;
  d.n_dose_a = n_dose_a;
  d.n_dose_b = n_dose_b;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.subtrial_cohorts.assign(subtrial_cohorts.begin(), subtrial_cohorts.end());
  d.cohort_size = cohort_size;
  d.n_earlystop = n_earlystop;
  d.titration = titration;
  d.extrasafe = extrasafe;
  d.bound_mtd = bound_mtd;
  d.keep_failed_open = keep_failed_open;
  d.target = target;
  d.cutoff_eli = cutoff_eli;
  d.offset = offset;
  d.est_upper = est_upper;
  d.b_e.assign(b_e.begin(), b_e.end());
  d.b_d.assign(b_d.begin(), b_d.end());
  d.b_elim.assign(b_elim.begin(), b_elim.end());

  const int A = d.n_dose_a;
  const int B = d.n_dose_b;
  const int AB = A * B;
  const int N = n_sims > 0 ? n_sims : 0;
  const R_xlen_t size = static_cast<R_xlen_t>(N) * AB;
  Rcpp::IntegerVector n_pts(size), n_tox(size);
  Rcpp::LogicalVector eliminated(size);
  Rcpp::IntegerVector n_subtrials(N), n_enrolled(N), stop_code(N);
  Rcpp::IntegerVector dims = Rcpp::IntegerVector::create(N, A, B);
  n_pts.attr("dim") = dims;
  n_tox.attr("dim") = dims;
  eliminated.attr("dim") = dims;
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* el = eliminated.begin();

  WaterfallTrial t;
  t.n.assign(AB, 0);
  t.y.assign(AB, 0);
  t.elim.assign(AB, 0);
  const int longest = A + B;
  t.path.reserve(longest);
  t.sub.n.reserve(longest);
  t.sub.y.reserve(longest);
  t.sub.elim.reserve(longest);
  t.scratch.est.reserve(longest);
  t.scratch.weight.reserve(longest);
  t.scratch.pos.reserve(longest);
  t.scratch.label.reserve(longest);
  int most_cohorts = 0;
  for (int c : d.subtrial_cohorts) most_cohorts = std::max(most_cohorts, c);
  // Most patients one position can hold: a subtrial's cohorts and one titration patient.
  const long long max_n = static_cast<long long>(most_cohorts) * std::max(d.cohort_size, 0) + 1;
  t.scratch.reset_memo(static_cast<int>(std::min(max_n, 200LL)));
  for (int i = 0; i < N; ++i) {
    poll_interrupt(i);
    waterfall_run_trial(d, t);
    for (int c = 0; c < AB; ++c) {
      const R_xlen_t cell = static_cast<R_xlen_t>(c) * N + i;
      np[cell] = t.n[c];
      nt[cell] = t.y[c];
      el[cell] = t.elim[c];
    }
    n_subtrials[i] = t.n_subtrials;
    n_enrolled[i] = t.n_enrolled;
    stop_code[i] = t.stop_code;
  }
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
                            Rcpp::Named("eliminated") = eliminated,
                            Rcpp::Named("n_subtrials") = n_subtrials,
                            Rcpp::Named("n_enrolled") = n_enrolled,
                            Rcpp::Named("stop_code") = stop_code);
}

// [[Rcpp::export]]
Rcpp::IntegerMatrix waterfall_choose_cpp(Rcpp::NumericVector tox_est_arr,
                                         Rcpp::IntegerVector n_pts_arr,
                                         Rcpp::LogicalVector elim_arr, double target) {
  {
    SEXP dim = Rf_getAttrib(n_pts_arr, R_DimSymbol);
    check_array_dims("n_pts_arr", TYPEOF(dim) == INTSXP ? INTEGER(dim) : nullptr, Rf_length(dim), 3,
                     "trial, drug A level, drug B level");
    const R_xlen_t size = n_pts_arr.size();
    check_length("tox_est_arr", tox_est_arr.size(), size, "as many as `n_pts_arr`");
    check_length("elim_arr", elim_arr.size(), size, "as many as `n_pts_arr`");
    check_ints("n_pts_arr", n_pts_arr.begin(), size, 0, INT_MAX);
    check_prob("target", target);
  }
  Rcpp::IntegerVector dims = grid_array_dims(n_pts_arr);
  const int T = dims(0);
  const int A = dims(1);
  const int B = dims(2);
  const int AB = A * B;
  Rcpp::IntegerMatrix out(T, A);
  const double* pe = tox_est_arr.begin();
  const int* np = n_pts_arr.begin();
  const int* pl = elim_arr.begin();
  int* o = out.begin();
  std::vector<double> est(AB);
  std::vector<int> n(AB), res(A);
  std::vector<unsigned char> elim(AB);

  for (int t = 0; t < T; ++t) {
    bool missing = false;
    for (int c = 0; c < AB; ++c) {
      const R_xlen_t cell = static_cast<R_xlen_t>(c) * T + t;
      est[c] = pe[cell];
      n[c] = np[cell];
      elim[c] = pl[cell] == TRUE ? 1 : 0;
      if (ISNAN(est[c])) missing = true;
    }
    if (missing) {
      for (int j = 0; j < A; ++j) o[static_cast<R_xlen_t>(j) * T + t] = NA_INTEGER;
      continue;
    }
    // From the highest level of drug A down: the level of drug B closest to the target, never
    // below the level chosen one row up (the contour does not rise with drug A).
    for (int j = A - 1; j >= 0; --j) {
      res[j] = 0;
      if (!elim[j]) {
        double best = 0.0;
        for (int b = 1; b <= B; ++b) {
          const int c = j + A * (b - 1);
          if (n[c] == 0 || elim[c]) continue;
          const double dist = std::fabs(est[c] + (j + 1 + b) * 0.00001 - target);
          if (res[j] == 0 || dist < best) {
            res[j] = b;
            best = dist;
          }
        }
      }
      if (j < A - 1 && res[j] != 0 && res[j + 1] != 0 && res[j + 1] >= res[j]) {
        res[j] = res[j + 1];
      }
    }
    for (int j = 0; j < A; ++j) {
      o[static_cast<R_xlen_t>(j) * T + t] = res[j] != 0 ? res[j] : NA_INTEGER;
    }
  }
  return out;
}
