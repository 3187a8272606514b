// Combination BOIN for two drugs: trial simulation over the dose-combination grid, the decision of
// a running trial, elimination over simulated trials and selection of the MTD combination.
//
// The grid has A levels of drug A (rows) and B levels of drug B (columns); combination (a, b),
// 0-based, is stored at a + A * b. Simulation results are arrays (trial, a, b), trial fastest.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "dosewright.h"

namespace dosewright {

enum CombBoinAction { kCombStay = 0, kCombEscalate = 1, kCombDeescalate = 2, kCombStop = 3 };

// Entry of a boundary table for n patients: element min(n, L) - 1, L the common table length.
inline int comb_table_entry(const std::vector<int>& table, int L, int n) {
  const int k = n < L ? n : L;
  return table[k < 1 ? 0 : k - 1];
}

// Desirability of moving to a candidate combination with n_c patients and y_c DLTs: the posterior
// probability under a Beta(0.5, 0.5) prior that its DLT rate lies in (lambda_e, lambda_d), plus
// 0.0005 per patient already treated there (a nudge towards combinations with data).
double comb_boin_score(int n_c, int y_c, double lambda_e, double lambda_d) {
  const double a = y_c + 0.5;
  const double b = n_c - y_c + 0.5;
  return beta_cdf(lambda_d, a, b) - beta_cdf(lambda_e, a, b) + 0.0005 * n_c;
}

// Scores already computed in this call, by (n_c, y_c): the beta tails recur from cohort to cohort
// and from trial to trial. Counts above n_cap are scored directly.
struct CombScoreMemo {
  int n_cap = -1;
  std::vector<double> value;  // NaN until computed; entry n * (n_cap + 1) + y

  void reset(int cap) {
    n_cap = cap;
    value.assign(static_cast<std::size_t>(cap + 1) * (cap + 1), NAN);
  }
  double score(int n_c, int y_c, double lambda_e, double lambda_d) {
    if (n_c > n_cap) return comb_boin_score(n_c, y_c, lambda_e, lambda_d);
    double& v = value[static_cast<std::size_t>(n_c) * (n_cap + 1) + y_c];
    if (std::isnan(v)) v = comb_boin_score(n_c, y_c, lambda_e, lambda_d);
    return v;
  }
};

// Decision at the current combination (a, b): 0 stay, 1 escalate, 2 de-escalate, 3 stop. The two
// scores are those of the neighbour in the drug-A direction (score1) and in the drug-B direction
// (score2); 0 where the neighbour is not admissible.
int comb_boin_decide(const int* n, const int* y, const unsigned char* elim, int A, int B, int a,
                     int b, int n_earlystop, double lambda_e, double lambda_d,
                     const std::vector<int>& b_e, const std::vector<int>& b_d, double& score1,
                     double& score2, CombScoreMemo* memo = nullptr) {
  auto score = [&](int cell) {
    return memo ? memo->score(n[cell], y[cell], lambda_e, lambda_d)
                : comb_boin_score(n[cell], y[cell], lambda_e, lambda_d);
  };
  const int L = static_cast<int>(b_e.size());
  const int c = a + A * b;
  const int nc = n[c];
  const int yc = y[c];
  const int be = comb_table_entry(b_e, L, nc);
  const int bd = comb_table_entry(b_d, L, nc);
  score1 = 0.0;
  score2 = 0.0;
  const bool early = nc >= n_earlystop;

  if (yc <= be) {
    // Escalation: one level up in either drug, inside the grid and not eliminated.
    if (a + 1 < A && !elim[c + 1]) {
      score1 = score(c + 1);
    }
    if (b + 1 < B && !elim[c + A]) {
      score2 = score(c + A);
    }
    if (early && score1 == 0.0 && score2 == 0.0) return kCombStop;
    return kCombEscalate;
  }
  if (yc < bd) return early ? kCombStop : kCombStay;

  // De-escalation: one level down in either drug (never eliminated below an open combination).
  if (a > 0) score1 = score(c - 1);
  if (b > 0) score2 = score(c - A);
  if (early && a == 0 && b == 0) return kCombStop;
  return kCombDeescalate;
}

// Mark combination (a, b) and every combination above it in both drugs as eliminated.
inline void comb_eliminate_block(unsigned char* elim, int A, int B, int a, int b) {
  for (int bb = b; bb < B; ++bb) {
    for (int aa = a; aa < A; ++aa) elim[aa + A * bb] = 1;
  }
}

// MTD combination from estimated DLT rates. Returns the reason code (0 selected, 1 lowest
// combination eliminated, 2 no tried combination below est_upper with bound_mtd, 3 every tried
// combination eliminated) and the 1-based levels in mtd_a, mtd_b (0 when none).
int comb_choose_mtd(const double* est, const int* n, const unsigned char* elim, int A, int B,
                    double target, bool bound_mtd, double est_upper, int& mtd_a, int& mtd_b,
                    std::vector<double>* scratch = nullptr) {
  mtd_a = 0;
  mtd_b = 0;
  if (elim[0]) return 1;
  const int AB = A * B;
  std::vector<double> local;
  std::vector<double>& adj = scratch ? *scratch : local;
  adj.resize(AB);
  // Adjusted estimates: eliminated combinations count as 1.1; the small term rising with the
  // total level breaks ties towards lower combinations above the target, higher ones below it.
  for (int b = 0; b < B; ++b) {
    for (int a = 0; a < A; ++a) {
      const int c = a + A * b;
      double v = elim[c] ? 1.1 : est[c];
      if (n[c] == 0) v = 0.0 * v;
      adj[c] = v + (a + b + 2) * 0.00001;
    }
  }
  if (bound_mtd) {
    bool any_below = false;
    for (int c = 0; c < AB; ++c) {
      if (n[c] != 0 && adj[c] < est_upper) any_below = true;
    }
    if (!any_below) return 2;
    for (int c = 0; c < AB; ++c) {
      if (adj[c] >= est_upper) adj[c] = 10.0;
    }
  }
  bool any_tried = false;
  for (int c = 0; c < AB; ++c) {
    if (n[c] == 0) {
      adj[c] = 10.0;
    } else {
      any_tried = true;
    }
  }
  // The MTD is a tried combination that is not eliminated. The value 1.1 keeps an eliminated
  // combination behind every open tried one only for targets below 0.55, and not at all when no
  // tried combination is open (a trial that started above the lowest combination and ran out of
  // cohorts after eliminating everything it tried): eliminated combinations are skipped, and
  // without an open tried combination there is no MTD. A trial without any patient reports the
  // lowest combination.
  int pick = -1;
  double best = 0.0;
  for (int c = 0; c < AB; ++c) {
    if (any_tried && (n[c] == 0 || elim[c])) continue;
    const double dist = std::fabs(adj[c] - target);
    if (pick < 0 || dist < best) {
      pick = c;
      best = dist;
    }
  }
  if (pick < 0) return 3;
  mtd_a = pick % A + 1;
  mtd_b = pick / A + 1;
  return 0;
}

namespace {

// One call's design, copied once from the arguments.
struct CombBoinDesign {
  int A, B;
  std::vector<double> true_tox;
  std::vector<int> cohort_sizes;
  int start_a, start_b;  // 0-based
  int n_earlystop;
  bool titration;
  bool extrasafe;
  double target;
  double cutoff_eli;
  double offset;
  double lambda_e;
  double lambda_d;
  std::vector<int> b_e, b_d, b_elim;
};

// Per-trial state, cleared and reused from trial to trial.
struct CombBoinTrial {
  std::vector<int> n, y;
  std::vector<unsigned char> elim;
  int cohorts_used;
  int stop_code;
  CombScoreMemo memo;
};

enum CombBoinStop {
  kCombStopLowestEliminated = 0,
  kCombStopExtraSafety = 1,
  kCombStopEarly = 2,
  kCombStopCohortsDone = 3
};

// Treat m patients at combination c: one uniform per patient, in order.
inline void comb_treat(const CombBoinDesign& d, CombBoinTrial& t, int c, int m) {
  int tox = 0;
  for (int k = 0; k < m; ++k) tox += draw_bernoulli(d.true_tox[c]);
  t.n[c] += m;
  t.y[c] += tox;
}

void comb_boin_run_trial(const CombBoinDesign& d, CombBoinTrial& t) {
  const int A = d.A;
  const int B = d.B;
  const int L = static_cast<int>(d.b_e.size());
  std::fill(t.n.begin(), t.n.end(), 0);
  std::fill(t.y.begin(), t.y.end(), 0);
  std::fill(t.elim.begin(), t.elim.end(), 0);
  t.stop_code = kCombStopCohortsDone;
  t.cohorts_used = 0;
  int a = d.start_a;
  int b = d.start_b;

  if (d.titration) {
    // One patient per combination, one level up at a time until the first DLT or the top.
    comb_treat(d, t, a + A * b, 1);
    bool dlt = t.y[a + A * b] > 0;
    while (!dlt && !(a == A - 1 && b == B - 1)) {
      if (a == A - 1) {
        ++b;
      } else if (b == B - 1) {
        ++a;
      } else if (unif_rand() < 0.5) {  // both drugs can rise: a fair coin picks one
        ++a;
      } else {
        ++b;
      }
      comb_treat(d, t, a + A * b, 1);
      dlt = t.y[a + A * b] > 0;
    }
  }
  bool completion_pending = d.titration;

  const int K = static_cast<int>(d.cohort_sizes.size());
  for (int i = 0; i < K; ++i) {
    t.cohorts_used = i + 1;
    const int c = a + A * b;
    const int s = d.cohort_sizes[i];

    // After titration, the last titration patient is the first member of the first cohort that
    // outnumbers the patients at its combination. A cohort of one is always treated in full.
    if (completion_pending && s > t.n[c] && s > 1) {
      comb_treat(d, t, c, s - 1);
      completion_pending = false;
    } else {
      comb_treat(d, t, c, s);
    }

    const int nc = t.n[c];
    const int yc = t.y[c];
    const int e = comb_table_entry(d.b_elim, L, nc);

    // Elimination of the combination and the whole block above it.
    if (e > 0 && yc >= e) {
      comb_eliminate_block(t.elim.data(), A, B, a, b);
      if (c == 0) {
        t.stop_code = kCombStopLowestEliminated;
        return;
      }
    } else if (e > 0 && d.extrasafe && c == 0 && nc > 2 &&
               post_prob_above(d.target, yc, nc) > d.cutoff_eli - d.offset) {
      // Extra safety at the lowest combination.
      t.stop_code = kCombStopExtraSafety;
      return;
    }

    double s1 = 0.0, s2 = 0.0;
    const int action = comb_boin_decide(t.n.data(), t.y.data(), t.elim.data(), A, B, a, b,
                                        d.n_earlystop, d.lambda_e, d.lambda_d, d.b_e, d.b_d, s1,
                                        s2, &t.memo);
    if (action == kCombStop) {
      t.stop_code = kCombStopEarly;
      return;
    }
    if (action == kCombStay) continue;

    // Move towards the better-scored neighbour; a tie is broken by one uniform (u < 0.5 picks
    // drug A). A single candidate still consumes its uniform; no candidate draws nothing.
    int k;            // number of candidates
    bool first_is_a;  // candidate list starts with drug A
    if (s2 > s1) {
      k = 1;
      first_is_a = false;
    } else if (s1 == 0.0) {
      continue;
    } else if (s1 == s2) {
      k = 2;
      first_is_a = true;
    } else {
      k = 1;
      first_is_a = true;
    }
    const double u = unif_rand();
    int pick = static_cast<int>(std::floor(k * u + 1.0)) - 1;
    if (pick > k - 1) pick = k - 1;
    const bool move_a = first_is_a && pick == 0;
    const int step = action == kCombEscalate ? 1 : -1;
    if (move_a) {
      a += step;
    } else {
      b += step;
    }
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
Rcpp::List comb_boin_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox, int n_dose_a,
                                  int n_dose_b, Rcpp::IntegerVector cohort_sizes, int start_a,
                                  int start_b, int n_earlystop, bool titration, bool extrasafe,
                                  double target, double cutoff_eli, double offset,
                                  double lambda_e, double lambda_d, Rcpp::IntegerVector b_e,
                                  Rcpp::IntegerVector b_d, Rcpp::IntegerVector b_elim) {
  {
    check_int("n_sims", n_sims, 0, INT_MAX);
    const int AB = check_grid("n_dose_a", n_dose_a, "n_dose_b", n_dose_b);
    check_min_length("true_tox", true_tox.size(), AB, "one per combination");
    check_probs("true_tox", true_tox.begin(), AB);
    check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
    check_int("start_a", start_a, 1, n_dose_a);
    check_int("start_b", start_b, 1, n_dose_b);
    check_int("n_earlystop", n_earlystop, 0, INT_MAX);
    check_prob("target", target);
    check_prob("cutoff_eli", cutoff_eli);
    check_finite("offset", offset);
    check_finite("lambda_e", lambda_e);
    check_finite("lambda_d", lambda_d);
    check_boundary_tables(b_e.begin(), b_e.size(), b_d.begin(), b_d.size(), b_elim.begin(),
                          b_elim.size());
    check_result_size("n_sims", (3.0 * AB + 2.0) * n_sims, (12.0 * AB + 8.0) * n_sims);
  }
  CombBoinDesign d;
  d.A = n_dose_a;
  d.B = n_dose_b;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_a = start_a - 1;
  d.start_b = start_b - 1;
  d.n_earlystop = n_earlystop;
  d.titration = titration;
  d.extrasafe = extrasafe;
  d.target = target;
  d.cutoff_eli = cutoff_eli;
  d.offset = offset;
  d.lambda_e = lambda_e;
  d.lambda_d = lambda_d;
  d.b_e.assign(b_e.begin(), b_e.end());
  d.b_d.assign(b_d.begin(), b_d.end());
  d.b_elim.assign(b_elim.begin(), b_elim.end());

  const int AB = d.A * d.B;
  const int N = n_sims > 0 ? n_sims : 0;
  const R_xlen_t size = static_cast<R_xlen_t>(N) * AB;
  Rcpp::IntegerVector n_pts(size), n_tox(size);
  Rcpp::LogicalVector eliminated(size);
  Rcpp::IntegerVector cohorts_used(N), stop_code(N);
  Rcpp::IntegerVector dims = Rcpp::IntegerVector::create(N, d.A, d.B);
  n_pts.attr("dim") = dims;
  n_tox.attr("dim") = dims;
  eliminated.attr("dim") = dims;
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* el = eliminated.begin();

  CombBoinTrial t;
  t.n.assign(AB, 0);
  t.y.assign(AB, 0);
  t.elim.assign(AB, 0);
  long long max_n = 1;  // most patients one combination can hold: titration adds one
  for (int s : d.cohort_sizes) max_n += s;
  t.memo.reset(static_cast<int>(std::min(max_n, 200LL)));
  for (int i = 0; i < N; ++i) {
    poll_interrupt(i);
    comb_boin_run_trial(d, t);
    for (int c = 0; c < AB; ++c) {
      const R_xlen_t cell = static_cast<R_xlen_t>(c) * N + i;
      np[cell] = t.n[c];
      nt[cell] = t.y[c];
      el[cell] = t.elim[c];
    }
    cohorts_used[i] = t.cohorts_used;
    stop_code[i] = t.stop_code;
  }
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
                            Rcpp::Named("eliminated") = eliminated,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code);
}

// [[Rcpp::export]]
Rcpp::List comb_boin_next_cpp(Rcpp::IntegerMatrix n_mat, Rcpp::IntegerMatrix y_mat, int cur_a,
                              int cur_b, int n_earlystop, bool extrasafe, double target,
                              double cutoff_eli, double offset, double lambda_e, double lambda_d,
                              Rcpp::IntegerVector b_e, Rcpp::IntegerVector b_d,
                              Rcpp::IntegerVector b_elim) {
  {
    check_grid("n_mat rows", n_mat.nrow(), "n_mat columns", n_mat.ncol());
    check_matrix_shape("y_mat", y_mat.nrow(), y_mat.ncol(), "n_mat", n_mat.nrow(), n_mat.ncol());
    check_counts_within("y_mat", y_mat.begin(), "n_mat", n_mat.begin(), n_mat.size());
    check_int("cur_a", cur_a, 1, n_mat.nrow());
    check_int("cur_b", cur_b, 1, n_mat.ncol());
    check_int("n_earlystop", n_earlystop, 0, INT_MAX);
    check_prob("target", target);
    check_prob("cutoff_eli", cutoff_eli);
    check_finite("offset", offset);
    check_finite("lambda_e", lambda_e);
    check_finite("lambda_d", lambda_d);
    check_boundary_tables(b_e.begin(), b_e.size(), b_d.begin(), b_d.size(), b_elim.begin(),
                          b_elim.size());
  }
  const int A = n_mat.nrow();
  const int B = n_mat.ncol();
  const int AB = A * B;
  std::vector<int> n(n_mat.begin(), n_mat.end());
  std::vector<int> y(y_mat.begin(), y_mat.end());
  std::vector<int> te(b_e.begin(), b_e.end());
  std::vector<int> td(b_d.begin(), b_d.end());
  std::vector<int> tl(b_elim.begin(), b_elim.end());
  const int L = static_cast<int>(te.size());
  std::vector<unsigned char> elim(AB, 0);

  // Every combination whose DLT count reaches its elimination boundary takes its upper block.
  for (int b = 0; b < B; ++b) {
    for (int a = 0; a < A; ++a) {
      const int c = a + A * b;
      if (n[c] < 1) continue;
      const int e = comb_table_entry(tl, L, n[c]);
      if (e >= 1 && y[c] >= e) comb_eliminate_block(elim.data(), A, B, a, b);
    }
  }

  int stop = -1;
  int action = kCombStay;
  double s1 = 0.0, s2 = 0.0;
  const int a = cur_a - 1;
  const int b = cur_b - 1;
  if (elim[0]) {
    stop = 0;
  } else if (a == 0 && b == 0 && extrasafe && comb_table_entry(tl, L, n[0]) >= 1 && n[0] > 2 &&
             post_prob_above(target, y[0], n[0]) > cutoff_eli - offset) {
    stop = 1;
  } else {
    action = comb_boin_decide(n.data(), y.data(), elim.data(), A, B, a, b, n_earlystop,
                              lambda_e, lambda_d, te, td, s1, s2);
    stop = action == kCombStop ? 2 : -1;
  }

  Rcpp::LogicalMatrix eliminated(A, B);
  for (int c = 0; c < AB; ++c) eliminated[c] = elim[c];
  return Rcpp::List::create(
      Rcpp::Named("stop_code") = stop, Rcpp::Named("action") = action,
      Rcpp::Named("score") = Rcpp::NumericVector::create(s1, s2),
      Rcpp::Named("eliminated") = eliminated);
}

// [[Rcpp::export]]
Rcpp::LogicalVector comb_boin_eliminate_cpp(Rcpp::IntegerVector n_pts_arr,
                                            Rcpp::IntegerVector n_tox_arr, double target,
                                            double cutoff_eli, bool extrasafe, double offset) {
  {
    SEXP dim = Rf_getAttrib(n_pts_arr, R_DimSymbol);
    check_array_dims("n_pts_arr", TYPEOF(dim) == INTSXP ? INTEGER(dim) : nullptr, Rf_length(dim), 3,
                     "trial, drug A level, drug B level");
    check_length("n_tox_arr", n_tox_arr.size(), n_pts_arr.size(), "as many as `n_pts_arr`");
    check_counts_within("n_tox_arr", n_tox_arr.begin(), "n_pts_arr", n_pts_arr.begin(),
                        n_pts_arr.size());
    check_prob("target", target);
    check_prob("cutoff_eli", cutoff_eli);
    check_finite("offset", offset);
  }
  Rcpp::IntegerVector dims = grid_array_dims(n_pts_arr);
  const int T = dims(0);
  const int A = dims(1);
  const int B = dims(2);
  const int AB = A * B;
  Rcpp::LogicalVector out(static_cast<R_xlen_t>(T) * AB);
  out.attr("dim") = Rcpp::IntegerVector::create(T, A, B);
  const int* np = n_pts_arr.begin();
  const int* ny = n_tox_arr.begin();
  int* o = out.begin();
  std::vector<int> n(AB), y(AB);
  std::vector<unsigned char> elim(AB);

  for (int t = 0; t < T; ++t) {
    for (int c = 0; c < AB; ++c) {
      const R_xlen_t cell = static_cast<R_xlen_t>(c) * T + t;
      n[c] = np[cell];
      y[c] = ny[cell];
    }
    std::fill(elim.begin(), elim.end(), 0);

    // Extra safety at the lowest combination closes the whole grid.
    if (extrasafe && n[0] >= 3 && post_prob_above(target, y[0], n[0]) > cutoff_eli - offset) {
      std::fill(elim.begin(), elim.end(), 1);
    }
    // Per level of drug A, the first overly toxic combination closes its column upwards and its
    // row to the right.
    for (int a = 0; a < A; ++a) {
      for (int b = 0; b < B; ++b) {
        const int c = a + A * b;
        if (n[c] >= 3 && post_prob_above(target, y[c], n[c]) > cutoff_eli) {
          for (int aa = a; aa < A; ++aa) elim[aa + A * b] = 1;
          for (int bb = b; bb < B; ++bb) elim[a + A * bb] = 1;
          break;
        }
      }
    }
    for (int c = 0; c < AB; ++c) o[static_cast<R_xlen_t>(c) * T + t] = elim[c];
  }
  return out;
}

// [[Rcpp::export]]
Rcpp::List comb_boin_choose_cpp(Rcpp::NumericVector tox_est_arr, Rcpp::IntegerVector n_pts_arr,
                                Rcpp::LogicalVector elim_arr, double target, bool bound_mtd,
                                double est_upper) {
  {
    SEXP dim = Rf_getAttrib(n_pts_arr, R_DimSymbol);
    check_array_dims("n_pts_arr", TYPEOF(dim) == INTSXP ? INTEGER(dim) : nullptr, Rf_length(dim), 3,
                     "trial, drug A level, drug B level");
    const R_xlen_t size = n_pts_arr.size();
    check_length("tox_est_arr", tox_est_arr.size(), size, "as many as `n_pts_arr`");
    check_length("elim_arr", elim_arr.size(), size, "as many as `n_pts_arr`");
    check_ints("n_pts_arr", n_pts_arr.begin(), size, 0, INT_MAX);
    const int* pn = n_pts_arr.begin();
    const double* pe = tox_est_arr.begin();
    for (R_xlen_t i = 0; i < size; ++i) {
      if (pn[i] > 0 && !std::isfinite(pe[i])) {
        check_fail("`tox_est_arr` must be finite wherever `n_pts_arr` counts patients; element "
                   "%lld is %g.", static_cast<long long>(i + 1), pe[i]);
      }
    }
    check_prob("target", target);
    check_real("est_upper", est_upper, -R_PosInf, R_PosInf);
  }
  Rcpp::IntegerVector dims = grid_array_dims(n_pts_arr);
  const int T = dims(0);
  const int A = dims(1);
  const int B = dims(2);
  const int AB = A * B;
  Rcpp::IntegerVector mtd_a(T), mtd_b(T), reason(T);
  const double* pe = tox_est_arr.begin();
  const int* np = n_pts_arr.begin();
  const int* pl = elim_arr.begin();
  std::vector<double> est(AB), adj(AB);
  std::vector<int> n(AB);
  std::vector<unsigned char> elim(AB);

  for (int t = 0; t < T; ++t) {
    for (int c = 0; c < AB; ++c) {
      const R_xlen_t cell = static_cast<R_xlen_t>(c) * T + t;
      est[c] = pe[cell];
      n[c] = np[cell];
      elim[c] = pl[cell] == TRUE ? 1 : 0;
    }
    int ma = 0, mb = 0;
    reason[t] = comb_choose_mtd(est.data(), n.data(), elim.data(), A, B, target, bound_mtd,
                                est_upper, ma, mb, &adj);
    mtd_a[t] = ma > 0 ? ma : NA_INTEGER;
    mtd_b[t] = mb > 0 ? mb : NA_INTEGER;
  }
  return Rcpp::List::create(Rcpp::Named("mtd_a") = mtd_a, Rcpp::Named("mtd_b") = mtd_b,
                            Rcpp::Named("reason") = reason);
}
