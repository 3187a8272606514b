// Backfill designs: a BOIN dose-finding trial in continuous time that, while the dose decision
// waits for outcomes, enrols backfill patients at lower doses that have shown a response. One
// trial engine serves the simulation (live generators) and the replay of one trial from scripted
// streams of uniforms; the two differ only in their source of random numbers.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "dosewright.h"

namespace dosewright {

// One call's design, filled once from the routine's arguments and read-only afterwards.
struct BackfillDesign {
  int tite_mode;  // 1: decisions use the follow-up of pending patients; other: completed outcomes
  std::vector<double> true_tox;
  std::vector<double> true_resp;
  std::vector<int> cohort_sizes;
  int start_dose;  // 1-based
  int n_earlystop;
  bool earlystop_regardless;
  bool extrasafe;
  double target;
  double cutoff_eli;
  double offset;
  std::vector<int> b_e, b_d, b_elim;
  int max_n;  // cap on dose-finding patients
  double lambda_e;
  double lambda_d;
  double max_pending_frac;
  int min_completed;
  double min_followup_frac;
  double dlt_window;
  int accrual_dist;
  double accrual_rate;
  std::vector<DltTimeModel> tox_models;
  std::vector<DltTimeModel> resp_models;
  double rho;
  int bf_cap;
  int bf_lowest;
  int reconcile_lowest;
  int turn_away;
};

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Random numbers of a simulated trial: dose-finding DLT outcomes from R's stream, arrival gaps
// from the arrival generator, response outcomes and backfill DLT outcomes from the outcome
// generator.
struct LiveSource {
  Xoshiro256 arrival;
  Xoshiro256 outcome;
  double dose_finding() { return unif_rand(); }
  double gap(int dist, double rate) { return inter_arrival(dist, rate, arrival); }
  double extra() { return outcome.uniform(); }
};

// A caller-supplied stream of uniforms, taken in order; running out is an error.
struct ScriptedStream {
  std::vector<double> values;
  std::size_t pos;
  const char* name;

  double take() {
    if (pos >= values.size()) ran_out();
    return values[pos++];
  }
  [[noreturn]] void ran_out() const {
    Rcpp::stop(std::string("the scripted stream '") + name + "' ran out");
  }
};

// Random numbers of a replayed trial: the same three roles, each from its scripted stream.
struct ScriptedSource {
  ScriptedStream de, gap_u, extra_u;
  double dose_finding() { return de.take(); }
  double gap(int dist, double rate) {
    return inter_arrival(dist, rate, [this] { return gap_u.take(); });
  }
  double extra() { return extra_u.take(); }
};

}  // namespace

// Event time after `entry` of a patient whose uniform u gave the event (u < p).
inline double event_time(const DltTimeModel& m, double u, double entry) {
  return entry + dlt_time(m, u);
}

// The state of one backfill trial: its patients in enrolment order and the per-dose summaries
// that collect() derives from them at a given time.
struct BackfillTrial {
  const BackfillDesign* design;
  int J;
  // Per dose, recomputed by collect().
  std::vector<int> n, n_done, n_dlt, n_pending;
  std::vector<double> followup, followup_sum;
  // Per patient, in enrolment order.
  std::vector<int> dose, cohort;
  std::vector<double> entry, tox_end, resp_time;
  std::vector<unsigned char> dlt, backfill;
  // Per dose: backfill patients enrolled.
  std::vector<int> n_bf;

  void init(const BackfillDesign& d, std::size_t capacity) {
    design = &d;
    J = static_cast<int>(d.true_tox.size());
    n.assign(J, 0);
    n_done.assign(J, 0);
    n_dlt.assign(J, 0);
    n_pending.assign(J, 0);
    followup.assign(J, 0.0);
    followup_sum.assign(J, 0.0);
    n_bf.assign(J, 0);
    dose.reserve(capacity);
    cohort.reserve(capacity);
    entry.reserve(capacity);
    tox_end.reserve(capacity);
    resp_time.reserve(capacity);
    dlt.reserve(capacity);
    backfill.reserve(capacity);
  }

  void reset() {
    dose.clear();
    cohort.clear();
    entry.clear();
    tox_end.clear();
    resp_time.clear();
    dlt.clear();
    backfill.clear();
    std::fill(n_bf.begin(), n_bf.end(), 0);
  }

  int patients() const { return static_cast<int>(dose.size()); }

  template <class Source>
  void enroll(int d, double t_entry, double u_tox, bool is_backfill, int cohort_index,
              Source& source);
  void collect(double now);
  double imputed_rate(int d) const;
  int category_pooled(int first, int last) const;
  bool too_toxic_alone(int i, bool escalating) const;
  int reconcile(int current, int& decision) const;
};

// Adds one patient. The response uniform is always drawn first; a nonzero rho links it to the
// DLT uniform through correlated latent normals.
template <class Source>
void BackfillTrial::enroll(int d, double t_entry, double u_tox, bool is_backfill, int cohort_index,
                           Source& source) {
  const BackfillDesign& D = *design;
  double u_resp = source.extra();
  if (D.rho != 0.0) {
    // With |rho| = 1 the response's own normal has weight 0 and is left out, so that a uniform
    // of exactly 0 (an infinite quantile) cannot turn the weighted sum into NaN.
    const double w = std::sqrt(1.0 - D.rho * D.rho);
    const double z_tox = std_normal_quantile(u_tox) * D.rho;
    u_resp = std_normal_cdf(w != 0.0 ? std_normal_quantile(u_resp) * w + z_tox : z_tox);
  }
  const bool has_dlt = u_tox < D.true_tox[d];
  dose.push_back(d);
  entry.push_back(t_entry);
  tox_end.push_back(has_dlt ? event_time(D.tox_models[d], u_tox, t_entry) : t_entry + D.dlt_window);
  dlt.push_back(has_dlt ? 1 : 0);
  resp_time.push_back(u_resp < D.true_resp[d] ? event_time(D.resp_models[d], u_resp, t_entry)
                                              : kInf);
  backfill.push_back(is_backfill ? 1 : 0);
  cohort.push_back(cohort_index);
  if (is_backfill) ++n_bf[d];
}

// Per-dose summaries at time `now`: a patient's DLT outcome is known once now reaches the end
// of the DLT window (or the DLT itself); until then the patient is pending.
void BackfillTrial::collect(double now) {
  std::fill(n.begin(), n.end(), 0);
  std::fill(n_done.begin(), n_done.end(), 0);
  std::fill(n_dlt.begin(), n_dlt.end(), 0);
  std::fill(n_pending.begin(), n_pending.end(), 0);
  std::fill(followup_sum.begin(), followup_sum.end(), 0.0);
  const int P = patients();
  for (int p = 0; p < P; ++p) {
    const int d = dose[p];
    ++n[d];
    if (now >= tox_end[p]) {
      ++n_done[d];
      if (dlt[p]) ++n_dlt[d];
    } else {
      ++n_pending[d];
      followup_sum[d] += now - entry[p];
    }
  }
  const double W = design->dlt_window;
  for (int d = 0; d < J; ++d) followup[d] = followup_sum[d] / W;
}

// DLT rate at dose d (n[d] >= 1) with the pending patients counted as DLTs in proportion to the
// unexpired share of their window, at the odds of the dose's posterior mean rate.
double BackfillTrial::imputed_rate(int d) const {
  const double ph = (design->target / 2.0 + n_dlt[d]) / (n_done[d] + 1.0);
  return ((n_pending[d] - followup[d]) * ph / (1.0 - ph) + n_dlt[d]) / n[d];
}

// BOIN zone of the pooled data of doses first..last: 0 escalation, 1 stay, 2 de-escalation,
// -1 no data.
int BackfillTrial::category_pooled(int first, int last) const {
  const BackfillDesign& D = *design;
  if (D.tite_mode == 1) {
    double total = 0.0;
    int N = 0;
    for (int i = first; i <= last; ++i) {
      if (n[i] <= 0) continue;
      const double ph = (D.target / 2.0 + n_dlt[i]) / (n_done[i] + 1.0);
      total += (n_pending[i] - followup[i]) * ph / (1.0 - ph) + n_dlt[i];
      N += n[i];
    }
    if (N == 0) return -1;
    const double rate = total / N;
    if (rate <= D.lambda_e) return 0;
    if (rate > D.lambda_d) return 2;
    return 1;
  }
  int m = 0, y = 0;
  for (int i = first; i <= last; ++i) {
    m += n_done[i];
    y += n_dlt[i];
  }
  if (m == 0) return -1;
  if (y <= boundary_entry(D.b_e, m)) return 0;
  if (y < boundary_entry(D.b_d, m)) return 1;
  return 2;
}

// Whether the data of dose i alone are above the escalation zone and in the de-escalation zone;
// with `escalating`, being above the escalation zone suffices.
bool BackfillTrial::too_toxic_alone(int i, bool escalating) const {
  const BackfillDesign& D = *design;
  if (D.tite_mode == 1) {
    const double rate = imputed_rate(i);
    return rate > D.lambda_e && (rate > D.lambda_d || escalating);
  }
  const int m = n_done[i];
  return m >= 1 && n_dlt[i] > boundary_entry(D.b_e, m) &&
         (n_dlt[i] >= boundary_entry(D.b_d, m) || escalating);
}

// Reconciles the dose-finding decision at dose `current` with the data of the backfill doses
// below it. A backfill dose in conflict is pooled with the doses up to the current one; the
// pooled zone replaces the decision, and a de-escalation goes to the highest dose whose pooled
// data with the conflicting dose are not in the de-escalation zone. Returns that dose or -1.
int BackfillTrial::reconcile(int current, int& decision) const {
  if (current <= 0) return -1;
  const BackfillDesign& D = *design;
  int b = -1;
  for (int i = 0; i < current; ++i) {
    if (n_bf[i] < 1 || !too_toxic_alone(i, decision == 0)) continue;
    b = i;
    if (D.reconcile_lowest == 1) break;
  }
  if (b < 0) return -1;
  const int z = category_pooled(b, current);
  if (z == 0) {
    decision = 0;
    return -1;
  }
  if (z == 1) {
    decision = 1;
    return -1;
  }
  decision = 2;
  for (int d = current - 1; d >= b; --d) {
    if (category_pooled(b, d) != 2) return d;
  }
  return std::max(b - 1, 0);
}

namespace {

// The dose a patient arriving at time `now` may be backfilled to while dose finding at dose
// `current` waits, or -1. Backfill opens at or above the lowest dose that has shown a response,
// below the current dose and below the first dose whose own and pooled data are too toxic.
int backfill_dose(const BackfillTrial& T, int current, double now,
                  const std::vector<unsigned char>& eliminated) {
  if (current == 0) return -1;
  const BackfillDesign& D = *T.design;
  const int P = T.patients();
  int a = T.J;
  for (int p = 0; p < P; ++p) {
    if (T.resp_time[p] <= now && T.dose[p] < a) a = T.dose[p];
  }
  if (a >= current) return -1;
  int upper = current;
  for (int i = 0; i < current; ++i) {
    if (T.n[i] < 1) continue;
    if (T.too_toxic_alone(i, false) && T.category_pooled(i, i + 1) == 2) {
      upper = i;
      break;
    }
  }
  int chosen = -1;
  for (int j = a; j < upper; ++j) {
    if (eliminated[j] || T.n[j] >= D.bf_cap) continue;
    chosen = j;
    if (D.bf_lowest != 0) break;
  }
  return chosen;
}

// Per-trial scalars beside the trial record.
struct BackfillState {
  std::vector<unsigned char> eliminated;
  int d;
  double t;
  int enrolled;  // dose-finding patients
  int cohorts_used;
  int stop_code;
  int n_suspensions;
  double time_suspended;
  int n_turned_away;
};

enum BackfillStop {
  kBfStopLowestEliminated = 0,
  kBfStopExtraSafety = 1,
  kBfStopEarly = 2,
  kBfStopMaxN = 3,
  kBfStopCohortsDone = 4
};

inline void eliminate_from(std::vector<unsigned char>& eliminated, int j) {
  std::fill(eliminated.begin() + j, eliminated.end(), 1);
}

// The decision before dose-finding cohort k >= 1. Loops while dose finding waits, enrolling
// backfill patients, turning arrivals away or jumping to the next event. Returns false when the
// trial ends.
template <class Source>
bool backfill_decide(const BackfillDesign& D, BackfillTrial& T, BackfillState& s, int k,
                     Source& src) {
  const int J = T.J;
  const bool tite = D.tite_mode == 1;
  const double ready_offset = D.min_followup_frac * D.dlt_window;
  const TiteRule rule{0, D.target, D.lambda_e, D.lambda_d, D.max_pending_frac, D.min_completed};
  std::vector<unsigned char>& elim = s.eliminated;
  bool waited = false;
  for (;;) {
    T.collect(s.t);
    const int d = s.d;
    const int P = T.patients();
    // Elimination counts: every patient under the time-to-event rule (pending ones count as
    // without a DLT), completed outcomes only otherwise.
    const std::vector<int>& cnt = tite ? T.n : T.n_done;
    int decision = -1;
    int target_dose = -1;
    bool previous_cohort_pending = false;
    if (!tite) {
      for (int p = 0; p < P; ++p) {
        if (T.cohort[p] == k - 1 && T.tox_end[p] > s.t) {
          previous_cohort_pending = true;
          break;
        }
      }
    }
    if (previous_cohort_pending) {
      // The completed-outcome rule waits for the whole previous cohort.
      decision = kTiteSuspend;
    } else {
      // Elimination and the extra safety rule at the current dose.
      const int c = cnt[d];
      const int y = T.n_dlt[d];
      if (c >= 1) {
        const int e = boundary_entry(D.b_elim, c);
        if (e > 0 && y >= e) {
          eliminate_from(elim, d);
          if (d == 0) {
            s.stop_code = kBfStopLowestEliminated;
            return false;
          }
        } else if (e > 0 && D.extrasafe && c > 2 && d == 0) {
          if (post_prob_above(D.target, T.n_dlt[0], c) > D.cutoff_eli - D.offset) {
            s.stop_code = kBfStopExtraSafety;
            return false;
          }
        }
      }
      // Elimination anywhere: the first dose whose count reaches its elimination boundary.
      for (int j = 0; j < J; ++j) {
        if (cnt[j] < 1) continue;
        const int e = boundary_entry(D.b_elim, cnt[j]);
        if (e > 0 && T.n_dlt[j] >= e) {
          eliminate_from(elim, j);
          break;
        }
      }
      if (elim[0]) {
        s.stop_code = kBfStopLowestEliminated;
        return false;
      }
      if (!elim[d]) {
        if (!tite) {
          const int m = T.n_done[d];
          if (y <= boundary_entry(D.b_e, m)) {
            decision = kTiteEscalate;
          } else if (y >= boundary_entry(D.b_d, m)) {
            decision = kTiteDeescalate;
          } else {
            decision = kTiteStay;
          }
        } else {
          // Follow-up requirement: every pending patient at d followed for the required share.
          double ready = -kInf;
          for (int p = 0; p < P; ++p) {
            if (T.dose[p] == d && s.t < T.tox_end[p] && T.entry[p] > ready) ready = T.entry[p];
          }
          if (ready > -kInf) ready += ready_offset;
          const int nd = T.n[d];
          decision = tite_rule_decide(rule, nd, y, T.n_pending[d], T.followup[d], s.t >= ready,
                                      boundary_entry(D.b_e, nd), boundary_entry(D.b_d, nd));
        }
        if (decision != kTiteSuspend) target_dose = T.reconcile(d, decision);
      }
      // Early stopping once n_earlystop patients are at the current dose.
      if (T.n[d] >= D.n_earlystop) {
        if (D.earlystop_regardless || decision == kTiteStay ||
            (decision == kTiteDeescalate && d == 0) ||
            (decision == kTiteEscalate && (d == J - 1 || elim[d + 1]))) {
          s.stop_code = kBfStopEarly;
          return false;
        }
      }
    }

    if (decision == kTiteSuspend) {
      if (!waited) {
        ++s.n_suspensions;
        waited = true;
      }
      const int b = backfill_dose(T, d, s.t, elim);
      if (b >= 0) {
        const double u_tox = src.extra();
        T.enroll(b, s.t, u_tox, true, -1, src);
        const double g = src.gap(D.accrual_dist, D.accrual_rate);
        s.t += g;
        s.time_suspended += g;
      } else if (D.turn_away == 1) {
        ++s.n_turned_away;
        const double g = src.gap(D.accrual_dist, D.accrual_rate);
        s.t += g;
        s.time_suspended += g;
      } else {
        // Jump to the next event that can change the decision or open a backfill dose.
        const int n_pat = T.patients();
        bool any_response = false;
        for (int p = 0; p < n_pat; ++p) {
          if (T.resp_time[p] <= s.t) {
            any_response = true;
            break;
          }
        }
        double t_next = kInf;
        double ready = -kInf;
        for (int p = 0; p < n_pat; ++p) {
          const bool pending = T.tox_end[p] > s.t;
          if (pending && (any_response || T.dose[p] == d)) t_next = std::min(t_next, T.tox_end[p]);
          if (T.resp_time[p] > s.t) t_next = std::min(t_next, T.resp_time[p]);
          if (pending && T.dose[p] == d && T.entry[p] > ready) ready = T.entry[p];
        }
        if (tite && ready > -kInf) {
          ready += ready_offset;
          if (ready > s.t) t_next = std::min(t_next, ready);
        }
        s.time_suspended += t_next - s.t;
        s.t = t_next;
      }
      continue;
    }

    // Act on the decision and move on to the next cohort.
    if (elim[d]) {
      int lowest = 0;
      while (!elim[lowest]) ++lowest;
      s.d = lowest - 1;
    } else if (decision == kTiteEscalate) {
      if (d < J - 1 && !elim[d + 1]) s.d = d + 1;
    } else if (decision == kTiteDeescalate) {
      s.d = target_dose >= 0 ? target_dose : std::max(d - 1, 0);
    }
    return true;
  }
}

// One backfill trial, from a reset trial record to its end; `u` holds one cohort's uniforms.
template <class Source>
void backfill_run_trial(const BackfillDesign& D, BackfillTrial& T, BackfillState& s,
                        std::vector<double>& u, Source& src) {
  const int K = static_cast<int>(D.cohort_sizes.size());
  T.reset();
  std::fill(s.eliminated.begin(), s.eliminated.end(), 0);
  s.d = D.start_dose - 1;
  s.t = 0.0;
  s.enrolled = 0;
  s.cohorts_used = 0;
  s.stop_code = kBfStopCohortsDone;
  s.n_suspensions = 0;
  s.time_suspended = 0.0;
  s.n_turned_away = 0;
  for (int k = 0; k < K; ++k) {
    if (k > 0 && !backfill_decide(D, T, s, k, src)) return;
    s.cohorts_used = k + 1;
    const int m = D.cohort_sizes[k];
    if (m <= 0) {
      s.enrolled += m;
      if (s.enrolled >= D.max_n) {
        s.stop_code = kBfStopMaxN;
        return;
      }
    } else {
      // The cohort's DLT uniforms, in patient order, before anything else of the cohort.
      for (int i = 0; i < m; ++i) u[i] = src.dose_finding();
      int keep = m;
      bool capped = false;
      if (s.enrolled + m >= D.max_n) {
        s.stop_code = kBfStopMaxN;
        keep = std::min(m, std::max(0, D.max_n - s.enrolled));
        capped = true;
        if (keep == 0) return;
      }
      for (int i = 0; i < keep; ++i) {
        if (i > 0) s.t += src.gap(D.accrual_dist, D.accrual_rate);
        T.enroll(s.d, s.t, u[i], false, k, src);
      }
      s.enrolled += keep;
      if (capped) return;
    }
    // The next cohort's first patient arrives one gap after this cohort (drawn after the last
    // cohort too).
    s.t += src.gap(D.accrual_dist, D.accrual_rate);
  }
}

// Patients a trial may hold: the dose-finding cohorts (up to the cap) and the backfill patients
// the cap per dose allows; only a guide for reserving the per-patient columns.
std::size_t backfill_capacity(const BackfillDesign& D) {
  long long total = 0;
  for (int m : D.cohort_sizes) total += std::max(m, 0);
  total = std::min<long long>(total, std::max(D.max_n, 0));
  total += static_cast<long long>(D.true_tox.size()) * std::max(D.bf_cap, 0);
  return static_cast<std::size_t>(std::min<long long>(total + 1, 100000));
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

namespace {

// Fills the design record from the routine arguments shared by the simulation and the replay.
BackfillDesign backfill_make_design(
    int tite_mode, const Rcpp::NumericVector& true_tox, const Rcpp::NumericVector& true_resp,
    const Rcpp::IntegerVector& cohort_sizes, int start_dose, int n_earlystop,
    bool earlystop_regardless, bool extrasafe, double target, double cutoff_eli, double offset,
    const Rcpp::IntegerVector& b_e, const Rcpp::IntegerVector& b_d,
    const Rcpp::IntegerVector& b_elim, int max_n, double lambda_e, double lambda_d,
    double max_pending_frac, int min_completed, double min_followup_frac, double dlt_window,
    int accrual_dist, double accrual_rate, int dlt_time_dist, double late_dlt_frac,
    double resp_window, double late_resp_frac, double rho, int bf_cap, int bf_lowest,
    int reconcile_lowest, int turn_away) {
  BackfillDesign D;
  D.tite_mode = tite_mode;
  D.true_tox.assign(true_tox.begin(), true_tox.end());
  D.true_resp.assign(true_resp.begin(), true_resp.end());
  D.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  D.start_dose = start_dose;
  D.n_earlystop = n_earlystop;
  D.earlystop_regardless = earlystop_regardless;
  D.extrasafe = extrasafe;
  D.target = target;
  D.cutoff_eli = cutoff_eli;
  D.offset = offset;
  D.b_e.assign(b_e.begin(), b_e.end());
  D.b_d.assign(b_d.begin(), b_d.end());
  D.b_elim.assign(b_elim.begin(), b_elim.end());
  D.max_n = max_n;
  D.lambda_e = lambda_e;
  D.lambda_d = lambda_d;
  D.max_pending_frac = max_pending_frac;
  D.min_completed = min_completed;
  D.min_followup_frac = min_followup_frac;
  D.dlt_window = dlt_window;
  D.accrual_dist = accrual_dist;
  D.accrual_rate = accrual_rate;
  const int J = static_cast<int>(D.true_tox.size());
  D.tox_models.resize(J);
  D.resp_models.resize(J);
  for (int j = 0; j < J; ++j) {
    D.tox_models[j] = dlt_time_model(D.true_tox[j], dlt_window, late_dlt_frac, dlt_time_dist);
    D.resp_models[j] = dlt_time_model(D.true_resp[j], resp_window, late_resp_frac, dlt_time_dist);
  }
  D.rho = rho;
  D.bf_cap = bf_cap;
  D.bf_lowest = bf_lowest;
  D.reconcile_lowest = reconcile_lowest;
  D.turn_away = turn_away;
  return D;
}

void init_state(BackfillState& s, int J) { s.eliminated.assign(J, 0); }

// Preconditions of the design arguments that the simulation and the replay share.
void check_backfill_args(int tite_mode, const Rcpp::NumericVector& true_tox,
                         const Rcpp::NumericVector& true_resp,
                         const Rcpp::IntegerVector& cohort_sizes, int start_dose, int n_earlystop,
                         double target, double cutoff_eli, double offset,
                         const Rcpp::IntegerVector& b_e, const Rcpp::IntegerVector& b_d,
                         const Rcpp::IntegerVector& b_elim, int max_n, double lambda_e,
                         double lambda_d, double max_pending_frac, int min_completed,
                         double min_followup_frac, double dlt_window, int accrual_dist,
                         double accrual_rate, int dlt_time_dist, double late_dlt_frac,
                         double resp_window, double late_resp_frac, double rho, int bf_cap,
                         int bf_lowest, int reconcile_lowest, int turn_away) {
  const int J = static_cast<int>(true_tox.size());
  check_int("tite_mode", tite_mode, INT_MIN + 1, INT_MAX);
  check_min_length("true_tox", J, 1, "one per dose");
  check_probs("true_tox", true_tox.begin(), J);
  check_min_length("true_resp", true_resp.size(), J, "one per dose of `true_tox`");
  check_probs("true_resp", true_resp.begin(), J);
  const long long total =
      check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
  check_int("start_dose", start_dose, 1, J);
  check_int("n_earlystop", n_earlystop, 0, INT_MAX);
  check_prob("target", target);
  check_prob("cutoff_eli", cutoff_eli);
  check_finite("offset", offset);
  const int L = check_boundary_tables(b_e.begin(), b_e.size(), b_d.begin(), b_d.size(),
                                      b_elim.begin(), b_elim.size());
  check_int("max_n", max_n, 0, INT_MAX);
  check_finite("lambda_e", lambda_e);
  check_finite("lambda_d", lambda_d);
  check_prob("max_pending_frac", max_pending_frac);
  check_int("min_completed", min_completed, 0, INT_MAX);
  check_prob("min_followup_frac", min_followup_frac);
  check_positive("dlt_window", dlt_window);
  check_int("accrual_dist", accrual_dist, INT_MIN + 1, INT_MAX);
  check_positive("accrual_rate", accrual_rate);
  // A wait turns arrivals away or backfills them one by one until the current dose's pending
  // patients complete: bound the arrivals within one DLT window.
  if (accrual_rate * dlt_window > 10000.0) {
    check_fail("`accrual_rate` times `dlt_window` (the expected arrivals within one DLT window) "
               "must be at most 10000, not %g.",
               accrual_rate * dlt_window);
  }
  check_int("dlt_time_dist", dlt_time_dist, INT_MIN + 1, INT_MAX);
  check_positive("resp_window", resp_window);
  if (dlt_time_dist == 0) {
    check_open_prob("late_dlt_frac", late_dlt_frac);
    check_open_prob("late_resp_frac", late_resp_frac);
  }
  check_real("rho", rho, -1.0, 1.0);
  check_int("bf_cap", bf_cap, 0, kMaxPatients);
  check_int("bf_lowest", bf_lowest, INT_MIN + 1, INT_MAX);
  check_int("reconcile_lowest", reconcile_lowest, INT_MIN + 1, INT_MAX);
  check_int("turn_away", turn_away, INT_MIN + 1, INT_MAX);
  // Pooled counts reach every dose-finding patient and up to bf_cap patients per dose.
  const long long reach = std::min<long long>(total, max_n) + static_cast<long long>(J) * bf_cap;
  if (L < reach) {
    check_fail("`b_e`, `b_d` and `b_elim` must have at least %lld entries, one per patient count "
               "that a dose or a pooled range of doses can reach (the dose-finding patients and "
               "`bf_cap` backfill patients per dose), not %d.",
               reach, L);
  }
}

int largest_cohort(const BackfillDesign& D) {
  int m = 1;
  for (int c : D.cohort_sizes) m = std::max(m, c);
  return m;
}

}  // namespace

// [[Rcpp::export]]
Rcpp::List backfill_simulate_cpp(int n_sims, int tite_mode, Rcpp::NumericVector true_tox,
                                 Rcpp::NumericVector true_resp, Rcpp::IntegerVector cohort_sizes,
                                 int start_dose, int n_earlystop, bool earlystop_regardless,
                                 bool extrasafe, double target, double cutoff_eli, double offset,
                                 Rcpp::IntegerVector b_e, Rcpp::IntegerVector b_d,
                                 Rcpp::IntegerVector b_elim, int max_n, double lambda_e,
                                 double lambda_d, double max_pending_frac, int min_completed,
                                 double min_followup_frac, double dlt_window, int accrual_dist,
                                 double accrual_rate, int dlt_time_dist, double late_dlt_frac,
                                 double resp_window, double late_resp_frac, double rho, int bf_cap,
                                 int bf_lowest, int reconcile_lowest, int turn_away, double seed) {
  check_int("n_sims", n_sims, 0, INT_MAX);
  check_backfill_args(tite_mode, true_tox, true_resp, cohort_sizes, start_dose, n_earlystop, target,
                      cutoff_eli, offset, b_e, b_d, b_elim, max_n, lambda_e, lambda_d,
                      max_pending_frac, min_completed, min_followup_frac, dlt_window,
                      accrual_dist, accrual_rate, dlt_time_dist, late_dlt_frac, resp_window,
                      late_resp_frac, rho, bf_cap, bf_lowest, reconcile_lowest, turn_away);
  check_seed("seed", seed);
  check_result_size("n_sims", (5.0 * true_tox.size() + 6.0) * n_sims,
                    (20.0 * true_tox.size() + 32.0) * n_sims);
  const BackfillDesign D = backfill_make_design(
      tite_mode, true_tox, true_resp, cohort_sizes, start_dose, n_earlystop, earlystop_regardless,
      extrasafe, target, cutoff_eli, offset, b_e, b_d, b_elim, max_n, lambda_e, lambda_d,
      max_pending_frac, min_completed, min_followup_frac, dlt_window, accrual_dist, accrual_rate,
      dlt_time_dist, late_dlt_frac, resp_window, late_resp_frac, rho, bf_cap, bf_lowest,
      reconcile_lowest, turn_away);
  const int J = static_cast<int>(D.true_tox.size());
  const int N = n_sims > 0 ? n_sims : 0;

  Rcpp::IntegerMatrix n_pts(N, J), n_tox(N, J), n_bf(N, J), n_resp(N, J);
  Rcpp::LogicalMatrix eliminated(N, J);
  Rcpp::IntegerVector cohorts_used(N), stop_code(N), n_suspensions(N), n_turned_away(N);
  Rcpp::NumericVector duration(N), time_suspended(N);
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* nb = n_bf.begin();
  int* nr = n_resp.begin();
  int* el = eliminated.begin();

  LiveSource src;
  const std::uint64_t s = static_cast<std::uint64_t>(static_cast<std::int64_t>(seed));
  src.arrival.seed(s);
  src.outcome.seed(s ^ 0xd1b54a32d192ed03ULL);

  BackfillTrial T;
  T.init(D, backfill_capacity(D));
  BackfillState st;
  init_state(st, J);
  std::vector<double> u(largest_cohort(D));
  std::vector<int> pts(J), tox(J), bf(J), resp(J);

  for (int i = 0; i < N; ++i) {
    poll_interrupt(i);
    backfill_run_trial(D, T, st, u, src);
    std::fill(pts.begin(), pts.end(), 0);
    std::fill(tox.begin(), tox.end(), 0);
    std::fill(bf.begin(), bf.end(), 0);
    std::fill(resp.begin(), resp.end(), 0);
    double dur = 0.0;
    const int P = T.patients();
    for (int p = 0; p < P; ++p) {
      const int d = T.dose[p];
      ++pts[d];
      tox[d] += T.dlt[p];
      bf[d] += T.backfill[p];
      if (std::isfinite(T.resp_time[p])) ++resp[d];
      if (T.tox_end[p] > dur) dur = T.tox_end[p];
    }
    for (int j = 0; j < J; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * N + i;
      np[cell] = pts[j];
      nt[cell] = tox[j];
      nb[cell] = bf[j];
      nr[cell] = resp[j];
      el[cell] = st.eliminated[j];
    }
    cohorts_used[i] = st.cohorts_used;
    stop_code[i] = st.stop_code;
    duration[i] = dur;
    n_suspensions[i] = st.n_suspensions;
    time_suspended[i] = st.time_suspended;
    n_turned_away[i] = st.n_turned_away;
  }
  return Rcpp::List::create(
      Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox, Rcpp::Named("n_bf") = n_bf,
      Rcpp::Named("n_resp") = n_resp, Rcpp::Named("eliminated") = eliminated,
      Rcpp::Named("cohorts_used") = cohorts_used, Rcpp::Named("stop_code") = stop_code,
      Rcpp::Named("duration") = duration, Rcpp::Named("n_suspensions") = n_suspensions,
      Rcpp::Named("time_suspended") = time_suspended, Rcpp::Named("n_turned_away") = n_turned_away);
}

// [[Rcpp::export]]
Rcpp::List backfill_replay_cpp(
    Rcpp::NumericVector de_u, Rcpp::NumericVector gap_u, Rcpp::NumericVector extra_u, int tite_mode,
    Rcpp::NumericVector true_tox, Rcpp::NumericVector true_resp, Rcpp::IntegerVector cohort_sizes,
    int start_dose, int n_earlystop, bool earlystop_regardless, bool extrasafe, double target,
    double cutoff_eli, double offset, Rcpp::IntegerVector b_e, Rcpp::IntegerVector b_d,
    Rcpp::IntegerVector b_elim, int max_n, double lambda_e, double lambda_d,
    double max_pending_frac, int min_completed, double min_followup_frac, double dlt_window,
    int accrual_dist, double accrual_rate, int dlt_time_dist, double late_dlt_frac,
    double resp_window, double late_resp_frac, double rho, int bf_cap, int bf_lowest,
    int reconcile_lowest, int turn_away) {
  check_uniforms("de_u", de_u.begin(), de_u.size());
  check_uniforms("gap_u", gap_u.begin(), gap_u.size());
  check_uniforms("extra_u", extra_u.begin(), extra_u.size());
  check_backfill_args(tite_mode, true_tox, true_resp, cohort_sizes, start_dose, n_earlystop, target,
                      cutoff_eli, offset, b_e, b_d, b_elim, max_n, lambda_e, lambda_d,
                      max_pending_frac, min_completed, min_followup_frac, dlt_window,
                      accrual_dist, accrual_rate, dlt_time_dist, late_dlt_frac, resp_window,
                      late_resp_frac, rho, bf_cap, bf_lowest, reconcile_lowest, turn_away);
  const BackfillDesign D = backfill_make_design(
      tite_mode, true_tox, true_resp, cohort_sizes, start_dose, n_earlystop, earlystop_regardless,
      extrasafe, target, cutoff_eli, offset, b_e, b_d, b_elim, max_n, lambda_e, lambda_d,
      max_pending_frac, min_completed, min_followup_frac, dlt_window, accrual_dist, accrual_rate,
      dlt_time_dist, late_dlt_frac, resp_window, late_resp_frac, rho, bf_cap, bf_lowest,
      reconcile_lowest, turn_away);
  const int J = static_cast<int>(D.true_tox.size());

  ScriptedSource src;
  src.de.values.assign(de_u.begin(), de_u.end());
  src.de.pos = 0;
  src.de.name = "de_u";
  src.gap_u.values.assign(gap_u.begin(), gap_u.end());
  src.gap_u.pos = 0;
  src.gap_u.name = "gap_u";
  src.extra_u.values.assign(extra_u.begin(), extra_u.end());
  src.extra_u.pos = 0;
  src.extra_u.name = "extra_u";

  BackfillTrial T;
  T.init(D, backfill_capacity(D));
  BackfillState st;
  init_state(st, J);
  std::vector<double> u(largest_cohort(D));
  backfill_run_trial(D, T, st, u, src);

  const int P = T.patients();
  Rcpp::IntegerVector dose(P);
  Rcpp::LogicalVector backfill(P), dlt(P);
  Rcpp::NumericVector entry(P), done(P), response(P);
  for (int p = 0; p < P; ++p) {
    dose[p] = T.dose[p] + 1;
    backfill[p] = T.backfill[p];
    dlt[p] = T.dlt[p];
    entry[p] = T.entry[p];
    done[p] = T.tox_end[p];
    response[p] = T.resp_time[p];
  }
  Rcpp::IntegerVector used(3);
  used[0] = static_cast<int>(src.de.pos);
  used[1] = static_cast<int>(src.gap_u.pos);
  used[2] = static_cast<int>(src.extra_u.pos);
  return Rcpp::List::create(
      Rcpp::Named("dose") = dose, Rcpp::Named("backfill") = backfill, Rcpp::Named("dlt") = dlt,
      Rcpp::Named("entry") = entry, Rcpp::Named("done") = done, Rcpp::Named("response") = response,
      Rcpp::Named("cohorts_used") = Rcpp::IntegerVector::create(st.cohorts_used),
      Rcpp::Named("stop_code") = Rcpp::IntegerVector::create(st.stop_code),
      Rcpp::Named("n_suspensions") = Rcpp::IntegerVector::create(st.n_suspensions),
      Rcpp::Named("used") = used);
}
