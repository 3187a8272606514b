// TITE-BOIN12: BOIN12 for late-onset toxicity and efficacy. Patients arrive over time, each
// patient's DLT and response are assessed over windows after enrolment, and each decision counts
// pending outcomes by the share of their windows followed and imputes their expected utility.
// Holds the pending-outcome rules that TITE combination BOIN12 shares, the trial simulation and
// the interim quantities of a running trial.
#include <Rcpp.h>
#include <Rmath.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "dosewright.h"

namespace dosewright {

TitePatient tite_draw_patient(double p_tox, double p_eff, double p_eff_tox, double p_eff_no_tox,
                              int outcome_model, double rho, const EtTiming& tm, int j,
                              double entry) {
  const double u_t = unif_rand();
  const double u_e = unif_rand();
  const bool tox = u_t < p_tox;
  bool eff;
  double v;  // efficacy uniform on the scale of the marginal response probability
  if (outcome_model == 1) {
    const double q = tox ? p_eff_tox : p_eff_no_tox;
    eff = u_e < q;
    v = eff ? u_e / q * p_eff : 0.0;
  } else {
    v = et_correlated_uniform(u_t, u_e, rho);
    eff = v < p_eff;
  }
  const bool weibull = tm.time_model != 1;
  double t_tox = tm.tox_window;
  if (tox) {
    // A DLT within the window: uniform over it, or at the Weibull time of its uniform.
    const double t = weibull ? et_weibull_time(u_t, tm.tox_shape[j], tm.tox_scale[j])
                             : u_t * tm.tox_window / p_tox;
    t_tox = std::min(tm.tox_window, t);
  }
  double t_eff = tm.eff_window;
  if (eff && p_eff > 0.0) {
    const double t =
        weibull ? et_weibull_time(v, tm.eff_shape[j], tm.eff_scale[j]) : v * tm.eff_window / p_eff;
    t_eff = std::min(tm.eff_window, t);
  }
  return TitePatient{j, entry, entry + t_tox, entry + t_eff, tox, eff};
}

namespace {

// Imputed event indicator of a pending outcome followed for the fraction w of its window, from
// the dose's rate estimate p.
inline double tite_impute(double p, double w, int impute_method) {
  if (impute_method == 1) return p;
  const double denom = 1.0 - w * p;
  if (denom <= 0.0) return p;
  return (1.0 - w) * p / denom;
}

}  // namespace

void tite_dose_summaries(const std::vector<TitePatient>& patients, int N, double T,
                         double tox_window, double eff_window, double u00, double u11,
                         int impute_method, TiteDoseSummary* out, TiteSummaryScratch* scratch) {
  TiteSummaryScratch local;
  TiteSummaryScratch& w = scratch ? *scratch : local;
  w.pending.clear();
  w.counts.assign(4 * static_cast<std::size_t>(N), 0);
  w.score.assign(N, 0.0);
  const TiteDoseSummary empty{0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  std::fill(out, out + N, empty);
  // Known outcomes and the followed fractions of the pending ones. A patient with both outcomes
  // known counts like BOIN12's observed patients in the quasi-events; the others are kept for
  // imputation once the rates are known.
  const int np = static_cast<int>(patients.size());
  for (int i = 0; i < np; ++i) {
    const TitePatient& p = patients[i];
    TiteDoseSummary& s = out[p.dose];
    ++s.n;
    const bool tox_known = T >= p.tox_time;
    const bool eff_known = T >= p.eff_time;
    if (tox_known) {
      if (p.tox) {
        s.tox_events += 1.0;
      } else {
        s.tox_none += 1.0;
      }
    } else {
      s.tox_pending += (T - p.entry) / tox_window;
    }
    if (eff_known) {
      if (p.eff) {
        s.eff_events += 1.0;
      } else {
        s.eff_none += 1.0;
      }
    } else {
      s.eff_pending += (T - p.entry) / eff_window;
    }
    if (tox_known && eff_known) {
      int* c = &w.counts[4 * static_cast<std::size_t>(p.dose)];
      ++c[0];
      c[1] += p.tox;
      c[2] += p.eff;
      c[3] += p.tox && p.eff;
    } else {
      w.pending.push_back(i);
    }
  }
  for (int j = 0; j < N; ++j) {
    TiteDoseSummary& s = out[j];
    const double dt = s.tox_none + s.tox_events + s.tox_pending;
    const double de = s.eff_none + s.eff_events + s.eff_pending;
    s.pi_tox = dt > 0.0 ? s.tox_events / dt : 0.0;
    s.pi_resp = de > 0.0 ? s.eff_events / de : 0.0;
  }
  // Pending outcomes imputed: a patient whose imputed outcomes are certain counts like an
  // observed one; the others add the expected score of their four outcome pairs.
  for (int i : w.pending) {
    const TitePatient& p = patients[i];
    const TiteDoseSummary& s = out[p.dose];
    const double o = T >= p.tox_time
                         ? (p.tox ? 1.0 : 0.0)
                         : tite_impute(s.pi_tox, (T - p.entry) / tox_window, impute_method);
    const double e = T >= p.eff_time
                         ? (p.eff ? 1.0 : 0.0)
                         : tite_impute(s.pi_resp, (T - p.entry) / eff_window, impute_method);
    if ((o == 0.0 || o == 1.0) && (e == 0.0 || e == 1.0)) {
      const bool ot = o == 1.0;
      const bool ee = e == 1.0;
      int* c = &w.counts[4 * static_cast<std::size_t>(p.dose)];
      ++c[0];
      c[1] += ot;
      c[2] += ee;
      c[3] += ot && ee;
      continue;
    }
    w.score[p.dose] += (1.0 - e) * ((1.0 - o) * u00) + ((1.0 - o) * 100.0) * e + (o * u11) * e;
  }
  double cc = u00 + u11 - 100.0;
  if (std::fabs(cc) < 1e-9) cc = 0.0;
  for (int j = 0; j < N; ++j) {
    const int* c = &w.counts[4 * static_cast<std::size_t>(j)];
    out[j].quasi_events =
        ((cc * c[3] + ((c[0] - c[1] - c[2]) * u00 + 100.0 * c[2])) + w.score[j]) / 100.0;
  }
}

void TiteTailMemo::init(double at, bool upper_tail, std::size_t capacity, bool on) {
  q = at;
  upper = upper_tail;
  enabled = on;
  filled = 0;
  if (!on) {
    slots.clear();
    mask = limit = 0;
    return;
  }
  std::size_t size = 16;
  while (size < capacity) size <<= 1;
  slots.assign(size, Slot{0, 0, 0.0, false});
  mask = size - 1;
  limit = size / 2;
}

double TiteTailMemo::tail(double a, double b) {
  if (!enabled) return Rf_pbeta(q, a, b, upper ? 0 : 1, 0);
  std::uint64_t ab, bb;
  std::memcpy(&ab, &a, sizeof ab);
  std::memcpy(&bb, &b, sizeof bb);
  std::uint64_t h = ab ^ (bb * 0x9e3779b97f4a7c15ULL);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  std::size_t i = static_cast<std::size_t>(h) & mask;
  while (slots[i].used) {
    if (slots[i].a_bits == ab && slots[i].b_bits == bb) return slots[i].value;
    i = (i + 1) & mask;
  }
  const double v = Rf_pbeta(q, a, b, upper ? 0 : 1, 0);
  if (filled < limit) {
    slots[i] = Slot{ab, bb, v, true};
    ++filled;
  }
  return v;
}

double tite_tox_prob(const TiteDoseSummary& s, double phi_t) {
  return Rf_pbeta(phi_t, 1.0 + s.tox_events, (s.tox_none + 1.0) + s.tox_pending, 0, 0);
}

double tite_futility_prob(const TiteDoseSummary& s, double phi_e) {
  return Rf_pbeta(phi_e, 1.0 + s.eff_events, (s.eff_none + 1.0) + s.eff_pending, 1, 0);
}

// Whether a posterior tail with second shape b = base + pending reaches `cutoff`. The tail is
// monotone in b (decreasing for the upper tail, increasing for the lower one), and the whole
// numbers floor(b) and ceil(b) bracket b; their tails recur from decision to decision and come
// from the memo. Only when the bracket does not settle the comparison, with a margin far above
// the beta function's rounding, is the tail at b itself evaluated, so the answer is the one the
// exact tail gives.
bool tite_tail_reaches(double a, double base, double pending, double cutoff, TiteTailMemo& memo) {
  if (pending == 0.0) return memo.tail(a, base) >= cutoff;
  const double lo = memo.tail(a, base + std::floor(pending));
  const double hi = memo.tail(a, base + std::ceil(pending));
  const double least = std::min(lo, hi);
  const double most = std::max(lo, hi);
  const double margin = 1e-9;
  if (least >= cutoff + margin) return true;
  if (most < cutoff - margin) return false;
  return Rf_pbeta(memo.q, a, base + pending, memo.upper ? 0 : 1, 0) >= cutoff;
}

bool tite_admissible_set(const TiteDoseSummary* s, int N, const B12Design& d, unsigned char* adm,
                         TiteTailMemo* tox_memo, TiteTailMemo* eff_memo) {
  bool carry = false;
  bool any = false;
  for (int j = 0; j < N; ++j) {
    // Above a dose too toxic nothing is admissible, whatever its posterior probabilities.
    if (carry) {
      adm[j] = 0;
      continue;
    }
    const TiteDoseSummary& sj = s[j];
    const bool toxic = tox_memo ? tite_tail_reaches(1.0 + sj.tox_events, sj.tox_none + 1.0,
                                                    sj.tox_pending, d.cutoff_t, *tox_memo)
                                : tite_tox_prob(sj, d.phi_t) >= d.cutoff_t;
    if (toxic) {
      adm[j] = 0;
      carry = true;
      continue;
    }
    const bool futile = eff_memo ? tite_tail_reaches(1.0 + sj.eff_events, sj.eff_none + 1.0,
                                                     sj.eff_pending, d.cutoff_e, *eff_memo)
                                 : tite_futility_prob(sj, d.phi_e) >= d.cutoff_e;
    adm[j] = !futile;
    any = any || adm[j];
  }
  return any;
}

namespace {

// Per-trial state, reset and reused from trial to trial.
struct TiteB12Trial {
  std::vector<TitePatient> patients;
  std::vector<int> n, x_t, x_e, x_te;
  std::vector<double> arrival;  // arrivals of the cohort being enrolled
  std::vector<TiteDoseSummary> summary;
  TiteSummaryScratch scratch;
  std::vector<double> desirability;
  std::vector<unsigned char> adm;
  int cohorts_used;
  int stop_code;
  double duration;
};

// The memos of one call: desirabilities and the two posterior tails.
struct TiteB12Memos {
  B12Memo desirability;
  TiteTailMemo tox, eff;
  TiteTailMemo* tails = nullptr;  // &tox when the memos are on
};

// The latest time any outcome of the trial becomes known, and the clock if later.
double tite_last_known(const std::vector<TitePatient>& patients, double t) {
  for (const TitePatient& p : patients) t = std::max(t, std::max(p.tox_time, p.eff_time));
  return t;
}

void tite_b12_run_trial(const B12Design& d, const EtTiming& tm, TiteB12Trial& tr,
                        TiteB12Memos& memo) {
  const int N = static_cast<int>(d.true_tox.size());
  const int K = static_cast<int>(d.cohort_sizes.size());
  tr.patients.clear();
  std::fill(tr.n.begin(), tr.n.end(), 0);
  tr.cohorts_used = 0;
  tr.stop_code = kB12StopCohortsDone;
  B12DesirabilitySource src;
  src.given = tr.desirability.data();

  double T = 0.0;
  int c = d.start_dose - 1;
  for (int k = 0; k < K; ++k) {
    ++tr.cohorts_used;
    const int m = d.cohort_sizes[k];
    // Arrivals one gap apart from the clock, then the arrival due for the next cohort.
    tr.arrival[0] = T;
    for (int i = 1; i < m; ++i) tr.arrival[i] = tr.arrival[i - 1] + et_next_gap(tm);
    const double last = tr.arrival[m - 1];
    const double next = k < K - 1 ? last + et_next_gap(tm) : 0.0;
    for (int i = 0; i < m; ++i) tr.patients.push_back(tite_draw_patient(d, tm, c, tr.arrival[i]));
    tr.n[c] += m;

    // Decide when the next cohort is due (after the last one, once every outcome is known),
    // or later while too few patients at the dose are fully followed.
    T = k == K - 1 ? tite_last_known(tr.patients, last) : next;
    T = et_wait_for_followed(tr.patients, c, tm.min_followed_frac, T);

    tite_dose_summaries(tr.patients, N, T, tm.tox_window, tm.eff_window, d.u00, d.u11,
                        d.impute_method, tr.summary.data(), &tr.scratch);
    if (!tite_admissible_set(tr.summary.data(), N, d, tr.adm.data(), memo.tails,
                             memo.tails ? &memo.eff : nullptr)) {
      tr.stop_code = kB12StopNoAdmissible;
      break;
    }
    // The decision reads the desirability of the admissible doses next to the current one only.
    for (int j = std::max(c - 1, 0); j <= std::min(c + 1, N - 1); ++j) {
      if (!tr.adm[j]) continue;
      const TiteDoseSummary& s = tr.summary[j];
      tr.desirability[j] =
          s.tox_pending == 0.0 && s.eff_pending == 0.0
              ? memo.desirability.desirability(s.n, s.quasi_events)
              : b12_desirability(s.n, s.quasi_events, d.prior_a, d.prior_b, d.utility_bench);
    }
    int stop = kB12StopCohortsDone;
    const int nd =
        b12_next_dose(d, c, N, tr.n.data(), tr.summary[c].pi_tox, tr.adm.data(), src, stop);
    if (nd < 0) {
      tr.stop_code = stop;
      break;
    }
    c = nd;
  }
  // A trial stopped for want of an admissible dose ends at that decision; otherwise once every
  // outcome is known.
  const bool halted = tr.stop_code == kB12StopNoAdmissible || tr.stop_code == kB12StopStrict;
  tr.duration = halted ? T : tite_last_known(tr.patients, T);
  std::fill(tr.x_t.begin(), tr.x_t.end(), 0);
  std::fill(tr.x_e.begin(), tr.x_e.end(), 0);
  std::fill(tr.x_te.begin(), tr.x_te.end(), 0);
  for (const TitePatient& p : tr.patients) {
    tr.x_t[p.dose] += p.tox;
    tr.x_e[p.dose] += p.eff;
    tr.x_te[p.dose] += p.tox && p.eff;
  }
}

// ---- Argument checks ----

// The utility, prior and posterior-rule settings that the simulation and the interim share.
void check_b12_tite_rules(const B12Design& d) {
  check_real("u00", d.u00, 0.0, 100.0);
  check_real("u11", d.u11, 0.0, 100.0);
  check_positive("prior_a", d.prior_a);
  check_positive("prior_b", d.prior_b);
  check_prob("utility_bench", d.utility_bench);
  check_prob("phi_t", d.phi_t);
  check_prob("phi_e", d.phi_e);
  check_finite("cutoff_t", d.cutoff_t);
  check_finite("cutoff_e", d.cutoff_e);
  check_int("impute_method", d.impute_method, INT_MIN + 1, INT_MAX);
}

// The desirability memo is on unless the caller marked `cohort_sizes` with the attribute
// dw_no_memo = TRUE, which the benchmark and the tests use to time and check the plain
// evaluation; results are identical either way.
bool memo_wanted(SEXP x) {
  SEXP a = Rf_getAttrib(x, Rf_install("dw_no_memo"));
  return !(TYPEOF(a) == LGLSXP && XLENGTH(a) == 1 && LOGICAL(a)[0] == TRUE);
}

// Patients of one simulated trial at most: more than any dose-finding trial enrols, and few
// enough that the per-decision summaries of a trial stay quick.
constexpr long long kTiteMaxPatients = 10000;

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List tite_boin12_simulate_cpp(
    int n_sims, Rcpp::NumericVector true_tox, Rcpp::NumericVector true_eff,
    Rcpp::NumericVector true_eff_no_tox, Rcpp::NumericVector true_eff_tox, int outcome_model,
    double rho, Rcpp::IntegerVector cohort_sizes, int start_dose, int n_earlystop,
    bool earlystop_regardless, int n_hold, int n_explore, int random_tiebreak, int strict_stop,
    int explore_needs_current, double lambda_e, double lambda_d, double u00, double u11,
    double prior_a, double prior_b, double utility_bench, double phi_t, double phi_e,
    double cutoff_t, double cutoff_e, int impute_method, double tox_window, double eff_window,
    double accrual_rate, int accrual_type, int time_model, Rcpp::NumericVector tox_shape,
    Rcpp::NumericVector tox_scale, Rcpp::NumericVector eff_shape, Rcpp::NumericVector eff_scale,
    double min_followed_frac) {
  B12Design d;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.true_eff.assign(true_eff.begin(), true_eff.end());
  d.true_eff_no_tox.assign(true_eff_no_tox.begin(), true_eff_no_tox.end());
  d.true_eff_tox.assign(true_eff_tox.begin(), true_eff_tox.end());
  d.outcome_model = outcome_model;
  d.rho = rho;
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_dose = start_dose;
  d.n_earlystop = n_earlystop;
  d.earlystop_regardless = earlystop_regardless;
  d.n_hold = n_hold;
  d.n_explore = n_explore;
  d.random_tiebreak = random_tiebreak == 1 ? 1 : 0;
  d.strict_stop = strict_stop == 1 ? 1 : 0;
  d.explore_needs_current = explore_needs_current == 1 ? 1 : 0;
  d.lambda_e = lambda_e;
  d.lambda_d = lambda_d;
  d.u00 = u00;
  d.u11 = u11;
  d.prior_a = prior_a;
  d.prior_b = prior_b;
  d.utility_bench = utility_bench;
  d.table_n_max = 0;
  d.phi_t = phi_t;
  d.phi_e = phi_e;
  d.cutoff_t = cutoff_t;
  d.cutoff_e = cutoff_e;
  d.impute_method = impute_method;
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
  check_min_length("true_tox", true_tox.size(), 1, "one per dose");
  const int N = static_cast<int>(d.true_tox.size());
  const std::pair<const char*, const std::vector<double>*> probs[] = {
      {"true_tox", &d.true_tox},
      {"true_eff", &d.true_eff},
      {"true_eff_no_tox", &d.true_eff_no_tox},
      {"true_eff_tox", &d.true_eff_tox}};
  for (const auto& p : probs) {
    check_length(p.first, p.second->size(), N, "one per dose");
    check_probs(p.first, p.second->data(), N);
  }
  check_int("outcome_model", outcome_model, INT_MIN + 1, INT_MAX);
  check_real("rho", rho, -1.0, 1.0);
  const long long total =
      check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
  if (total > kTiteMaxPatients) {
    check_fail("`cohort_sizes` must add up to at most %lld patients, not %lld.", kTiteMaxPatients,
               total);
  }
  check_int("start_dose", start_dose, 1, N);
  const char* names[] = {"n_earlystop", "n_hold",      "n_explore",
                         "random_tiebreak", "strict_stop", "explore_needs_current"};
  const int values[] = {n_earlystop,     n_hold,      n_explore,
                        random_tiebreak, strict_stop, explore_needs_current};
  for (int k = 0; k < 6; ++k) check_int(names[k], values[k], INT_MIN + 1, INT_MAX);
  check_finite("lambda_e", lambda_e);
  et_check_number("lambda_d", lambda_d, lambda_e, HUGE_VAL, true, false);
  check_b12_tite_rules(d);
  et_check_timing(tm, N);
  // Four trial-by-dose matrices, two integer vectors and the durations.
  check_result_size("n_sims", (4.0 * N + 3.0) * n_sims, (16.0 * N + 16.0) * n_sims);

  const int S = n_sims;
  Rcpp::IntegerMatrix n_pts(S, N), n_tox(S, N), n_resp(S, N), n_tox_resp(S, N);
  Rcpp::IntegerVector cohorts_used(S), stop_code(S);
  Rcpp::NumericVector duration(S);
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* nr = n_resp.begin();
  int* ntr = n_tox_resp.begin();

  int largest = 1;
  for (int m : d.cohort_sizes) largest = std::max(largest, m);
  const bool memo_on = memo_wanted(cohort_sizes);
  const std::size_t capacity = b12_memo_capacity(static_cast<int>(total));
  TiteB12Memos memo;
  memo.desirability.init(prior_a, prior_b, utility_bench, capacity, memo_on);
  memo.tox.init(phi_t, true, capacity, memo_on);
  memo.eff.init(phi_e, false, capacity, memo_on);
  memo.tails = memo_on ? &memo.tox : nullptr;
  TiteB12Trial tr;
  tr.patients.reserve(static_cast<std::size_t>(total));
  tr.scratch.pending.reserve(static_cast<std::size_t>(total));
  tr.n.assign(N, 0);
  tr.x_t.assign(N, 0);
  tr.x_e.assign(N, 0);
  tr.x_te.assign(N, 0);
  tr.arrival.assign(largest, 0.0);
  tr.summary.resize(N);
  tr.desirability.assign(N, 0.0);
  tr.adm.assign(N, 0);
  for (int i = 0; i < S; ++i) {
    poll_interrupt(i);
    tite_b12_run_trial(d, tm, tr, memo);
    for (int j = 0; j < N; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * S + i;
      np[cell] = tr.n[j];
      nt[cell] = tr.x_t[j];
      nr[cell] = tr.x_e[j];
      ntr[cell] = tr.x_te[j];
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

// [[Rcpp::export]]
Rcpp::List tite_boin12_interim_cpp(Rcpp::IntegerVector pt_dose, Rcpp::NumericVector pt_entry,
                                   Rcpp::NumericVector pt_tox_time, Rcpp::NumericVector pt_eff_time,
                                   Rcpp::IntegerVector pt_tox, Rcpp::IntegerVector pt_eff,
                                   double current_time, int n_doses, double tox_window,
                                   double eff_window, double u00, double u11, double prior_a,
                                   double prior_b, double utility_bench, double phi_t, double phi_e,
                                   double cutoff_t, double cutoff_e, int impute_method) {
  B12Design d;
  d.u00 = u00;
  d.u11 = u11;
  d.prior_a = prior_a;
  d.prior_b = prior_b;
  d.utility_bench = utility_bench;
  d.phi_t = phi_t;
  d.phi_e = phi_e;
  d.cutoff_t = cutoff_t;
  d.cutoff_e = cutoff_e;
  d.impute_method = impute_method;
  const double T = current_time;

  // Preconditions.
  const R_xlen_t P = pt_dose.size();
  const std::pair<const char*, R_xlen_t> lens[] = {{"pt_entry", pt_entry.size()},
                                                   {"pt_tox_time", pt_tox_time.size()},
                                                   {"pt_eff_time", pt_eff_time.size()},
                                                   {"pt_tox", pt_tox.size()},
                                                   {"pt_eff", pt_eff.size()}};
  for (const auto& l : lens) check_length(l.first, l.second, P, "one per patient, as `pt_dose`");
  check_finite("current_time", T);
  check_int("n_doses", n_doses, 1, 100000);
  check_positive("tox_window", tox_window);
  check_positive("eff_window", eff_window);
  check_b12_tite_rules(d);
  check_finites("pt_entry", pt_entry.begin(), P);
  for (R_xlen_t i = 0; i < P; ++i) {
    const long long k = static_cast<long long>(i) + 1;
    if (pt_entry[i] > T) continue;  // not enrolled yet: never read
    const int dose = pt_dose[i];
    if (dose == NA_INTEGER || dose < 1 || dose > n_doses) {
      check_fail("`pt_dose` must hold doses from 1 to %d (`n_doses`); element %lld is %s.",
                 n_doses, k, dose == NA_INTEGER ? "NA" : std::to_string(dose).c_str());
    }
    if (std::isnan(pt_tox_time[i])) {
      Rcpp::stop("`pt_tox_time` must hold times, not NA; element %d is NA.", k);
    }
    if (std::isnan(pt_eff_time[i])) {
      Rcpp::stop("`pt_eff_time` must hold times, not NA; element %d is NA.", k);
    }
    if (pt_tox[i] == NA_INTEGER) Rcpp::stop("`pt_tox` must not be NA; element %d is NA.", k);
    if (pt_eff[i] == NA_INTEGER) Rcpp::stop("`pt_eff` must not be NA; element %d is NA.", k);
  }

  const int N = n_doses;
  std::vector<TitePatient> patients;
  patients.reserve(static_cast<std::size_t>(P));
  for (R_xlen_t i = 0; i < P; ++i) {
    if (pt_entry[i] > T) continue;
    patients.push_back(TitePatient{pt_dose[i] - 1, pt_entry[i], pt_tox_time[i], pt_eff_time[i],
                                   pt_tox[i] != 0, pt_eff[i] != 0});
  }
  std::vector<TiteDoseSummary> s(N);
  tite_dose_summaries(patients, N, T, tox_window, eff_window, u00, u11, impute_method, s.data());
  std::vector<unsigned char> adm(N);
  tite_admissible_set(s.data(), N, d, adm.data());

  Rcpp::IntegerVector n(N);
  Rcpp::NumericVector pi_tox(N), pi_resp(N), quasi_events(N), desirability(N);
  Rcpp::LogicalVector admissible(N);
  for (int j = 0; j < N; ++j) {
    n[j] = s[j].n;
    pi_tox[j] = s[j].pi_tox;
    pi_resp[j] = s[j].pi_resp;
    quasi_events[j] = s[j].quasi_events;
    desirability[j] = b12_desirability(s[j].n, s[j].quasi_events, prior_a, prior_b, utility_bench);
    admissible[j] = adm[j] != 0;
  }
  return Rcpp::List::create(
      Rcpp::Named("n") = n, Rcpp::Named("pi_tox") = pi_tox, Rcpp::Named("pi_resp") = pi_resp,
      Rcpp::Named("quasi_events") = quasi_events, Rcpp::Named("desirability") = desirability,
      Rcpp::Named("admissible") = admissible);
}
