// TITE-BOIN for a single agent: trial simulation in continuous time (arrivals, DLT times, pending
// patients, suspension of accrual) and the interim dose decision with pending patients.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include "dosewright.h"

namespace dosewright {
namespace {

// One call's design, copied once from the arguments.
struct TiteBoinDesign {
  std::vector<double> true_tox;
  std::vector<int> cohort_sizes;
  int start_dose;  // 1-based
  int n_earlystop;
  bool earlystop_regardless;
  bool extrasafe;
  double target;
  double cutoff_eli;
  double offset;
  std::vector<int> b_e, b_d, b_elim;
  int max_n;
  TiteRule rule;
  double min_followup_frac;
  double dlt_window;
  int accrual_dist;
  double accrual_rate;
  bool weighted_followup;
  double w[3];
  std::vector<DltTimeModel> models;  // one event-time model per dose
};

// One enrolled patient, kept in enrolment order for the whole trial.
struct TitePatient {
  int dose;  // 0-based
  double arrival;
  double end;  // DLT time, or arrival + window without a DLT
  bool dlt;
};

// Per-trial state, reset and reused from trial to trial.
struct TiteBoinTrial {
  std::vector<int> n, y_final, y_obs;
  std::vector<unsigned char> eliminated;
  std::vector<TitePatient> patients;
  std::vector<double> u;  // outcome uniforms of the cohort being enrolled
  int cohorts_used;
  int stop_code;
  double duration;
  int n_suspensions;
  double time_suspended;
};

enum TiteBoinStop {
  kStopLowestEliminated = 0,
  kStopExtraSafety = 1,
  kStopEarly = 2,
  kStopMaxN = 3,
  kStopCohortsDone = 4
};

// Eliminate dose j and every dose above it.
inline void eliminate_from(TiteBoinTrial& t, int j) {
  std::fill(t.eliminated.begin() + j, t.eliminated.end(), 1);
}

// Dose decision at time `now` with the current dose `dose` (0-based). Returns false when the
// trial ends (the stop code is set); otherwise leaves the dose for the next cohort in `dose` and
// moves `now` past any suspension of accrual.
bool tite_boin_decide(const TiteBoinDesign& d, TiteBoinTrial& t, int& dose, double& now) {
  const int J = static_cast<int>(d.true_tox.size());
  const double W = d.dlt_window;
  bool suspended = false;
  for (;;) {
    // What is known at this time: DLTs already seen at every dose, and the pending patients of
    // the current dose with their follow-up and the time their follow-up requirement is met.
    std::fill(t.y_obs.begin(), t.y_obs.end(), 0);
    int c = 0;
    double S = 0.0;
    double ready = -std::numeric_limits<double>::infinity();
    for (const TitePatient& p : t.patients) {
      if (p.dlt && p.end <= now) ++t.y_obs[p.dose];
      if (p.dose == dose && p.end > now) {
        ++c;
        if (d.weighted_followup) {
          const double x = 3.0 * (now - p.arrival) / W;
          double f = 0.0;
          for (int k = 0; k < 3; ++k) {
            f += d.w[k] * std::min(1.0, std::max(0.0, x - k));
          }
          S += f;
        } else {
          S += (now - p.arrival) / W;
        }
        ready = std::max(ready, p.arrival + d.min_followup_frac * W);
      }
    }

    // Elimination at the current dose, and the extra safety rule at the lowest dose. Pending
    // patients count as patients without a DLT.
    const int n = t.n[dose];
    const int y = t.y_obs[dose];
    const int e = boundary_entry(d.b_elim, n);
    if (e > 0 && y >= e) {
      eliminate_from(t, dose);
      if (dose == 0) {
        t.stop_code = kStopLowestEliminated;
        return false;
      }
    } else if (e > 0 && dose == 0 && d.extrasafe && t.n[0] >= 3) {
      if (post_prob_above(d.target, t.y_obs[0], t.n[0]) > d.cutoff_eli - d.offset) {
        t.stop_code = kStopExtraSafety;
        return false;
      }
    }
    // DLTs seen since a dose was left can eliminate it too: the lowest dose whose count reaches
    // its elimination boundary, and everything above it.
    for (int j = 0; j < J; ++j) {
      if (t.n[j] > 0) {
        const int ej = boundary_entry(d.b_elim, t.n[j]);
        if (ej > 0 && ej <= t.y_obs[j]) {
          eliminate_from(t, j);
          break;
        }
      }
    }
    if (t.eliminated[0]) {
      t.stop_code = kStopLowestEliminated;
      return false;
    }

    // The current dose is eliminated: go to the highest dose still open.
    if (t.eliminated[dose]) {
      if (n >= d.n_earlystop && d.earlystop_regardless) {
        t.stop_code = kStopEarly;
        return false;
      }
      int lowest = 0;
      while (!t.eliminated[lowest]) ++lowest;
      dose = lowest - 1;
      return true;
    }

    const int D = tite_rule_decide(d.rule, n, y, c, S, now >= ready,
                                   boundary_entry(d.b_e, n), boundary_entry(d.b_d, n));

    // Early stopping once n_earlystop patients have been treated at the current dose.
    if (n >= d.n_earlystop) {
      const bool top = dose == J - 1 || t.eliminated[dose + 1];
      if (d.earlystop_regardless || D == kTiteStay || (D == kTiteDeescalate && dose == 0) ||
          (D == kTiteEscalate && top)) {
        t.stop_code = kStopEarly;
        return false;
      }
    }

    switch (D) {
      case kTiteEscalate:
        if (dose < J - 1 && !t.eliminated[dose + 1]) ++dose;
        return true;
      case kTiteDeescalate:
        if (dose > 0) --dose;
        return true;
      case kTiteSuspend: {
        // Wait for the next pending patient at this dose to complete, or for the follow-up
        // requirement to be met if that comes first; then decide again.
        double next = std::numeric_limits<double>::infinity();
        for (const TitePatient& p : t.patients) {
          if (p.dose == dose && p.end > now) next = std::min(next, p.end);
        }
        if (ready > now) next = std::min(next, ready);
        if (!suspended) {
          ++t.n_suspensions;
          suspended = true;
        }
        t.time_suspended += next - now;
        now = next;
        break;
      }
      default:
        return true;  // stay
    }
  }
}

void tite_boin_run_trial(const TiteBoinDesign& d, TiteBoinTrial& t, Xoshiro256& gen) {
  const int K = static_cast<int>(d.cohort_sizes.size());
  std::fill(t.n.begin(), t.n.end(), 0);
  std::fill(t.y_final.begin(), t.y_final.end(), 0);
  std::fill(t.eliminated.begin(), t.eliminated.end(), 0);
  t.patients.clear();
  t.cohorts_used = 0;
  t.stop_code = kStopCohortsDone;
  t.duration = 0.0;
  t.n_suspensions = 0;
  t.time_suspended = 0.0;

  int dose = d.start_dose - 1;  // 0-based current dose
  double now = 0.0;
  int enrolled = 0;
  for (int c = 0; c < K; ++c) {
    const int m = d.cohort_sizes[c];
    if (c > 0 && !tite_boin_decide(d, t, dose, now)) break;
    t.cohorts_used = c + 1;

    // The cohort's outcome uniforms, drawn together before anyone is enrolled.
    for (int k = 0; k < m; ++k) t.u[k] = unif_rand();

    // The cap: the cohort that reaches max_n is the last, and only its first patients count.
    int keep = m;
    const bool capped = enrolled + m >= d.max_n;
    if (capped) {
      t.stop_code = kStopMaxN;
      keep = std::min(std::max(d.max_n - enrolled, 0), m);
    }

    // Enrolment: patients arrive one inter-arrival time apart; a patient with a DLT has it at a
    // time drawn from the dose's event-time model by the same uniform.
    const double p = d.true_tox[dose];
    for (int k = 0; k < keep; ++k) {
      if (k > 0) now += inter_arrival(d.accrual_dist, d.accrual_rate, gen);
      TitePatient pt;
      pt.dose = dose;
      pt.arrival = now;
      pt.dlt = t.u[k] < p;
      pt.end = pt.dlt ? now + dlt_time(d.models[dose], t.u[k]) : now + d.dlt_window;
      t.patients.push_back(pt);
      ++t.n[dose];
      if (pt.dlt) ++t.y_final[dose];
    }
    if (capped) break;
    enrolled += m;
    // The next cohort's first patient arrives one inter-arrival time after this cohort's last.
    now += inter_arrival(d.accrual_dist, d.accrual_rate, gen);
  }

  // The trial lasts until the last enrolled patient has completed follow-up.
  for (const TitePatient& pt : t.patients) t.duration = std::max(t.duration, pt.end);
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List tite_boin_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox,
                                  Rcpp::IntegerVector cohort_sizes, int start_dose,
                                  int n_earlystop, bool earlystop_regardless, bool extrasafe,
                                  double target, double cutoff_eli, double offset,
                                  Rcpp::IntegerVector b_e, Rcpp::IntegerVector b_d,
                                  Rcpp::IntegerVector b_elim, int max_n, int tite_rule,
                                  double lambda_e, double lambda_d, double max_pending_frac,
                                  int min_completed, double min_followup_frac, double dlt_window,
                                  int accrual_dist, double accrual_rate, int dlt_time_dist,
                                  double late_dlt_frac, bool weighted_followup,
                                  Rcpp::NumericVector followup_weights, double accrual_seed) {
  {
    const int J = static_cast<int>(true_tox.size());
    check_int("n_sims", n_sims, 0, INT_MAX);
    check_min_length("true_tox", true_tox.size(), 1, "one per dose");
    check_probs("true_tox", true_tox.begin(), true_tox.size());
    check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
    check_int("start_dose", start_dose, 1, J);
    check_int("n_earlystop", n_earlystop, 1, INT_MAX);
    check_prob("target", target);
    check_prob("cutoff_eli", cutoff_eli);
    check_finite("offset", offset);
    check_boundary_tables(b_e.begin(), b_e.size(), b_d.begin(), b_d.size(), b_elim.begin(),
                          b_elim.size());
    check_int("max_n", max_n, 0, INT_MAX);
    check_int("tite_rule", tite_rule, INT_MIN + 1, INT_MAX);
    check_finite("lambda_e", lambda_e);
    check_finite("lambda_d", lambda_d);
    check_prob("max_pending_frac", max_pending_frac);
    check_int("min_completed", min_completed, 0, INT_MAX);
    check_prob("min_followup_frac", min_followup_frac);
    check_positive("dlt_window", dlt_window);
    check_int("accrual_dist", accrual_dist, INT_MIN + 1, INT_MAX);
    check_positive("accrual_rate", accrual_rate);
    check_int("dlt_time_dist", dlt_time_dist, INT_MIN + 1, INT_MAX);
    if (dlt_time_dist == 0) check_open_prob("late_dlt_frac", late_dlt_frac);
    if (weighted_followup) {
      check_length("followup_weights", followup_weights.size(), 3, "one per third of the window");
      check_reals("followup_weights", followup_weights.begin(), 3, 0.0, R_PosInf);
      check_finite("followup_weights", followup_weights[0] + followup_weights[1] +
                                           followup_weights[2]);
    }
    check_seed("accrual_seed", accrual_seed);
    check_result_size("n_sims", (3.0 * J + 5.0) * n_sims, (12.0 * J + 28.0) * n_sims);
  }
  TiteBoinDesign d;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_dose = start_dose;
  d.n_earlystop = n_earlystop;
  d.earlystop_regardless = earlystop_regardless;
  d.extrasafe = extrasafe;
  d.target = target;
  d.cutoff_eli = cutoff_eli;
  d.offset = offset;
  d.b_e.assign(b_e.begin(), b_e.end());
  d.b_d.assign(b_d.begin(), b_d.end());
  d.b_elim.assign(b_elim.begin(), b_elim.end());
  d.max_n = max_n;
  d.rule.rule = tite_rule;
  d.rule.target = target;
  d.rule.lambda_e = lambda_e;
  d.rule.lambda_d = lambda_d;
  d.rule.max_pending_frac = max_pending_frac;
  d.rule.min_completed = min_completed;
  d.min_followup_frac = min_followup_frac;
  d.dlt_window = dlt_window;
  d.accrual_dist = accrual_dist;
  d.accrual_rate = accrual_rate;
  d.weighted_followup = weighted_followup;
  for (int k = 0; k < 3; ++k) {
    d.w[k] = k < followup_weights.size() ? followup_weights[k] : 0.0;
  }

  const int J = static_cast<int>(d.true_tox.size());
  d.models.reserve(J);
  for (int j = 0; j < J; ++j) {
    d.models.push_back(dlt_time_model(d.true_tox[j], dlt_window, late_dlt_frac, dlt_time_dist));
  }

  Xoshiro256 gen;
  gen.seed(static_cast<std::uint64_t>(static_cast<std::int64_t>(accrual_seed)));

  const int N = n_sims > 0 ? n_sims : 0;
  Rcpp::IntegerMatrix n_pts(N, J), n_tox(N, J);
  Rcpp::LogicalMatrix eliminated(N, J);
  Rcpp::IntegerVector cohorts_used(N), stop_code(N), n_suspensions(N);
  Rcpp::NumericVector duration(N), time_suspended(N);
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* el = eliminated.begin();

  // The patient list never holds more than the cap or the sum of the cohorts.
  long long total = 0;
  int largest = 1;
  for (int m : d.cohort_sizes) {
    total += m;
    largest = std::max(largest, m);
  }
  TiteBoinTrial t;
  t.n.assign(J, 0);
  t.y_final.assign(J, 0);
  t.y_obs.assign(J, 0);
  t.eliminated.assign(J, 0);
  t.u.assign(largest, 0.0);
  t.patients.reserve(static_cast<std::size_t>(std::min<long long>(max_n, total)));
  for (int i = 0; i < N; ++i) {
    poll_interrupt(i);
    tite_boin_run_trial(d, t, gen);
    for (int j = 0; j < J; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * N + i;
      np[cell] = t.n[j];
      nt[cell] = t.y_final[j];
      el[cell] = t.eliminated[j];
    }
    cohorts_used[i] = t.cohorts_used;
    stop_code[i] = t.stop_code;
    duration[i] = t.duration;
    n_suspensions[i] = t.n_suspensions;
    time_suspended[i] = t.time_suspended;
  }
  return Rcpp::List::create(
      Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
      Rcpp::Named("eliminated") = eliminated, Rcpp::Named("cohorts_used") = cohorts_used,
      Rcpp::Named("stop_code") = stop_code, Rcpp::Named("duration") = duration,
      Rcpp::Named("n_suspensions") = n_suspensions,
      Rcpp::Named("time_suspended") = time_suspended);
}

// [[Rcpp::export]]
Rcpp::IntegerVector tite_decision_cpp(Rcpp::IntegerVector n_pts, Rcpp::IntegerVector n_tox,
                                      Rcpp::IntegerVector n_pending,
                                      Rcpp::NumericVector followup_total,
                                      Rcpp::NumericVector followup_min, int tite_rule,
                                      double target, double lambda_e, double lambda_d,
                                      double max_pending_frac, int min_completed,
                                      double followup_min_required, Rcpp::IntegerVector b_e,
                                      Rcpp::IntegerVector b_d, Rcpp::IntegerVector b_elim) {
  {
    const R_xlen_t m = n_pts.size();
    check_length("n_tox", n_tox.size(), m, "as many as `n_pts`");
    check_length("n_pending", n_pending.size(), m, "as many as `n_pts`");
    check_length("followup_total", followup_total.size(), m, "as many as `n_pts`");
    check_length("followup_min", followup_min.size(), m, "as many as `n_pts`");
    const int L = check_boundary_tables(b_e.begin(), b_e.size(), b_d.begin(), b_d.size(),
                                        b_elim.begin(), b_elim.size());
    check_ints("n_pts", n_pts.begin(), m, 1, L);
    check_counts_within("n_tox", n_tox.begin(), "n_pts", n_pts.begin(), m);
    check_counts_within("n_pending", n_pending.begin(), "n_pts", n_pts.begin(), m);
    check_reals("followup_total", followup_total.begin(), m, 0.0, R_PosInf);
    check_reals("followup_min", followup_min.begin(), m, -R_PosInf, R_PosInf);
    check_int("tite_rule", tite_rule, INT_MIN + 1, INT_MAX);
    check_prob("target", target);
    check_finite("lambda_e", lambda_e);
    check_finite("lambda_d", lambda_d);
    check_prob("max_pending_frac", max_pending_frac);
    check_int("min_completed", min_completed, 0, INT_MAX);
    check_real("followup_min_required", followup_min_required, -R_PosInf, R_PosInf);
  }
  TiteRule rule;
  rule.rule = tite_rule;
  rule.target = target;
  rule.lambda_e = lambda_e;
  rule.lambda_d = lambda_d;
  rule.max_pending_frac = max_pending_frac;
  rule.min_completed = min_completed;
  const R_xlen_t m = n_pts.size();
  Rcpp::IntegerVector out(m);
  for (R_xlen_t i = 0; i < m; ++i) {
    // Tables are read at entry n itself: the caller supplies them long enough.
    const int n = n_pts[i];
    const int y = n_tox[i];
    const int e = b_elim[n - 1];
    if (e >= 1 && y >= e) {
      out[i] = kTiteEliminate;
      continue;
    }
    out[i] = tite_rule_decide(rule, n, y, n_pending[i], followup_total[i],
                              followup_min[i] >= followup_min_required, b_e[n - 1], b_d[n - 1]);
  }
  return out;
}
