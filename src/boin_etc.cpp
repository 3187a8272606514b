// BOIN-ETC: BOIN-ET's table-driven decisions (toxicity and efficacy per patient) run along
// subtrial paths of a two-drug grid, and the selection of the optimal biological dose
// combination (OBDC) from the bivariate isotonic toxicity fit and the utility of each combination.
//
// The grid has A levels of drug A (rows) and B levels of drug B (columns); combination (a, b),
// 0-based, is stored at a + A * b. Simulation results are arrays (trial, a, b), trial fastest.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "dosewright.h"

namespace dosewright {
namespace {

// One call's design. The BOIN-ET record carries the outcome probabilities of every combination
// (flat, column-major), the cohorts of the whole trial, n_stop and the lookup tables; its start
// dose, futility table and elimination switch are not used here.
struct EtcDesign {
  int n_dose_a;
  int n_dose_b;
  EtDesign et;
  int partition;          // 2: nested L-shaped subtrials; other: row subtrials after the first
  int same_column;        // row subtrials: nonzero starts in the previous result's column
  int neighbour_variant;  // 1: fixed window of candidates; other: tried open positions only
};

enum EtcStop {
  kEtcStopFirstFailed = 0,  // the first subtrial's lowest combination was excluded
  kEtcStopAllRun = 1,       // every subtrial of the partition was run
  kEtcStopBudget = 2        // the trial's cohorts were used up
};

// Per-trial state over the grid and the current subtrial's path, reset and reused.
struct EtcTrial {
  std::vector<int> n, n_tox, n_resp, n_tox_resp;
  std::vector<unsigned char> excluded;
  std::vector<int> path;                  // flat cells of the current subtrial
  std::vector<unsigned char> local_excl;  // by path position
  int counter;                            // next cohort to treat
  int n_subtrials;
  int stop_code;
};

// Nested L-shaped path j: up drug A in column j from row 0 to row A - 1 - j, then along drug B in
// that row from column j + 1 to B - 1. Path 0 is the first subtrial's path.
void etc_l_path(int A, int B, int j, std::vector<int>& path) {
  path.clear();
  const int top = A - 1 - j;
  for (int a = 0; a <= top; ++a) path.push_back(a + A * j);
  for (int b = j + 1; b < B; ++b) path.push_back(top + A * b);
}

// Row subtrial along drug B at row o, from column 1 to B - 1 (position p is column p + 1).
void etc_row_path(int A, int B, int o, std::vector<int>& path) {
  path.clear();
  for (int b = 1; b < B; ++b) path.push_back(o + A * b);
}

// Neighbour comparison at position m of the current path: an untried next position is tried
// first; otherwise the open, tried position among m - 1, m, m + 1 with the highest observed
// response rate, equal rates broken by one uniform; no candidate keeps the position.
int etc_neighbour(const EtcDesign& d, const EtcTrial& tr, int m) {
  const int L = static_cast<int>(tr.path.size());
  if (m + 1 < L && tr.n[tr.path[m + 1]] == 0 &&
      (d.neighbour_variant == 1 || !tr.local_excl[m + 1])) {
    return m + 1;
  }
  const int lo = m > 0 ? m - 1 : 0;
  const int hi = m + 1 < L ? m + 1 : L - 1;
  double rate[3];
  int pos[3];
  int k = 0;
  double best = 0.0;
  for (int p = lo; p <= hi; ++p) {
    const int c = tr.path[p];
    if (tr.local_excl[p] || tr.n[c] == 0) continue;
    rate[k] = static_cast<double>(tr.n_resp[c]) / tr.n[c];
    pos[k] = p;
    if (k == 0 || rate[k] > best) best = rate[k];
    ++k;
  }
  if (k == 0) return m;
  int ties[3];
  int m_ties = 0;
  for (int i = 0; i < k; ++i) {
    if (rate[i] == best) ties[m_ties++] = pos[i];
  }
  if (m_ties == 1) return ties[0];
  // Equal response rates: one uniform picks one of them.
  const double u = unif_rand();
  return ties[index_from_uniform(u, m_ties)];
}

// One subtrial along tr.path from position m. Returns the flat cell of its result, or -1 when its
// first position was excluded; `exhausted` tells whether the trial's cohorts ran out.
int etc_run_subtrial(const EtcDesign& d, EtcTrial& tr, int m, bool& exhausted) {
  const EtDesign& e = d.et;
  const int L = static_cast<int>(tr.path.size());
  const int K = static_cast<int>(e.cohort_sizes.size());
  const std::size_t t = static_cast<std::size_t>(e.table_n_max) + 1;
  std::fill(tr.local_excl.begin(), tr.local_excl.begin() + L, 0);
  exhausted = false;
  for (;;) {
    const int c = tr.path[m];
    // Treat the next cohort of the trial: two uniforms per patient, toxicity then efficacy.
    const int s = e.cohort_sizes[tr.counter];
    for (int k = 0; k < s; ++k) {
      const ToxEff o = et_draw_outcomes(e, c);
      ++tr.n[c];
      tr.n_tox[c] += o.tox;
      tr.n_resp[c] += o.eff;
      tr.n_tox_resp[c] += o.tox && o.eff;
    }
    ++tr.counter;

    // Too toxic: this position and the rest of the path are excluded.
    if (e.tox_ok_table[tr.n[c] * t + tr.n_tox[c]] == 0) {
      for (int j = m; j < L; ++j) {
        tr.local_excl[j] = 1;
        tr.excluded[tr.path[j]] = 1;
      }
      if (m == 0) {
        exhausted = tr.counter >= K;
        return -1;
      }
    }

    const int code = e.decision_table[((tr.n[c] - 1) * t + tr.n_tox[c]) * t + tr.n_resp[c]];
    if (code == kEtEscalate) {
      if (m + 1 < L && !tr.local_excl[m + 1]) ++m;
    } else if (code == kEtDeescalate) {
      if (m >= 1) --m;
    } else if (code == kEtNeighbour) {
      m = etc_neighbour(d, tr, m);
    }
    // Any other code stays.

    const int next = tr.path[m];
    if (tr.counter >= K) {
      exhausted = true;
      return next;
    }
    if (tr.n[next] >= e.n_stop) return next;
  }
}

void etc_run_trial(const EtcDesign& d, EtcTrial& tr) {
  const int A = d.n_dose_a;
  const int B = d.n_dose_b;
  std::fill(tr.n.begin(), tr.n.end(), 0);
  std::fill(tr.n_tox.begin(), tr.n_tox.end(), 0);
  std::fill(tr.n_resp.begin(), tr.n_resp.end(), 0);
  std::fill(tr.n_tox_resp.begin(), tr.n_tox_resp.end(), 0);
  std::fill(tr.excluded.begin(), tr.excluded.end(), 0);
  tr.counter = 0;
  tr.n_subtrials = 1;

  // First subtrial: up drug A at the lowest level of drug B, then along drug B at the top of A.
  etc_l_path(A, B, 0, tr.path);
  bool exhausted = false;
  int r = etc_run_subtrial(d, tr, 0, exhausted);
  if (r < 0) {
    tr.stop_code = kEtcStopFirstFailed;
    return;
  }
  if (exhausted) {
    tr.stop_code = kEtcStopBudget;
    return;
  }

  if (d.partition == 2) {
    // Nested L-shaped subtrials, each from its lowest combination.
    const int last = std::min(A, B);
    for (int j = 1; j < last; ++j) {
      etc_l_path(A, B, j, tr.path);
      etc_run_subtrial(d, tr, 0, exhausted);
      ++tr.n_subtrials;
      if (exhausted) {
        tr.stop_code = kEtcStopBudget;
        return;
      }
    }
    tr.stop_code = kEtcStopAllRun;
    return;
  }

  // Row subtrials along drug B, from the row below the first result downwards.
  const int row = r % A;
  const int col = r / A;
  int o;
  if (col >= 1) {
    o = A - 2;
    if (o < 0) {
      tr.stop_code = kEtcStopAllRun;
      return;
    }
  } else {
    o = std::max(row - 1, 0);
  }
  for (;;) {
    int start = 0;
    if (d.partition == 0 && r >= 0) {
      const int u = r / A;  // column of the previous result
      if (u > 0) start = d.same_column != 0 ? u - 1 : std::max(u - 1, 1) - 1;
    }
    etc_row_path(A, B, o, tr.path);
    r = etc_run_subtrial(d, tr, start, exhausted);
    ++tr.n_subtrials;
    if (exhausted) {
      tr.stop_code = kEtcStopBudget;
      return;
    }
    if (o == 0) {
      tr.stop_code = kEtcStopAllRun;
      return;
    }
    --o;
  }
}

// OBDC of one trial from its counts, exclusions and isotonic toxicity fit (arrays of A * B cells).
// Returns the flat cell or -1 with the reason (0 selected, 1 stopped early, 2 none admissible);
// fills mtd_col (A entries, -1 for none), the tie flags and the utility of every treated cell.
int etc_select_one(const int* n, const int* x_t, const int* x_rnt, const int* x_tr,
                   const unsigned char* excluded, const double* tox_est, bool stopped, int A, int B,
                   double target, double u00, double u11, double prior_a, double prior_b,
                   int& reason, int* mtd_col, unsigned char* tied, double* utility) {
  const int AB = A * B;
  std::fill(tied, tied + AB, 0);
  std::fill(mtd_col, mtd_col + A, -1);
  if (stopped) {
    reason = 1;
    return -1;
  }
  // MTD column of each level of drug A: the highest level of drug B whose fitted toxicity is
  // nearest the target (within 1e-8), untried combinations included.
  if (B >= 1) {
    for (int a = 0; a < A; ++a) {
      double m = std::fabs(tox_est[a] - target);
      for (int b = 1; b < B; ++b) m = std::min(m, std::fabs(tox_est[a + A * b] - target));
      for (int b = 0; b < B; ++b) {
        if (std::fabs(tox_est[a + A * b] - target) <= m + 1e-8) mtd_col[a] = b;
      }
    }
  }
  if (AB == 0) {
    reason = 2;
    return -1;
  }
  // Posterior mean utility (0 to 100) of every treated combination; the admissible ones are
  // open and at or below their row's MTD column.
  bool any = false;
  double H = 0.0;
  for (int i = 0; i < AB; ++i) {
    if (n[i] == 0) continue;
    const double S = ((n[i] - x_t[i] - x_rnt[i]) * u00 + 100.0 * x_rnt[i] + x_tr[i] * u11) / 100.0;
    utility[i] = (S + prior_a) * 100.0 / (n[i] + prior_a + prior_b);
    const int a = i % A;
    const int b = i / A;
    if (!excluded[i] && b <= mtd_col[a]) {
      if (!any || utility[i] > H) H = utility[i];
      any = true;
    }
  }
  if (!any) {
    reason = 2;
    return -1;
  }
  // Utilities within 1e-6 of the best tie; the lowest level sum wins, then the lower drug B.
  int choice = -1;
  for (int i = 0; i < AB; ++i) {
    if (n[i] == 0 || excluded[i]) continue;
    const int a = i % A;
    const int b = i / A;
    if (b > mtd_col[a] || utility[i] < H - 1e-6) continue;
    tied[i] = 1;
    if (choice < 0 || a + b < choice % A + choice / A) choice = i;
  }
  reason = 0;
  return choice;
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List boin_etc_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox,
                                 Rcpp::NumericVector true_eff, Rcpp::NumericVector true_eff_no_tox,
                                 Rcpp::NumericVector true_eff_tox, int outcome_model, double rho,
                                 int n_dose_a, int n_dose_b, Rcpp::IntegerVector cohort_sizes,
                                 int etc_partition, int etc_same_column, int etc_neighbour_variant,
                                 int n_stop, int table_n_max, Rcpp::IntegerVector decision_table,
                                 Rcpp::IntegerVector tox_ok_table) {
  // Preconditions, all checked before anything is drawn.
  check_int("n_sims", n_sims, 0, INT_MAX);
  check_int("n_dose_a", n_dose_a, 1, 1000);
  check_int("n_dose_b", n_dose_b, 2, 1000);
  const long long AB = static_cast<long long>(n_dose_a) * n_dose_b;
  const char* per_combination = "one per combination";
  check_length("true_tox", true_tox.size(), AB, per_combination);
  check_probs("true_tox", true_tox.begin(), AB);
  check_int("outcome_model", outcome_model, INT_MIN + 1, INT_MAX);
  if (outcome_model == 1) {
    check_length("true_eff_no_tox", true_eff_no_tox.size(), AB, per_combination);
    check_probs("true_eff_no_tox", true_eff_no_tox.begin(), AB);
    check_length("true_eff_tox", true_eff_tox.size(), AB, per_combination);
    check_probs("true_eff_tox", true_eff_tox.begin(), AB);
  } else {
    check_length("true_eff", true_eff.size(), AB, per_combination);
    check_probs("true_eff", true_eff.begin(), AB);
    check_real("rho", rho, -1.0, 1.0);
  }
  // The first subtrial treats a cohort at once.
  check_min_length("cohort_sizes", cohort_sizes.size(), 1, "one per cohort");
  const long long total =
      check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
  const int largest = *std::max_element(cohort_sizes.begin(), cohort_sizes.end());
  check_int("etc_partition", etc_partition, INT_MIN + 1, INT_MAX);
  check_int("etc_same_column", etc_same_column, INT_MIN + 1, INT_MAX);
  check_int("etc_neighbour_variant", etc_neighbour_variant, INT_MIN + 1, INT_MAX);
  check_int("n_stop", n_stop, 1, INT_MAX);
  // The decision table has (table_n_max + 1)^3 entries.
  check_int("table_n_max", table_n_max, 0, 1000);
  // A combination takes a cohort only while it holds fewer than n_stop patients, or as a
  // subtrial's first combination; paths are disjoint, so that one is untried, except with a single
  // level of drug A, where the row subtrial runs over the first path's row once more. Never more
  // than the trial's patients.
  const long long revisit = (n_dose_a == 1 && etc_partition != 2) ? largest : 0;
  const long long reach = std::min(total, static_cast<long long>(n_stop) - 1 + largest + revisit);
  if (reach > table_n_max) {
    check_fail("`table_n_max` must cover every count a combination can reach (%lld patients "
               "with these `cohort_sizes` and `n_stop`), not %d.",
               reach, table_n_max);
  }
  const long long t = static_cast<long long>(table_n_max) + 1;
  check_length("decision_table", decision_table.size(), t * t * t,
               "(table_n_max + 1)^3 decision codes");
  check_length("tox_ok_table", tox_ok_table.size(), t * t,
               "(table_n_max + 1)^2 acceptability flags");
  check_ints("decision_table", decision_table.begin(), decision_table.size(), INT_MIN + 1,
             INT_MAX);
  check_ints("tox_ok_table", tox_ok_table.begin(), tox_ok_table.size(), 0, 1);
  check_result_size("n_sims", (5.0 * AB + 3.0) * n_sims, (20.0 * AB + 12.0) * n_sims);

  EtcDesign d;
  d.n_dose_a = n_dose_a;
  d.n_dose_b = n_dose_b;
  d.et.true_tox.assign(true_tox.begin(), true_tox.end());
  if (outcome_model == 1) {
    d.et.true_eff_no_tox.assign(true_eff_no_tox.begin(), true_eff_no_tox.end());
    d.et.true_eff_tox.assign(true_eff_tox.begin(), true_eff_tox.end());
  } else {
    d.et.true_eff.assign(true_eff.begin(), true_eff.end());
  }
  d.et.outcome_model = outcome_model;
  d.et.rho = outcome_model == 1 ? 0.0 : rho;
  d.et.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.et.start_dose = 1;
  d.et.n_stop = n_stop;
  d.et.table_n_max = table_n_max;
  d.et.decision_table.assign(decision_table.begin(), decision_table.end());
  d.et.tox_ok_table.assign(tox_ok_table.begin(), tox_ok_table.end());
  d.et.relaxed_elimination = 0;
  d.partition = etc_partition;
  d.same_column = etc_same_column;
  d.neighbour_variant = etc_neighbour_variant;

  const int A = n_dose_a;
  const int B = n_dose_b;
  const int N = n_sims;
  const R_xlen_t size = static_cast<R_xlen_t>(N) * AB;
  Rcpp::IntegerVector n_pts(size), n_tox(size), n_resp(size), n_tox_resp(size), excluded(size);
  Rcpp::IntegerVector cohorts_used(N), n_subtrials(N), stop_code(N);
  Rcpp::IntegerVector dims = Rcpp::IntegerVector::create(N, A, B);
  n_pts.attr("dim") = dims;
  n_tox.attr("dim") = dims;
  n_resp.attr("dim") = dims;
  n_tox_resp.attr("dim") = dims;
  excluded.attr("dim") = dims;
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* nr = n_resp.begin();
  int* ntr = n_tox_resp.begin();
  int* ex = excluded.begin();

  EtcTrial tr;
  tr.n.assign(AB, 0);
  tr.n_tox.assign(AB, 0);
  tr.n_resp.assign(AB, 0);
  tr.n_tox_resp.assign(AB, 0);
  tr.excluded.assign(AB, 0);
  tr.path.reserve(A + B);
  tr.local_excl.assign(A + B, 0);
  for (int i = 0; i < N; ++i) {
    poll_interrupt(i);
    etc_run_trial(d, tr);
    for (long long c = 0; c < AB; ++c) {
      const R_xlen_t cell = static_cast<R_xlen_t>(c) * N + i;
      np[cell] = tr.n[c];
      nt[cell] = tr.n_tox[c];
      nr[cell] = tr.n_resp[c];
      ntr[cell] = tr.n_tox_resp[c];
      ex[cell] = tr.excluded[c];
    }
    cohorts_used[i] = tr.counter;
    n_subtrials[i] = tr.n_subtrials;
    stop_code[i] = tr.stop_code;
  }
  return Rcpp::List::create(
      Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox, Rcpp::Named("n_resp") = n_resp,
      Rcpp::Named("n_tox_resp") = n_tox_resp, Rcpp::Named("excluded") = excluded,
      Rcpp::Named("cohorts_used") = cohorts_used, Rcpp::Named("n_subtrials") = n_subtrials,
      Rcpp::Named("stop_code") = stop_code);
}

// [[Rcpp::export]]
Rcpp::List boin_etc_select_cpp(Rcpp::IntegerVector n_pts_arr, Rcpp::IntegerVector n_tox_arr,
                               Rcpp::IntegerVector n_resp_no_tox_arr,
                               Rcpp::IntegerVector n_tox_resp_arr, Rcpp::IntegerVector excluded_arr,
                               Rcpp::LogicalVector early_stop, double target, double u00,
                               double u11, double prior_a, double prior_b) {
  // The (trials, drug A, drug B) shape comes from the dim attribute of `n_pts_arr`; a grid
  // without combinations selects nothing.
  SEXP dim_sexp = Rf_getAttrib(n_pts_arr, R_DimSymbol);
  if (TYPEOF(dim_sexp) != INTSXP || Rf_length(dim_sexp) != 3) {
    check_fail("`n_pts_arr` must be an array with dim (trials, levels of drug A, levels of drug "
               "B).");
  }
  const int* dims = INTEGER(dim_sexp);  // R keeps dims whole and non-negative
  const int T = dims[0];
  const int A = dims[1];
  const int B = dims[2];
  const long long AB = static_cast<long long>(A) * B;
  // The isotonic fit of one trial may take 100000 passes over its grid: 100 x 100 combinations
  // bound a trial to seconds, where a million could run for hours.
  if (AB > 10000) {
    check_fail("`n_pts_arr` must have at most 10000 combinations per trial, not %lld.", AB);
  }
  const long long cells = static_cast<long long>(T) * AB;
  const char* layout = "trials x combinations";
  check_length("n_pts_arr", n_pts_arr.size(), cells, layout);
  check_length("n_tox_arr", n_tox_arr.size(), cells, layout);
  check_length("n_resp_no_tox_arr", n_resp_no_tox_arr.size(), cells, layout);
  check_length("n_tox_resp_arr", n_tox_resp_arr.size(), cells, layout);
  check_length("excluded_arr", excluded_arr.size(), cells, layout);
  check_length("early_stop", early_stop.size(), T, "one flag per trial");
  check_prob("target", target);
  check_real("u00", u00, 0.0, 100.0);
  check_real("u11", u11, 0.0, 100.0);
  check_positive("prior_a", prior_a);
  check_positive("prior_b", prior_b);
  const int* np = n_pts_arr.begin();
  const int* nt = n_tox_arr.begin();
  const int* nrn = n_resp_no_tox_arr.begin();
  const int* ntr = n_tox_resp_arr.begin();
  const int* ex = excluded_arr.begin();
  check_ints("n_pts_arr", np, cells, 0, INT_MAX);
  check_ints("n_tox_arr", nt, cells, 0, INT_MAX);
  check_ints("n_resp_no_tox_arr", nrn, cells, 0, INT_MAX);
  check_ints("n_tox_resp_arr", ntr, cells, 0, INT_MAX);
  check_ints("excluded_arr", ex, cells, INT_MIN + 1, INT_MAX);
  for (R_xlen_t k = 0; k < static_cast<R_xlen_t>(cells); ++k) {
    if (ntr[k] <= nt[k] && static_cast<long long>(nt[k]) + nrn[k] <= np[k]) continue;
    check_fail("The counts of element %lld must have `n_tox_arr` + `n_resp_no_tox_arr` <= "
               "`n_pts_arr` and `n_tox_resp_arr` <= `n_tox_arr`, not %d, %d, %d, %d (patients, "
               "toxicities, responses without toxicity, both).",
               static_cast<long long>(k + 1), np[k], nt[k], nrn[k], ntr[k]);
  }

  Rcpp::IntegerVector obd_a(T), obd_b(T), reason(T), n_tied(T);
  Rcpp::IntegerVector tied(static_cast<R_xlen_t>(cells));
  Rcpp::IntegerVector mtd_col(static_cast<R_xlen_t>(T) * A);
  Rcpp::NumericVector utility(static_cast<R_xlen_t>(cells), NA_REAL);
  Rcpp::NumericVector tox_est(static_cast<R_xlen_t>(cells));
  Rcpp::IntegerVector arr_dims = Rcpp::IntegerVector::create(T, A, B);
  tied.attr("dim") = arr_dims;
  utility.attr("dim") = arr_dims;
  tox_est.attr("dim") = arr_dims;
  mtd_col.attr("dim") = Rcpp::IntegerVector::create(T, A);
  int* o_tied = tied.begin();
  int* o_mtd = mtd_col.begin();
  double* o_util = utility.begin();
  double* o_est = tox_est.begin();
  const int* es = early_stop.begin();

  std::vector<int> n(AB), x_t(AB), x_rnt(AB), x_tr(AB), col(A);
  std::vector<unsigned char> excl(AB), tie(AB);
  std::vector<double> est(AB), util(AB);
  BivisoScratch scratch;
  int not_converged = 0;
  for (int tr = 0; tr < T; ++tr) {
    poll_interrupt(tr);
    for (long long i = 0; i < AB; ++i) {
      const R_xlen_t k = static_cast<R_xlen_t>(tr) + static_cast<R_xlen_t>(T) * i;
      n[i] = np[k];
      x_t[i] = nt[k];
      x_rnt[i] = nrn[k];
      x_tr[i] = ntr[k];
      excl[i] = ex[k] != 0;
      util[i] = NA_REAL;
    }
    if (etc_biviso(n.data(), x_t.data(), A, B, est.data(), &scratch) == 0) ++not_converged;
    int why = 0;
    const int choice = etc_select_one(n.data(), x_t.data(), x_rnt.data(), x_tr.data(), excl.data(),
                                      est.data(), es[tr] == TRUE, A, B, target, u00, u11, prior_a,
                                      prior_b, why, col.data(), tie.data(), util.data());
    obd_a[tr] = choice < 0 ? NA_INTEGER : choice % A + 1;
    obd_b[tr] = choice < 0 ? NA_INTEGER : choice / A + 1;
    reason[tr] = why;
    int ties = 0;
    for (long long i = 0; i < AB; ++i) {
      const R_xlen_t k = static_cast<R_xlen_t>(tr) + static_cast<R_xlen_t>(T) * i;
      o_est[k] = est[i];
      o_tied[k] = tie[i];
      ties += tie[i];
      if (n[i] >= 1) o_util[k] = util[i];
    }
    n_tied[tr] = ties;
    for (int a = 0; a < A; ++a) {
      o_mtd[tr + static_cast<R_xlen_t>(T) * a] = col[a] >= 0 ? col[a] + 1 : NA_INTEGER;
    }
  }
  return Rcpp::List::create(
      Rcpp::Named("obd_a") = obd_a, Rcpp::Named("obd_b") = obd_b, Rcpp::Named("reason") = reason,
      Rcpp::Named("n_tied") = n_tied, Rcpp::Named("tied") = tied, Rcpp::Named("mtd_col") = mtd_col,
      Rcpp::Named("utility") = utility, Rcpp::Named("tox_est") = tox_est,
      Rcpp::Named("not_converged") = Rcpp::IntegerVector::create(not_converged));
}
