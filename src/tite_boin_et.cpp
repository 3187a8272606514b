// TITE-BOIN-ET: BOIN-ET in continuous time. Patients arrive over time, toxicity and efficacy are
// assessed over windows after enrolment, and each decision counts pending patients by the share
// of their windows already followed.
#include <Rcpp.h>

#include <algorithm>
#include <climits>

#include "dosewright.h"

namespace dosewright {
namespace {

// Decision boundaries on the time-to-event estimates.
struct TiteEtBounds {
  double lambda_e;
  double lambda_d;
  double eta_e;
};

// Per-trial state, reset and reused from trial to trial.
struct TiteEtTrial {
  std::vector<EtPatient> patients;
  std::vector<int> n;
  std::vector<double> arrival;  // arrivals of the cohort being enrolled
  EtTteEstimates est;           // estimates at the last decision
  std::vector<unsigned char> tox_ok, eff_ok, adm;
  int cohorts_used;
  int stop_code;
  double duration;
};

void tite_boin_et_run_trial(const EtDesign& d, const TiteEtBounds& b, const EtTiming& tm,
                            TiteEtTrial& tr) {
  const int N = static_cast<int>(d.true_tox.size());
  const int K = static_cast<int>(d.cohort_sizes.size());
  tr.patients.clear();
  std::fill(tr.n.begin(), tr.n.end(), 0);
  tr.est.resize(N);
  tr.cohorts_used = 0;
  tr.stop_code = kEtStopCohortsDone;

  const double longest_window = std::max(tm.tox_window, tm.eff_window);
  double t = 0.0;
  int c = d.start_dose;  // 1-based current dose
  for (int m = 0; m < K; ++m) {
    tr.cohorts_used = m + 1;
    const int size = d.cohort_sizes[m];
    const int j = c - 1;
    // Arrivals: the first patient at the clock, the others one gap apart; all gaps of the
    // cohort are drawn before any outcome.
    tr.arrival[0] = t;
    for (int k = 1; k < size; ++k) tr.arrival[k] = tr.arrival[k - 1] + et_next_gap(tm);
    // The decision is due when the next cohort's first patient would arrive; after the last
    // cohort, once every outcome is known.
    const double last = tr.arrival[size - 1];
    const double due = m == K - 1 ? last + longest_window : last + et_next_gap(tm);
    for (int k = 0; k < size; ++k) {
      tr.patients.push_back(et_draw_timed_patient(d, tm, j, tr.arrival[k]));
    }
    tr.n[j] += size;

    // Wait until enough patients at the dose are fully followed; decide on what is known then.
    t = et_wait_for_followed(tr.patients, j, tm.min_followed_frac, due);
    et_tte_estimates(tr.patients, t, tm, tr.est);

    const int code =
        et_boundary_decision(tr.est.p_tox[j], tr.est.p_eff[j], b.lambda_e, b.lambda_d, b.eta_e);
    const int proposed = et_proposed_dose(code, c, N, tr.n.data(), tr.est.p_eff.data());
    et_table_admissible(d.tox_ok_table, d.eff_ok_table, d.table_n_max, tr.n.data(),
                        tr.est.x_tox.data(), tr.est.x_eff.data(), N, d.relaxed_elimination,
                        tr.tox_ok.data(), tr.eff_ok.data(), tr.adm.data());
    int stop = kEtStopCohortsDone;
    const int next =
        et_move(proposed, c, tr.adm.data(), tr.n.data(), N, d.n_stop, d.relaxed_elimination, stop);
    if (next == 0) {
      tr.stop_code = stop;
      break;
    }
    c = next;
  }
  tr.duration = t;
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List tite_boin_et_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox,
                                     Rcpp::NumericVector true_eff, double rho,
                                     Rcpp::IntegerVector cohort_sizes, int start_dose, int n_stop,
                                     Rcpp::IntegerVector tox_ok_table,
                                     Rcpp::IntegerVector eff_ok_table, int table_n_max,
                                     int relaxed_elimination, double lambda_e, double lambda_d,
                                     double eta_e, double tox_window, double eff_window,
                                     double accrual_rate, int accrual_type, int time_model,
                                     Rcpp::NumericVector tox_shape, Rcpp::NumericVector tox_scale,
                                     Rcpp::NumericVector eff_shape, Rcpp::NumericVector eff_scale,
                                     double min_followed_frac) {
  EtDesign d;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.true_eff.assign(true_eff.begin(), true_eff.end());
  d.outcome_model = 0;
  d.rho = rho;
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_dose = start_dose;
  d.n_stop = n_stop;
  d.table_n_max = table_n_max;
  d.tox_ok_table.assign(tox_ok_table.begin(), tox_ok_table.end());
  d.eff_ok_table.assign(eff_ok_table.begin(), eff_ok_table.end());
  d.relaxed_elimination = relaxed_elimination;
  const TiteEtBounds b{lambda_e, lambda_d, eta_e};
  EtTiming tm{tox_window,
              eff_window,
              accrual_rate,
              accrual_type,
              time_model,
              std::vector<double>(tox_shape.begin(), tox_shape.end()),
              std::vector<double>(tox_scale.begin(), tox_scale.end()),
              std::vector<double>(eff_shape.begin(), eff_shape.end()),
              std::vector<double>(eff_scale.begin(), eff_scale.end()),
              min_followed_frac};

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
  check_int("n_stop", n_stop, 1, INT_MAX);
  check_int("relaxed_elimination", relaxed_elimination, INT_MIN + 1, INT_MAX);
  check_finite("lambda_e", lambda_e);
  et_check_number("lambda_d", lambda_d, lambda_e, HUGE_VAL, true, false);
  check_finite("eta_e", eta_e);
  et_check_timing(tm, N);
  // A trial stops once a dose reaches n_stop, so no dose takes more than n_stop - 1 patients
  // plus one cohort, nor more than all cohorts together.
  int largest = 0;
  for (int m : d.cohort_sizes) largest = std::max(largest, m);
  const long long reach = std::min<long long>(total, n_stop - 1LL + largest);
  et_check_tables(d.tox_ok_table, d.eff_ok_table, table_n_max, reach);
  check_result_size("n_sims", (3.0 * N + 3.0) * n_sims, (12.0 * N + 16.0) * n_sims);

  const int S = n_sims;
  Rcpp::IntegerMatrix n_pts(S, N), n_tox(S, N), n_resp(S, N);
  Rcpp::IntegerVector cohorts_used(S), stop_code(S);
  Rcpp::NumericVector duration(S);
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* nr = n_resp.begin();

  TiteEtTrial tr;
  tr.n.assign(N, 0);
  tr.arrival.assign(std::max(largest, 1), 0.0);
  tr.est.resize(N);
  tr.tox_ok.assign(N, 0);
  tr.eff_ok.assign(N, 0);
  tr.adm.assign(N, 0);
  // The patient list never holds more than every cohort, nor more than n_stop - 1 patients per
  // dose plus the last cohort; room for a usual trial is made now, a larger list grows once.
  tr.patients.reserve(static_cast<std::size_t>(std::min<long long>(
      {total, static_cast<long long>(N) * (n_stop - 1LL) + largest, 100000LL})));
  for (int i = 0; i < S; ++i) {
    poll_interrupt(i);
    tite_boin_et_run_trial(d, b, tm, tr);
    for (int j = 0; j < N; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * S + i;
      np[cell] = tr.n[j];
      nt[cell] = tr.est.x_tox[j];
      nr[cell] = tr.est.x_eff[j];
    }
    cohorts_used[i] = tr.cohorts_used;
    stop_code[i] = tr.stop_code;
    duration[i] = tr.duration;
  }
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
                            Rcpp::Named("n_resp") = n_resp,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code,
                            Rcpp::Named("duration") = duration);
}
