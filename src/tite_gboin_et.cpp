// TITE-gBOIN-ET: gBOIN-ET (graded toxicity and efficacy scored into quasi-events) in continuous
// time. Patients arrive over time; each outcome and its grade become known at the event or at
// the end of its window; decisions count pending patients by the share of their windows already
// followed, and may wait until enough patients at the current dose are fully followed.
#include <Rcpp.h>

#include <algorithm>
#include <string>

#include "dosewright.h"

namespace dosewright {
namespace {

// One enrolled patient: dose (0-based), arrival, the calendar times at which the toxicity and
// efficacy grades become known, and the grades (0 = no event within the window).
struct GetTimedPatient {
  int dose;
  double arrival;
  double tox_known_at;
  double eff_known_at;
  int tox_cat;
  int eff_cat;
};

// What the waiting rule of the timing model reads of a patient.
inline double et_tox_known_at(const GetTimedPatient& p) { return p.tox_known_at; }
inline double et_eff_known_at(const GetTimedPatient& p) { return p.eff_known_at; }

// One patient at dose j arriving at time a: the uniforms of gBOIN-ET (toxicity, efficacy, then
// each grade with three or more categories), the event times of the timing model with the
// dose's probability of any event, and the grade of an event that falls inside its window.
GetTimedPatient get_draw_timed_patient(const GetDesign& d, const EtTiming& tm, int j, double a) {
  const GetUniforms u = get_draw_uniforms(d);
  const double* s_tox = &d.tox_prob[static_cast<std::size_t>(j) * d.n_tox_cat];
  const double* s_eff = &d.eff_prob[static_cast<std::size_t>(j) * d.n_eff_cat];
  const bool weibull = tm.time_model != 1;
  const double tox_time =
      et_event_time(s_tox[1], u.tox, tm.tox_window, tm.time_model,
                    weibull ? tm.tox_shape[j] : 1.0, weibull ? tm.tox_scale[j] : 1.0);
  const double eff_time =
      et_event_time(s_eff[1], u.eff, tm.eff_window, tm.time_model,
                    weibull ? tm.eff_shape[j] : 1.0, weibull ? tm.eff_scale[j] : 1.0);
  GetTimedPatient p;
  p.dose = j;
  p.arrival = a;
  p.tox_known_at = a + std::min(tm.tox_window, tox_time);
  p.eff_known_at = a + std::min(tm.eff_window, eff_time);
  p.tox_cat = tox_time <= tm.tox_window ? get_event_category(u.tox_grade, s_tox, d.n_tox_cat) : 0;
  p.eff_cat = eff_time <= tm.eff_window ? get_event_category(u.eff_grade, s_eff, d.n_eff_cat) : 0;
  return p;
}

// Per-trial state besides the quasi-event bookkeeping of GetTrial (whose category counts and
// score sums hold what is known at the last decision), reset and reused from trial to trial.
struct TiteGetTrial {
  std::vector<GetTimedPatient> patients;
  std::vector<double> arrival;  // arrivals of the cohort being enrolled
  std::vector<double> r_tox, f_tox, r_eff, f_eff;  // known outcomes and followed shares per dose
  std::vector<double> p_tox, p_eff;                // estimates per dose at the last decision
  double duration = 0.0;
};

// What is known at time t of every dose: patients per category with a pending outcome counted
// in category 0, the summed scores, the outcomes known and the followed shares of the pending
// ones (added in enrolment order), and the estimates p = s / (largest score * (r + f)). Doses
// without patients keep zeros.
void tite_get_estimates(const GetDesign& d, const EtTiming& tm, double t, GetTrial& g,
                        TiteGetTrial& tr) {
  const int N = d.n_doses;
  const int GT = d.n_tox_cat;
  const int GE = d.n_eff_cat;
  std::fill(g.tox_cat.begin(), g.tox_cat.end(), 0);
  std::fill(g.eff_cat.begin(), g.eff_cat.end(), 0);
  std::fill(tr.r_tox.begin(), tr.r_tox.end(), 0.0);
  std::fill(tr.f_tox.begin(), tr.f_tox.end(), 0.0);
  std::fill(tr.r_eff.begin(), tr.r_eff.end(), 0.0);
  std::fill(tr.f_eff.begin(), tr.f_eff.end(), 0.0);
  for (const GetTimedPatient& p : tr.patients) {
    const int j = p.dose;
    if (t >= p.tox_known_at) {
      tr.r_tox[j] += 1.0;
      ++g.tox_cat[static_cast<std::size_t>(j) * GT + p.tox_cat];
    } else {
      tr.f_tox[j] += (t - p.arrival) / tm.tox_window;
      ++g.tox_cat[static_cast<std::size_t>(j) * GT];
    }
    if (t >= p.eff_known_at) {
      tr.r_eff[j] += 1.0;
      ++g.eff_cat[static_cast<std::size_t>(j) * GE + p.eff_cat];
    } else {
      tr.f_eff[j] += (t - p.arrival) / tm.eff_window;
      ++g.eff_cat[static_cast<std::size_t>(j) * GE];
    }
  }
  for (int j = 0; j < N; ++j) {
    if (g.n[j] == 0) {
      g.tox_sum[j] = g.eff_sum[j] = 0.0;
      tr.p_tox[j] = tr.p_eff[j] = 0.0;
      continue;
    }
    g.tox_sum[j] = get_score_sum(&g.tox_cat[static_cast<std::size_t>(j) * GT], d.tox_scores);
    g.eff_sum[j] = get_score_sum(&g.eff_cat[static_cast<std::size_t>(j) * GE], d.eff_scores);
    tr.p_tox[j] = g.tox_sum[j] / (d.max_tox_score * (tr.r_tox[j] + tr.f_tox[j]));
    tr.p_eff[j] = g.eff_sum[j] / (d.max_eff_score * (tr.r_eff[j] + tr.f_eff[j]));
  }
}

void tite_gboin_et_run_trial(const GetDesign& d, const EtTiming& tm, GetTrial& g,
                             TiteGetTrial& tr) {
  const int N = d.n_doses;
  const int K = static_cast<int>(d.cohort_sizes.size());
  g.reset(d);
  tr.patients.clear();

  const double longest_window = std::max(tm.tox_window, tm.eff_window);
  double t = 0.0;
  int c = d.start_dose;  // 1-based current dose
  for (int m = 0; m < K; ++m) {
    g.cohorts_used = m + 1;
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
      tr.patients.push_back(get_draw_timed_patient(d, tm, j, tr.arrival[k]));
    }
    g.n[j] += size;

    // Wait until enough patients at the dose are fully followed; decide on what is known then.
    t = et_wait_for_followed(tr.patients, j, tm.min_followed_frac, due);
    tite_get_estimates(d, tm, t, g, tr);

    // The neighbour rule compares the efficacy estimates (0 for doses never treated).
    const int code = et_boundary_decision(tr.p_tox[j], tr.p_eff[j], d.lambda_e, d.lambda_d,
                                          d.eta_e);
    const int proposed = et_proposed_dose(code, c, N, g.n.data(), tr.p_eff.data());
    // Elimination on the known quasi-events among all enrolled patients: a pending patient
    // counts as a patient without an event. Untried doses keep the no-data flags.
    for (int k = 0; k < N; ++k) {
      if (g.n[k] > 0) get_refresh_flags(d, g, k);
    }
    const int next = get_admissible_move(d, g, proposed, c);
    if (next == 0) break;
    c = next;
  }
  tr.duration = t;
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List tite_gboin_et_simulate_cpp(
    int n_sims, Rcpp::NumericMatrix tox_prob, Rcpp::NumericMatrix eff_prob,
    Rcpp::NumericVector tox_scores, Rcpp::NumericVector eff_scores, double rho,
    Rcpp::IntegerVector cohort_sizes, int start_dose, int n_stop, double lambda_e,
    double lambda_d, double eta_e, double tox_elim_rate, double eff_lower_limit,
    double cutoff_eli, double cutoff_futility, int relaxed_elimination, double tox_window,
    double eff_window, double accrual_rate, int accrual_type, int time_model,
    Rcpp::NumericVector tox_shape, Rcpp::NumericVector tox_scale, Rcpp::NumericVector eff_shape,
    Rcpp::NumericVector eff_scale, double min_followed_frac) {
  // Preconditions, all before the first draw.
  et_check_count("n_sims", n_sims, 0);
  GetDesign d;
  get_make_design(d, tox_prob.begin(), tox_prob.nrow(), tox_prob.ncol(), eff_prob.begin(),
                  eff_prob.nrow(), eff_prob.ncol(), tox_scores.begin(),
                  static_cast<int>(tox_scores.size()), eff_scores.begin(),
                  static_cast<int>(eff_scores.size()), rho, cohort_sizes.begin(),
                  static_cast<int>(cohort_sizes.size()), start_dose, n_stop, lambda_e, lambda_d,
                  eta_e, tox_elim_rate, eff_lower_limit, cutoff_eli, cutoff_futility,
                  relaxed_elimination);
  const EtTiming tm{tox_window,
                    eff_window,
                    accrual_rate,
                    accrual_type,
                    time_model,
                    std::vector<double>(tox_shape.begin(), tox_shape.end()),
                    std::vector<double>(tox_scale.begin(), tox_scale.end()),
                    std::vector<double>(eff_shape.begin(), eff_shape.end()),
                    std::vector<double>(eff_scale.begin(), eff_scale.end()),
                    min_followed_frac};
  const int N = d.n_doses;
  et_check_timing(tm, N);

  const int S = n_sims;
  const int GT = d.n_tox_cat;
  const int GE = d.n_eff_cat;
  // Results: three trial-by-dose matrices, two trial-by-dose-by-category arrays and three
  // per-trial vectors.
  const double plane_cells = static_cast<double>(S) * N;
  check_result_size("n_sims", plane_cells * (3.0 + GT + GE) + 3.0 * S,
                    plane_cells * (4.0 + 8.0 + 8.0 + 4.0 * (GT + GE)) + 16.0 * S);

  Rcpp::IntegerMatrix n_pts(S, N);
  Rcpp::NumericMatrix tox_sum(S, N), resp_sum(S, N);
  const R_xlen_t plane = static_cast<R_xlen_t>(S) * N;
  Rcpp::IntegerVector n_tox_cat(plane * GT), n_resp_cat(plane * GE);
  Rcpp::IntegerVector cohorts_used(S), stop_code(S);
  Rcpp::NumericVector duration(S);
  int* np = n_pts.begin();
  double* ts = tox_sum.begin();
  double* rs = resp_sum.begin();
  int* tc = n_tox_cat.begin();
  int* rc = n_resp_cat.begin();

  GetTrial g;
  g.init(d);
  TiteGetTrial tr;
  int largest = 1;
  long long total = 0;
  for (int m : d.cohort_sizes) {
    largest = std::max(largest, m);
    total += m;
  }
  tr.arrival.assign(largest, 0.0);
  for (std::vector<double>* v : {&tr.r_tox, &tr.f_tox, &tr.r_eff, &tr.f_eff, &tr.p_tox,
                                 &tr.p_eff}) {
    v->assign(N, 0.0);
  }
  // The patient list never holds more than every cohort, nor more than n_stop - 1 patients per
  // dose plus the last cohort; room for a usual trial is made now, a larger list grows once.
  tr.patients.reserve(static_cast<std::size_t>(std::min<long long>(
      {total, static_cast<long long>(N) * (n_stop - 1LL) + largest, 100000LL})));
  for (int i = 0; i < S; ++i) {
    poll_interrupt(i);
    tite_gboin_et_run_trial(d, tm, g, tr);
    for (int j = 0; j < N; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * S + i;
      np[cell] = g.n[j];
      ts[cell] = g.tox_sum[j] / d.max_tox_score;
      rs[cell] = g.eff_sum[j] / d.max_eff_score;
      const int* ct = &g.tox_cat[static_cast<std::size_t>(j) * GT];
      const int* ce = &g.eff_cat[static_cast<std::size_t>(j) * GE];
      for (int k = 0; k < GT; ++k) tc[cell + plane * k] = ct[k];
      for (int k = 0; k < GE; ++k) rc[cell + plane * k] = ce[k];
    }
    cohorts_used[i] = g.cohorts_used;
    stop_code[i] = g.stop_code;
    duration[i] = tr.duration;
  }
  n_tox_cat.attr("dim") = Rcpp::IntegerVector::create(S, N, GT);
  n_resp_cat.attr("dim") = Rcpp::IntegerVector::create(S, N, GE);
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("tox_sum") = tox_sum,
                            Rcpp::Named("resp_sum") = resp_sum,
                            Rcpp::Named("n_tox_cat") = n_tox_cat,
                            Rcpp::Named("n_resp_cat") = n_resp_cat,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code,
                            Rcpp::Named("duration") = duration);
}
