// TITE-gBOIN-ET: gBOIN-ET (graded toxicity and efficacy scored into quasi-events) in continuous
// time. Patients arrive over time; each outcome and its grade become known at the event or at
// the end of its window; decisions count pending patients by the share of their windows already
// followed, and may wait until enough patients at the current dose are fully followed.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <vector>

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
      et_event_time(s_tox[1], u.tox, tm.tox_window, tm.time_model, weibull ? tm.tox_shape[j] : 1.0,
                    weibull ? tm.tox_scale[j] : 1.0);
  const double eff_time =
      et_event_time(s_eff[1], u.eff, tm.eff_window, tm.time_model, weibull ? tm.eff_shape[j] : 1.0,
                    weibull ? tm.eff_scale[j] : 1.0);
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
// Decision times never decrease within a trial, so a grade once known stays known: the known
// grades are counted once, and each decision visits only the patients still pending, in
// enrolment order.
struct TiteGetTrial {
  std::vector<GetTimedPatient> patients;
  std::vector<double> arrival;                    // arrivals of the cohort being enrolled
  std::vector<int> tox_pending, eff_pending;      // patients with a grade pending, enrolment order
  std::vector<int> tox_known, eff_known;          // known grades per dose and category
  std::vector<int> r_tox, r_eff;                  // known grades per dose
  std::vector<int> n_tox_pending, n_eff_pending;  // pending grades per dose at the decision
  std::vector<double> f_tox, f_eff;               // followed shares of the pending windows per dose
  std::vector<double> p_tox, p_eff;               // estimates per dose at the last decision
  // The patients and score sums of each dose when its elimination flags were last refreshed.
  std::vector<int> flag_n;
  std::vector<double> flag_tox_sum, flag_eff_sum;
  double duration = 0.0;

  void init(const GetDesign& d, int largest_cohort) {
    const std::size_t N = d.n_doses;
    arrival.assign(largest_cohort, 0.0);
    tox_known.assign(N * d.n_tox_cat, 0);
    eff_known.assign(N * d.n_eff_cat, 0);
    for (std::vector<int>* v : {&r_tox, &r_eff, &n_tox_pending, &n_eff_pending, &flag_n}) {
      v->assign(N, 0);
    }
    for (std::vector<double>* v : {&f_tox, &f_eff, &p_tox, &p_eff, &flag_tox_sum, &flag_eff_sum}) {
      v->assign(N, 0.0);
    }
  }

  void reset() {
    patients.clear();
    tox_pending.clear();
    eff_pending.clear();
    std::fill(tox_known.begin(), tox_known.end(), 0);
    std::fill(eff_known.begin(), eff_known.end(), 0);
    std::fill(r_tox.begin(), r_tox.end(), 0);
    std::fill(r_eff.begin(), r_eff.end(), 0);
    std::fill(flag_n.begin(), flag_n.end(), 0);  // doses without patients keep no-data flags
  }
};

// One outcome's grades at time t: grades that became known since the last decision join the
// known counts; the pending ones add the followed share (t - arrival) / window of their dose, in
// enrolment order, and are counted per dose.
template <class KnownAt, class Cat>
void tite_get_visit_pending(double t, double window, int G, const std::vector<GetTimedPatient>& pts,
                            std::vector<int>& pending, std::vector<int>& known, std::vector<int>& r,
                            std::vector<int>& n_pending, std::vector<double>& f, KnownAt known_at,
                            Cat cat) {
  std::fill(n_pending.begin(), n_pending.end(), 0);
  std::fill(f.begin(), f.end(), 0.0);
  std::size_t kept = 0;
  for (const int i : pending) {
    const GetTimedPatient& p = pts[i];
    const int j = p.dose;
    if (t >= known_at(p)) {
      ++r[j];
      ++known[static_cast<std::size_t>(j) * G + cat(p)];
    } else {
      f[j] += (t - p.arrival) / window;
      ++n_pending[j];
      pending[kept++] = i;
    }
  }
  pending.resize(kept);
}

// What is known at time t of every dose: patients per category with a pending grade counted in
// category 0, the summed scores, and the estimates p = s / (largest score * (r + f)) with r the
// grades known and f the followed shares of the pending ones. Doses without patients keep
// zeros.
void tite_get_estimates(const GetDesign& d, const EtTiming& tm, double t, GetTrial& g,
                        TiteGetTrial& tr) {
  const int N = d.n_doses;
  const int GT = d.n_tox_cat;
  const int GE = d.n_eff_cat;
  tite_get_visit_pending(
      t, tm.tox_window, GT, tr.patients, tr.tox_pending, tr.tox_known, tr.r_tox, tr.n_tox_pending,
      tr.f_tox, [](const GetTimedPatient& p) { return p.tox_known_at; },
      [](const GetTimedPatient& p) { return p.tox_cat; });
  tite_get_visit_pending(
      t, tm.eff_window, GE, tr.patients, tr.eff_pending, tr.eff_known, tr.r_eff, tr.n_eff_pending,
      tr.f_eff, [](const GetTimedPatient& p) { return p.eff_known_at; },
      [](const GetTimedPatient& p) { return p.eff_cat; });
  for (int j = 0; j < N; ++j) {
    if (g.n[j] == 0) continue;  // counts, sums and estimates stay 0 from the trial's start
    int* ct = &g.tox_cat[static_cast<std::size_t>(j) * GT];
    int* ce = &g.eff_cat[static_cast<std::size_t>(j) * GE];
    const int* kt = &tr.tox_known[static_cast<std::size_t>(j) * GT];
    const int* ke = &tr.eff_known[static_cast<std::size_t>(j) * GE];
    for (int k = 0; k < GT; ++k) ct[k] = kt[k];
    for (int k = 0; k < GE; ++k) ce[k] = ke[k];
    ct[0] += tr.n_tox_pending[j];
    ce[0] += tr.n_eff_pending[j];
    g.tox_sum[j] = get_score_sum(ct, d.tox_scores);
    g.eff_sum[j] = get_score_sum(ce, d.eff_scores);
    tr.p_tox[j] = g.tox_sum[j] / (d.max_tox_score * (tr.r_tox[j] + tr.f_tox[j]));
    tr.p_eff[j] = g.eff_sum[j] / (d.max_eff_score * (tr.r_eff[j] + tr.f_eff[j]));
  }
}

void tite_gboin_et_run_trial(const GetDesign& d, const EtTiming& tm, GetTrial& g,
                             TiteGetTrial& tr) {
  const int N = d.n_doses;
  const int K = static_cast<int>(d.cohort_sizes.size());
  g.reset(d);
  tr.reset();
  std::fill(tr.p_tox.begin(), tr.p_tox.end(), 0.0);
  std::fill(tr.p_eff.begin(), tr.p_eff.end(), 0.0);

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
      tr.tox_pending.push_back(static_cast<int>(tr.patients.size()));
      tr.eff_pending.push_back(static_cast<int>(tr.patients.size()));
      tr.patients.push_back(get_draw_timed_patient(d, tm, j, tr.arrival[k]));
    }
    g.n[j] += size;

    // Wait until enough patients at the dose are fully followed; decide on what is known then.
    t = et_wait_for_followed(tr.patients, j, tm.min_followed_frac, due);
    tite_get_estimates(d, tm, t, g, tr);

    // The neighbour rule compares the efficacy estimates (0 for doses never treated).
    const int code =
        et_boundary_decision(tr.p_tox[j], tr.p_eff[j], d.lambda_e, d.lambda_d, d.eta_e);
    const int proposed = et_proposed_dose(code, c, N, g.n.data(), tr.p_eff.data());
    // Elimination on the known quasi-events among all enrolled patients: a pending patient
    // counts as a patient without an event. Untried doses keep the no-data flags; a dose whose
    // patients and sums are those of its last refresh keeps its flags.
    for (int k = 0; k < N; ++k) {
      if (g.n[k] == 0) continue;
      if (g.n[k] == tr.flag_n[k] && g.tox_sum[k] == tr.flag_tox_sum[k] &&
          g.eff_sum[k] == tr.flag_eff_sum[k]) {
        continue;
      }
      get_refresh_flags(d, g, k);
      tr.flag_n[k] = g.n[k];
      tr.flag_tox_sum[k] = g.tox_sum[k];
      tr.flag_eff_sum[k] = g.eff_sum[k];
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
    Rcpp::IntegerVector cohort_sizes, int start_dose, int n_stop, double lambda_e, double lambda_d,
    double eta_e, double tox_elim_rate, double eff_lower_limit, double cutoff_eli,
    double cutoff_futility, int relaxed_elimination, double tox_window, double eff_window,
    double accrual_rate, int accrual_type, int time_model, Rcpp::NumericVector tox_shape,
    Rcpp::NumericVector tox_scale, Rcpp::NumericVector eff_shape, Rcpp::NumericVector eff_scale,
    double min_followed_frac) {
  // Preconditions, all before the first draw.
  check_int("n_sims", n_sims, 0, INT_MAX);
  GetDesign d;
  get_make_design(
      d, tox_prob.begin(), tox_prob.nrow(), tox_prob.ncol(), eff_prob.begin(), eff_prob.nrow(),
      eff_prob.ncol(), tox_scores.begin(), static_cast<int>(tox_scores.size()), eff_scores.begin(),
      static_cast<int>(eff_scores.size()), rho, cohort_sizes.begin(),
      static_cast<int>(cohort_sizes.size()), start_dose, n_stop, lambda_e, lambda_d, eta_e,
      tox_elim_rate, eff_lower_limit, cutoff_eli, cutoff_futility, relaxed_elimination);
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
  // The pending-outcome bookkeeping grows with the square of a trial's patients: bound them as
  // the other time-to-event BOIN-ET designs do, far above any real trial.
  long long planned = 0;
  for (int m : d.cohort_sizes) planned += m;
  if (planned > kEtMaxPatients) {
    check_fail("`cohort_sizes` must add up to at most %lld patients, not %lld.", kEtMaxPatients,
               planned);
  }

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
  tr.init(d, largest);
  // The patient list never holds more than every cohort, nor more than n_stop - 1 patients per
  // dose plus the last cohort; room for a usual trial is made now, a larger list grows once.
  const std::size_t room = static_cast<std::size_t>(
      std::min<long long>({total, static_cast<long long>(N) * (n_stop - 1LL) + largest, 100000LL}));
  tr.patients.reserve(room);
  tr.tox_pending.reserve(room);
  tr.eff_pending.reserve(room);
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
  return Rcpp::List::create(
      Rcpp::Named("n_pts") = n_pts, Rcpp::Named("tox_sum") = tox_sum,
      Rcpp::Named("resp_sum") = resp_sum, Rcpp::Named("n_tox_cat") = n_tox_cat,
      Rcpp::Named("n_resp_cat") = n_resp_cat, Rcpp::Named("cohorts_used") = cohorts_used,
      Rcpp::Named("stop_code") = stop_code, Rcpp::Named("duration") = duration);
}
