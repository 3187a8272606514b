// TITE combination BOIN12: combination BOIN12 for late-onset toxicity and efficacy. Patients arrive
// over time and are treated at one combination of two drugs at a time; each patient's DLT and
// response are assessed over windows after enrolment. At each decision the DLT and response rates
// of every combination count pending outcomes by the share of their windows followed, the
// admissible combinations come from posterior probabilities, and the next combination is chosen
// among the current one and its grid neighbours by desirabilities whose quasi-events impute the
// pending outcomes. The grid rules are combination BOIN12's, the pending-outcome rules
// TITE-BOIN12's and the arrivals, event times and waiting rule those of the ET timing model.
//
// The grid has A levels of drug A (rows) and B levels of drug B (columns); combination (r, c),
// 0-based, is stored at r + A * c. Simulation results are arrays (trial, a, b), trial fastest.
#include <Rcpp.h>
#include <Rmath.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "dosewright.h"

namespace dosewright {

namespace {

// One design for the whole of one call. Of combination BOIN12's record the grid designs' fixed
// fields are set by cb12_check_design(); the tables stay empty, because admissibility comes from
// posterior probabilities. BOIN12's time-to-event fields hold the rules: phi_t and cutoff_t (the
// elimination rule of every combination but (1, 1)), phi_e and cutoff_e (futility) and the
// imputation of pending outcomes.
struct TiteCb12Design {
  Cb12Design cb;
  double lowest_cutoff_t = 0.0;  // elimination cutoff of the lowest combination (1, 1)
  int pending_as_none = 0;       // non-zero: pending outcomes count in full as no event
};

// Per-trial state, reset and reused from trial to trial.
struct TiteCb12Trial {
  std::vector<TitePatient> patients;
  std::vector<int> n, x_t, x_e, x_te;  // per combination; n counts pending patients too
  std::vector<double> arrival;         // arrivals of the cohort being enrolled
  std::vector<TiteDoseSummary> summary;
  TiteSummaryScratch scratch;
  std::vector<double> desirability;
  std::vector<unsigned char> adm;
  int cohorts_used = 0;
  int stop_code = kB12StopCohortsDone;
  double duration = 0.0;
};

// The memos of one call: desirabilities of combinations without pending outcomes, and the two
// posterior tails (upper at phi_t, lower at phi_e).
struct TiteCb12Memos {
  B12Memo desirability;
  TiteTailMemo tox, eff;
};

// Admissible combinations at the evaluation time from their summaries. A combination is too toxic
// when P(p_T > phi_t) reaches its cutoff (lowest_cutoff_t for (1, 1)), for p_T ~ Beta(1 + DLTs,
// 1 + DLT outcomes known without DLT + followed shares of the pending ones); elimination spreads
// to every combination at least as high in both drugs. A combination not eliminated is futile,
// and removed alone, when P(p_E <= phi_e) reaches cutoff_e. With pending_as_none every pending
// patient counts in full as one without event: the second shape is 1 + patients - events.
bool tite_cb12_admissible_set(const TiteDoseSummary* s, const TiteCb12Design& d, unsigned char* adm,
                              TiteCb12Memos& memo) {
  const B12Design& b = d.cb.b12;
  const bool as_none = d.pending_as_none != 0;
  // Second shape less 1, summed as (known without event + pending) + 1.
  auto tox_rest = [&](const TiteDoseSummary& t) {
    return as_none ? t.n - t.tox_events : t.tox_none + t.tox_pending;
  };
  auto eff_rest = [&](const TiteDoseSummary& t) {
    return as_none ? t.n - t.eff_events : t.eff_none + t.eff_pending;
  };
  return cb12_grid_admissible(
      d.cb.n_dose_a, d.cb.n_dose_b,
      [&](int i) {
        const double cutoff = i == 0 ? d.lowest_cutoff_t : b.cutoff_t;
        return tite_tail_reaches(1.0 + s[i].tox_events, 1.0, tox_rest(s[i]), cutoff, memo.tox);
      },
      [&](int i) {
        return tite_tail_reaches(1.0 + s[i].eff_events, 1.0, eff_rest(s[i]), b.cutoff_e, memo.eff);
      },
      adm);
}

// The latest time any outcome of the trial becomes known, and t if later.
double tite_cb12_last_known(const std::vector<TitePatient>& patients, double t) {
  for (const TitePatient& p : patients) t = std::max(t, std::max(p.tox_time, p.eff_time));
  return t;
}

void tite_cb12_run_trial(const TiteCb12Design& d, const EtTiming& tm, TiteCb12Trial& tr,
                         TiteCb12Memos& memo, Cb12Scratch& scratch) {
  const Cb12Design& cd = d.cb;
  const B12Design& b = cd.b12;
  const int A = cd.n_dose_a;
  const int AB = A * cd.n_dose_b;
  const int K = static_cast<int>(b.cohort_sizes.size());
  tr.patients.clear();
  std::fill(tr.n.begin(), tr.n.end(), 0);
  tr.cohorts_used = 0;
  tr.stop_code = kB12StopCohortsDone;
  B12DesirabilitySource src;
  src.given = tr.desirability.data();

  double T = 0.0;
  int e = cd.start_a + A * cd.start_b;
  for (int k = 0; k < K; ++k) {
    ++tr.cohorts_used;
    const int m = b.cohort_sizes[k];
    // Arrivals one gap apart from the clock, then the arrival due for the next cohort; all gaps
    // of the cohort are drawn before any outcome.
    tr.arrival[0] = T;
    for (int i = 1; i < m; ++i) tr.arrival[i] = tr.arrival[i - 1] + et_next_gap(tm);
    const double last = tr.arrival[m - 1];
    const double next = k < K - 1 ? last + et_next_gap(tm) : 0.0;
    for (int i = 0; i < m; ++i) tr.patients.push_back(tite_draw_patient(b, tm, e, tr.arrival[i]));
    tr.n[e] += m;

    // The decision is due when the next cohort's first patient arrives (after the last cohort,
    // once every outcome is known), later while too few patients at e are fully followed.
    T = k == K - 1 ? tite_cb12_last_known(tr.patients, last) : next;
    T = et_wait_for_followed(tr.patients, e, tm.min_followed_frac, T);

    tite_dose_summaries(tr.patients, AB, T, tm.tox_window, tm.eff_window, b.u00, b.u11,
                        b.impute_method, tr.summary.data(), &tr.scratch);
    if (!tite_cb12_admissible_set(tr.summary.data(), d, tr.adm.data(), memo)) {
      tr.stop_code = kB12StopNoAdmissible;
      break;
    }
    // Only admissible combinations can be candidates: their desirabilities, from the memo when
    // no outcome is pending (the quasi-events then recur from trial to trial).
    for (int i = 0; i < AB; ++i) {
      if (!tr.adm[i]) continue;
      const TiteDoseSummary& s = tr.summary[i];
      tr.desirability[i] =
          s.tox_pending == 0.0 && s.eff_pending == 0.0
              ? memo.desirability.desirability(s.n, s.quasi_events)
              : b12_desirability(s.n, s.quasi_events, b.prior_a, b.prior_b, b.utility_bench);
    }
    // The DLT rate at e: the time-to-event estimate, or the known DLTs over every patient at e.
    const double p =
        d.pending_as_none != 0 ? tr.summary[e].tox_events / tr.n[e] : tr.summary[e].pi_tox;
    int stop = kB12StopCohortsDone;
    const int nx = cb12_next_combination(cd, e, tr.n.data(), p, tr.adm.data(), src, scratch, stop);
    if (nx < 0) {
      tr.stop_code = stop;
      break;
    }
    e = nx;
  }
  // A trial stopped for want of an admissible combination ends at that decision; otherwise once
  // every outcome is known.
  const bool halted = tr.stop_code == kB12StopNoAdmissible || tr.stop_code == kB12StopStrict;
  tr.duration = halted ? T : tite_cb12_last_known(tr.patients, T);
  std::fill(tr.x_t.begin(), tr.x_t.end(), 0);
  std::fill(tr.x_e.begin(), tr.x_e.end(), 0);
  std::fill(tr.x_te.begin(), tr.x_te.end(), 0);
  for (const TitePatient& p : tr.patients) {
    tr.x_t[p.dose] += p.tox;
    tr.x_e[p.dose] += p.eff;
    tr.x_te[p.dose] += p.tox && p.eff;
  }
}

// Patients of one simulated trial at most: the summaries of every decision read every patient.
constexpr long long kTiteCb12MaxPatients = 10000;

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List tite_comb_boin12_simulate_cpp(
    int n_sims, Rcpp::NumericVector true_tox, Rcpp::NumericVector true_eff,
    Rcpp::NumericVector true_eff_no_tox, Rcpp::NumericVector true_eff_tox, int outcome_model,
    double rho, int n_dose_a, int n_dose_b, Rcpp::IntegerVector cohort_sizes, int start_a,
    int start_b, int n_earlystop, bool earlystop_regardless, int n_hold, int random_tiebreak,
    int strict_stop, double lambda_e, double lambda_d, double u00, double u11, double prior_a,
    double prior_b, double utility_bench, double phi_t, double phi_e, double cutoff_t,
    double lowest_cutoff_t, double cutoff_e, int impute_method, int pending_as_none,
    double tox_window, double eff_window, double accrual_rate, int accrual_type, int time_model,
    Rcpp::NumericVector tox_shape, Rcpp::NumericVector tox_scale, Rcpp::NumericVector eff_shape,
    Rcpp::NumericVector eff_scale, double min_followed_frac) {
  TiteCb12Design d;
  Cb12Design& cd = d.cb;
  B12Design& b = cd.b12;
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
  b.table_n_max = 0;
  b.phi_t = phi_t;
  b.phi_e = phi_e;
  b.cutoff_t = cutoff_t;
  b.cutoff_e = cutoff_e;
  b.impute_method = impute_method;
  cd.n_dose_a = n_dose_a;
  cd.n_dose_b = n_dose_b;
  d.lowest_cutoff_t = lowest_cutoff_t;
  d.pending_as_none = pending_as_none;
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

  // Preconditions, all before the first draw: the grid design's own (cohorts of at least one
  // patient, no tables), then the size of a trial and of the grid, the posterior rules and the
  // timing.
  cb12_check_design(cd, n_sims, start_a, start_b, false, true);
  long long total = 0;
  for (int m : b.cohort_sizes) total += m;
  if (total > kTiteCb12MaxPatients) {
    check_fail("`cohort_sizes` must add up to at most %lld patients, not %lld.",
               kTiteCb12MaxPatients, total);
  }
  const int AB = check_grid("n_dose_a", n_dose_a, "n_dose_b", n_dose_b);
  check_prob("phi_t", phi_t);
  check_prob("phi_e", phi_e);
  check_finite("cutoff_t", cutoff_t);
  check_finite("lowest_cutoff_t", lowest_cutoff_t);
  check_finite("cutoff_e", cutoff_e);
  et_check_switch("impute_method", impute_method);
  et_check_switch("pending_as_none", pending_as_none);
  if (time_model != NA_INTEGER && time_model != 1) {
    const std::pair<const char*, std::size_t> weibull[] = {{"tox_shape", tm.tox_shape.size()},
                                                           {"tox_scale", tm.tox_scale.size()},
                                                           {"eff_shape", tm.eff_shape.size()},
                                                           {"eff_scale", tm.eff_scale.size()}};
    for (const auto& w : weibull) {
      check_length(w.first, static_cast<std::ptrdiff_t>(w.second), AB,
                   "one per combination under Weibull event times");
    }
  }
  et_check_timing(tm, AB);
  const int S = n_sims;
  const double cells = static_cast<double>(S) * AB;
  check_result_size("n_sims", 4.0 * cells + 3.0 * S, 16.0 * cells + 16.0 * S);

  const R_xlen_t size = static_cast<R_xlen_t>(S) * AB;
  // Every element is written below, trial by trial.
  Rcpp::IntegerVector n_pts(Rcpp::no_init(size)), n_tox(Rcpp::no_init(size)),
      n_resp(Rcpp::no_init(size)), n_tox_resp(Rcpp::no_init(size));
  Rcpp::IntegerVector cohorts_used(S), stop_code(S);
  Rcpp::NumericVector duration(S);
  Rcpp::IntegerVector dims = Rcpp::IntegerVector::create(S, cd.n_dose_a, cd.n_dose_b);
  n_pts.attr("dim") = dims;
  n_tox.attr("dim") = dims;
  n_resp.attr("dim") = dims;
  n_tox_resp.attr("dim") = dims;
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* nr = n_resp.begin();
  int* ntr = n_tox_resp.begin();

  int largest = 1;
  for (int m : b.cohort_sizes) largest = std::max(largest, m);
  const std::size_t capacity = b12_memo_capacity(static_cast<int>(total));
  TiteCb12Memos memo;
  memo.desirability.init(prior_a, prior_b, utility_bench, capacity, true);
  memo.tox.init(phi_t, true, capacity, true);
  memo.eff.init(phi_e, false, capacity, true);
  TiteCb12Trial tr;
  tr.patients.reserve(static_cast<std::size_t>(total));
  tr.scratch.pending.reserve(static_cast<std::size_t>(total));
  tr.n.assign(AB, 0);
  tr.x_t.assign(AB, 0);
  tr.x_e.assign(AB, 0);
  tr.x_te.assign(AB, 0);
  tr.arrival.assign(largest, 0.0);
  tr.summary.resize(AB);
  tr.desirability.assign(AB, 0.0);
  tr.adm.assign(AB, 0);
  Cb12Scratch scratch;
  scratch.reset(AB);
  for (int i = 0; i < S; ++i) {
    poll_interrupt(i);
    tite_cb12_run_trial(d, tm, tr, memo, scratch);
    for (int c = 0; c < AB; ++c) {
      const R_xlen_t cell = static_cast<R_xlen_t>(c) * S + i;
      np[cell] = tr.n[c];
      nt[cell] = tr.x_t[c];
      nr[cell] = tr.x_e[c];
      ntr[cell] = tr.x_te[c];
    }
    cohorts_used[i] = tr.cohorts_used;
    stop_code[i] = tr.stop_code;
    duration[i] = tr.duration;
  }
  return Rcpp::List::create(
      Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox, Rcpp::Named("n_resp") = n_resp,
      Rcpp::Named("n_tox_resp") = n_tox_resp, Rcpp::Named("cohorts_used") = cohorts_used,
      Rcpp::Named("stop_code") = stop_code, Rcpp::Named("duration") = duration);
}
