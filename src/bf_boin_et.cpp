// BF-BOIN-ET: time-to-event dose finding on toxicity with backfilling. While the trial waits for
// the toxicity outcomes of the cohort at the current dose, patients who arrive are enrolled at
// lower doses that have shown enough efficacy, the dose chosen by a utility; the optimal
// biological dose is selected at the end of each trial.
#include <Rcpp.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "dosewright.h"

namespace dosewright {
namespace {

// One call's design, copied once from the arguments and read-only while trials run.
struct BfEtDesign {
  std::vector<double> true_tox;
  std::vector<double> true_eff;
  double rho;
  std::vector<int> cohort_sizes;
  int start_dose;  // 1-based
  double lambda_e;
  double lambda_d;
  double eta_e;  // efficacy estimate that opens a dose for backfilling
  int n_elim_min;
  int n_stop;
  double max_pending_frac;  // 0: decide once the cohort's toxicity outcomes are due
  double last_followup;
  std::vector<int> tox_ok_table;
  std::vector<int> eff_ok_table;
  int table_n_max;
  double target;
  double score_none;
  double score_tox_only;
  double score_eff_only;
  double score_both;
};

// Why a BF-BOIN-ET trial ended.
enum BfEtStop {
  kBfStopNoneAdmissible = 0,
  kBfStopBelowLowest = 1,
  kBfStopAboveHighest = 2,
  kBfStopNoLowerDose = 3,
  kBfStopNStop = 4,
  kBfStopCohortsDone = 5
};

// Per-trial state, reset and reused from trial to trial.
struct BfEtTrial {
  std::vector<EtPatient> patients;
  std::vector<int> n, n_bf;
  EtTteEstimates est;
  std::vector<unsigned char> tox_out, futile, adm;
  std::vector<int> open;          // doses (0-based) open for backfilling, ascending
  std::vector<int> eligible;      // open doses that may take the next backfill patient
  std::vector<double> arrival;    // arrivals of the cohort being enrolled
  std::vector<double> candidate;  // arrivals while the decision is pending
  std::vector<double> known;      // toxicity known-at times at the current dose, sorted
  std::vector<double> tox;        // smoothed toxicity of the eligible or tried doses
  std::vector<double> utility;
  std::vector<unsigned char> acceptable;
  std::vector<int> tried;
  int main_enrolled;
  int cohorts_used;
  int stop_code;
  bool early_stop;
  int obd;  // 1-based, 0 for none
  double duration;
};

// Expected score of a dose with toxicity and efficacy estimates p_t and p_e.
double bf_utility(const BfEtDesign& d, double p_t, double p_e) {
  return d.score_none * (1.0 - p_t) * (1.0 - p_e) + d.score_tox_only * p_t * (1.0 - p_e) +
         d.score_eff_only * (1.0 - p_t) * p_e + d.score_both * p_t * p_e;
}

// The decision may come once the (1 - max_pending_frac) quantile of the toxicity known-at
// times at the current dose j is reached: the latest known-at time not after that quantile.
double bf_pending_bound(const BfEtDesign& d, BfEtTrial& tr, int j) {
  tr.known.clear();
  for (const EtPatient& p : tr.patients) {
    if (p.dose == j) tr.known.push_back(p.tox_known_at);
  }
  std::sort(tr.known.begin(), tr.known.end());
  const int m = static_cast<int>(tr.known.size());
  const double pos = (m - 1) * (1.0 - d.max_pending_frac);
  const int lo = static_cast<int>(std::floor(pos));
  double q = tr.known[lo];
  if (lo + 1 < m) q = tr.known[lo] + (pos - lo) * (tr.known[lo + 1] - tr.known[lo]);
  int k = m - 1;
  while (k > 0 && tr.known[k] > q) --k;
  return tr.known[k];
}

// Enrols the backfill candidates that arrived while the decision was pending, each at the open
// dose of highest utility that still has room.
void bf_backfill(const BfEtDesign& d, const EtTiming& tm, BfEtTrial& tr) {
  bool first = true;
  for (const double x : tr.candidate) {
    tr.eligible.clear();
    for (int j : tr.open) {
      if (tr.n[j] > 0 && tr.n[j] < d.n_stop) tr.eligible.push_back(j);
    }
    if (tr.eligible.empty()) return;
    // The first candidate uses the estimates of the last decision; later ones what is known
    // at their arrival.
    if (!first) et_tte_estimates(tr.patients, x, tm, tr.est);
    first = false;
    tr.tox.clear();
    for (int j : tr.eligible) tr.tox.push_back(tr.est.p_tox[j]);
    pava_equal(tr.tox);
    int choice = -1;
    double best = 0.0;
    for (std::size_t k = 0; k < tr.eligible.size(); ++k) {
      const double u = et_round10(bf_utility(d, tr.tox[k], tr.est.p_eff[tr.eligible[k]]));
      if (choice < 0 || u >= best) {  // equal utilities go to the higher dose
        best = u;
        choice = static_cast<int>(k);
      }
    }
    const int j = tr.eligible[choice];
    EtPatient p = et_draw_timed_patient(d, tm, j, x);
    p.backfilled = true;
    tr.patients.push_back(p);
    ++tr.n[j];
    ++tr.n_bf[j];
  }
}

// OBD among the tried doses whose counts known at the last decision are acceptable: the
// highest utility up to the top of the toxicity block nearest the target, the lowest dose on a
// tie. Returns the 1-based dose or 0.
int bf_select_obd(const BfEtDesign& d, BfEtTrial& tr, int N) {
  const int t = d.table_n_max + 1;
  tr.tried.clear();
  tr.acceptable.clear();
  bool any = false;
  for (int j = 0; j < N; ++j) {
    const int n = tr.n[j];
    if (n == 0) continue;
    const bool ok = d.tox_ok_table[n * t + tr.est.x_tox[j]] == 1 &&
                    d.eff_ok_table[n * t + tr.est.x_eff[j]] == 1;
    tr.tried.push_back(j);
    tr.acceptable.push_back(ok ? 1 : 0);
    any = any || ok;
  }
  if (!any) return 0;
  if (tr.tried.size() == 1) return tr.tried[0] + 1;
  tr.tox.clear();
  for (int j : tr.tried) tr.tox.push_back(static_cast<double>(tr.est.x_tox[j]) / tr.n[j]);
  pava_equal(tr.tox);
  tr.utility.clear();
  for (std::size_t k = 0; k < tr.tried.size(); ++k) {
    const int j = tr.tried[k];
    tr.utility.push_back(bf_utility(d, tr.tox[k], static_cast<double>(tr.est.x_eff[j]) / tr.n[j]));
  }
  // Highest rounded utility among the acceptable doses up to the estimated MTD.
  EtObdRule rule{};
  rule.method = 0;
  rule.target = d.target;
  const int k = et_obd_choose(tr.tox, tr.utility, tr.acceptable, rule);
  return k < 0 ? 0 : tr.tried[k] + 1;
}

void bf_boin_et_run_trial(const BfEtDesign& d, const EtTiming& tm, BfEtTrial& tr) {
  const int N = static_cast<int>(d.true_tox.size());
  const int K = static_cast<int>(d.cohort_sizes.size());
  const int t = d.table_n_max + 1;
  long long total = 0;
  for (int m : d.cohort_sizes) total += m;
  tr.patients.clear();
  std::fill(tr.n.begin(), tr.n.end(), 0);
  std::fill(tr.n_bf.begin(), tr.n_bf.end(), 0);
  std::fill(tr.tox_out.begin(), tr.tox_out.end(), 0);
  std::fill(tr.futile.begin(), tr.futile.end(), 0);
  tr.est.resize(N);
  tr.open.clear();
  tr.main_enrolled = 0;
  tr.cohorts_used = 0;
  tr.stop_code = kBfStopCohortsDone;
  tr.early_stop = false;

  double clock = 0.0;
  int c = d.start_dose;  // 1-based current dose
  for (int m = 0; m < K; ++m) {
    tr.cohorts_used = m + 1;
    const int size = d.cohort_sizes[m];
    const int j = c - 1;
    // The cohort: the first patient at the clock, the others one gap apart, then their
    // outcomes in enrolment order.
    tr.arrival[0] = clock;
    for (int k = 1; k < size; ++k) tr.arrival[k] = tr.arrival[k - 1] + et_next_gap(tm);
    double t_max = -HUGE_VAL;
    double o_max = -HUGE_VAL;
    for (int k = 0; k < size; ++k) {
      const EtPatient p = et_draw_timed_patient(d, tm, j, tr.arrival[k]);
      tr.patients.push_back(p);
      t_max = std::max(t_max, p.arrival + tm.tox_window);
      o_max = std::max(o_max, p.arrival + p.tox_time);
    }

    // When the decision may come: once the cohort's toxicity outcomes are due, or earlier with
    // a share of them pending; after the last cohort, the extra follow-up.
    double a = std::min(t_max, o_max);
    if (d.max_pending_frac != 0.0) a = std::min(a, bf_pending_bound(d, tr, j));
    if (m == K - 1) a += d.last_followup;
    tr.n[j] += size;
    tr.main_enrolled += size;

    // Arrivals while the decision is pending; the first at or after the bound is the decision
    // time (the next cohort's first patient), the earlier ones are backfill candidates.
    tr.candidate.clear();
    double x = tr.arrival[size - 1];
    do {
      x += et_next_gap(tm);
      tr.candidate.push_back(x);
    } while (x < a);
    tr.candidate.pop_back();
    if (c != 1 && !tr.open.empty()) bf_backfill(d, tm, tr);

    clock = x;
    et_tte_estimates(tr.patients, clock, tm, tr.est);

    // Proposed dose and backfill ceiling from the toxicity estimate at the current dose; one
    // toxicity among three patients keeps the trial there whatever the estimate.
    const double v = tr.est.p_tox[j];
    int g, ceiling;
    if (v <= d.lambda_e) {
      g = c + 1;
      ceiling = c;
    } else if (v <= d.lambda_d || std::isnan(v)) {
      g = c;
      ceiling = c - 1;
    } else if (tr.est.x_tox[j] == 1 && tr.n[j] == 3) {
      g = c;
      ceiling = c - 1;
    } else {
      g = c - 1;
      ceiling = c - 2;
    }
    // Backfill floor: the lowest dose whose efficacy estimate reaches eta_e.
    int floor = 0;
    for (int q = 0; q < N; ++q) {
      if (tr.est.p_eff[q] >= d.eta_e) {
        floor = q + 1;
        break;
      }
    }

    // Eliminations persist: the lowest dose too toxic takes every higher dose with it; a futile
    // dose goes alone.
    for (int q = 0; q < N; ++q) {
      if (tr.n[q] >= d.n_elim_min && d.tox_ok_table[tr.n[q] * t + tr.est.x_tox[q]] != 1) {
        std::fill(tr.tox_out.begin() + q, tr.tox_out.end(), 1);
        break;
      }
    }
    bool any = false;
    for (int q = 0; q < N; ++q) {
      if (tr.n[q] >= d.n_elim_min && d.eff_ok_table[tr.n[q] * t + tr.est.x_eff[q]] != 1) {
        tr.futile[q] = 1;
      }
      tr.adm[q] = !tr.tox_out[q] && !tr.futile[q];
      any = any || tr.adm[q];
    }
    if (!any) {
      tr.early_stop = true;
      tr.stop_code = kBfStopNoneAdmissible;
      break;
    }
    if (tr.main_enrolled == total) {
      tr.stop_code = kBfStopCohortsDone;
      break;
    }
    // Stopping once the current dose has n_stop patients and the rule would keep the trial
    // there.
    if (tr.n[j] >= d.n_stop &&
        ((d.lambda_e < v && v <= d.lambda_d) || (c == 1 && v >= d.lambda_d) ||
         (v <= d.lambda_e && (c == N || !tr.adm[c])))) {
      tr.stop_code = kBfStopNStop;
      break;
    }

    int next = 0;
    if (g == 0) {
      if (!tr.adm[0]) {
        tr.stop_code = kBfStopBelowLowest;
        break;
      }
      next = 1;
    } else if (g == N + 1) {
      if (!tr.adm[N - 1]) {
        tr.stop_code = kBfStopAboveHighest;
        break;
      }
      next = N;
    } else if (tr.adm[g - 1]) {
      next = g;
    } else if (g > c) {
      next = c;
      for (int q = g + 1; q <= N; ++q) {
        if (tr.adm[q - 1]) {
          next = q;
          break;
        }
      }
    } else {
      for (int q = g - 1; q >= 1; --q) {
        if (tr.adm[q - 1]) {
          next = q;
          break;
        }
      }
      if (next == 0) {
        tr.stop_code = kBfStopNoLowerDose;
        break;
      }
    }

    // Doses open for backfilling until the next decision: admissible, from the floor up to the
    // ceiling.
    tr.open.clear();
    if (floor > 0) {
      for (int q = floor; q <= ceiling; ++q) {
        if (tr.adm[q - 1]) tr.open.push_back(q - 1);
      }
    }
    c = next;
  }

  tr.duration = 0.0;
  long long enrolled = 0;
  for (const EtPatient& p : tr.patients) {
    tr.duration = std::max(tr.duration, std::max(p.tox_known_at, p.eff_known_at));
  }
  for (int q = 0; q < N; ++q) enrolled += tr.n[q];
  tr.obd = (tr.early_stop && enrolled < total) ? 0 : bf_select_obd(d, tr, N);
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List bf_boin_et_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox,
                                   Rcpp::NumericVector true_eff, double rho,
                                   Rcpp::IntegerVector cohort_sizes, int start_dose,
                                   double lambda_e, double lambda_d, double eta_e, int n_elim_min,
                                   int n_stop, double max_pending_frac, double last_followup,
                                   Rcpp::IntegerVector tox_ok_table,
                                   Rcpp::IntegerVector eff_ok_table, int table_n_max,
                                   double target, double score_none, double score_tox_only,
                                   double score_eff_only, double score_both, double tox_window,
                                   double eff_window, double accrual_rate, int accrual_type,
                                   int time_model, Rcpp::NumericVector tox_shape,
                                   Rcpp::NumericVector tox_scale, Rcpp::NumericVector eff_shape,
                                   Rcpp::NumericVector eff_scale) {
  BfEtDesign d;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.true_eff.assign(true_eff.begin(), true_eff.end());
  d.rho = rho;
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_dose = start_dose;
  d.lambda_e = lambda_e;
  d.lambda_d = lambda_d;
  d.eta_e = eta_e;
  d.n_elim_min = n_elim_min;
  d.n_stop = n_stop;
  d.max_pending_frac = max_pending_frac;
  d.last_followup = last_followup;
  d.tox_ok_table.assign(tox_ok_table.begin(), tox_ok_table.end());
  d.eff_ok_table.assign(eff_ok_table.begin(), eff_ok_table.end());
  d.table_n_max = table_n_max;
  d.target = target;
  d.score_none = score_none;
  d.score_tox_only = score_tox_only;
  d.score_eff_only = score_eff_only;
  d.score_both = score_both;
  // This design times its decisions itself and never applies the waiting rule.
  EtTiming tm{tox_window,
              eff_window,
              accrual_rate,
              accrual_type,
              time_model,
              std::vector<double>(tox_shape.begin(), tox_shape.end()),
              std::vector<double>(tox_scale.begin(), tox_scale.end()),
              std::vector<double>(eff_shape.begin(), eff_shape.end()),
              std::vector<double>(eff_scale.begin(), eff_scale.end()),
              0.0};

  // Preconditions, all before the first draw.
  check_int("n_sims", n_sims, 0, INT_MAX);
  const int N = et_check_scenario(true_tox.begin(), true_tox.size(), true_eff.begin(),
                                  true_eff.size(), rho);
  const long long total =
      check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
  if (total > kEtMaxPatients) {
    check_fail("`cohort_sizes` must add up to at most %lld patients, not %lld.", kEtMaxPatients,
               total);
  }
  check_int("start_dose", start_dose, 1, N);
  check_finite("lambda_e", lambda_e);
  et_check_number("lambda_d", lambda_d, lambda_e, HUGE_VAL, true, false);
  check_finite("eta_e", eta_e);
  check_int("n_elim_min", n_elim_min, 0, INT_MAX);
  check_int("n_stop", n_stop, 1, INT_MAX);
  // A dose takes backfill patients only while it has fewer than n_stop, each after its first
  // patient, so a trial holds at most its cohorts and n_stop - 1 backfilled at every dose.
  const long long most = total + static_cast<long long>(N) * (n_stop - 1LL);
  if (most > kEtMaxPatients) {
    check_fail("`n_stop` (%d) lets a trial of %lld dose-finding patients backfill up to %lld more "
               "(n_stop - 1 at each of %d doses); a trial may hold at most %lld patients.",
               n_stop, total, most - total, N, kEtMaxPatients);
  }
  check_prob("max_pending_frac", max_pending_frac);
  check_real("last_followup", last_followup, 0.0, DBL_MAX);
  check_finite("target", target);
  check_finite("score_none", score_none);
  check_finite("score_tox_only", score_tox_only);
  check_finite("score_eff_only", score_eff_only);
  check_finite("score_both", score_both);
  et_check_timing(tm, N);
  // Arrivals while a decision is pending are bounded by the toxicity window and the last
  // follow-up; far more than a trial could use would only fill memory.
  const double expected = accrual_rate * (tox_window + last_followup);
  if (!(expected <= 10000.0)) {
    check_fail(
        "`accrual_rate` times (`tox_window` + `last_followup`), the expected arrivals while one "
        "decision is pending, must be at most 10000, not %g.",
        expected);
  }
  // A dose takes backfill patients only while it has fewer than n_stop, so no dose holds more
  // than n_stop patients plus every main cohort.
  const long long reach = total + n_stop;
  et_check_tables(d.tox_ok_table, d.eff_ok_table, table_n_max, reach);
  check_result_size("n_sims", (6.0 * N + 5.0) * n_sims, (24.0 * N + 24.0) * n_sims);

  const int S = n_sims;
  Rcpp::IntegerMatrix n_pts(S, N), n_bf(S, N), n_tox(S, N), n_resp(S, N), n_tox_bf(S, N),
      n_resp_bf(S, N);
  Rcpp::IntegerVector cohorts_used(S), stop_code(S), obd(S);
  Rcpp::LogicalVector early_stop(S);
  Rcpp::NumericVector duration(S);

  int largest = 1;
  for (int m : d.cohort_sizes) largest = std::max(largest, m);
  BfEtTrial tr;
  tr.n.assign(N, 0);
  tr.n_bf.assign(N, 0);
  tr.est.resize(N);
  tr.tox_out.assign(N, 0);
  tr.futile.assign(N, 0);
  tr.adm.assign(N, 0);
  tr.open.reserve(N);
  tr.eligible.reserve(N);
  tr.tox.reserve(N);
  tr.utility.reserve(N);
  tr.acceptable.reserve(N);
  tr.tried.reserve(N);
  tr.arrival.assign(largest, 0.0);
  // Room for the most patients a trial can hold (checked above) is made now.
  tr.patients.reserve(static_cast<std::size_t>(most));
  tr.known.reserve(static_cast<std::size_t>(std::min<long long>(reach, most)));
  tr.candidate.reserve(static_cast<std::size_t>(2.0 * expected + 16.0));
  int* cols[6] = {n_pts.begin(),    n_bf.begin(),     n_tox.begin(),
                  n_resp.begin(), n_tox_bf.begin(), n_resp_bf.begin()};
  for (int i = 0; i < S; ++i) {
    poll_interrupt(i);
    bf_boin_et_run_trial(d, tm, tr);
    for (int j = 0; j < N; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * S + i;
      cols[0][cell] = tr.n[j];
      cols[1][cell] = tr.n_bf[j];
      cols[2][cell] = tr.est.x_tox[j];
      cols[3][cell] = tr.est.x_eff[j];
      cols[4][cell] = tr.est.x_tox_bf[j];
      cols[5][cell] = tr.est.x_eff_bf[j];
    }
    cohorts_used[i] = tr.cohorts_used;
    stop_code[i] = tr.stop_code;
    early_stop[i] = tr.early_stop;
    obd[i] = tr.obd;
    duration[i] = tr.duration;
  }
  return Rcpp::List::create(
      Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_bf") = n_bf, Rcpp::Named("n_tox") = n_tox,
      Rcpp::Named("n_resp") = n_resp, Rcpp::Named("n_tox_bf") = n_tox_bf,
      Rcpp::Named("n_resp_bf") = n_resp_bf, Rcpp::Named("cohorts_used") = cohorts_used,
      Rcpp::Named("stop_code") = stop_code, Rcpp::Named("early_stop") = early_stop,
      Rcpp::Named("obd") = obd, Rcpp::Named("duration") = duration);
}
