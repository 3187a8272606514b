// BOIN-ET: the rules shared by the BOIN-ET family (decision code, neighbour rule, admissible
// set, move, OBD choice), the table-driven trial simulation and the OBD selection, and at the
// end the ET timing model that the time-to-event and backfill designs share.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "dosewright.h"

namespace dosewright {

// ---------------------------------------------------------------------------------------------
// Shared rules.
// ---------------------------------------------------------------------------------------------

int et_boundary_decision(double p_tox, double p_eff, double lambda_e, double lambda_d,
                         double eta_e) {
  // Tests run in this order. Example with lambda_e 0.25, lambda_d 0.35 and eta_e 0.5: toxicity 0.2
  // with efficacy 0.4 escalates; toxicity 0.2 with efficacy 0.6 fails the first test and stays;
  // toxicity 0.3 with efficacy 0.4 goes to the neighbour rule; toxicity 0.4 de-escalates whatever
  // the efficacy. An undefined efficacy estimate with low toxicity also ends at the neighbour
  // code, because every comparison with it is false.
  if (p_tox <= lambda_e && p_eff <= eta_e) return kEtEscalate;
  if (p_tox < lambda_d) return p_eff > eta_e ? kEtStay : kEtNeighbour;
  if (p_tox >= lambda_d) return kEtDeescalate;
  return kEtNeighbour;  // undefined toxicity estimate (0/0)
}

// current is 1-based while n and eff are 0-based, so n[current] is the dose just above the current
// one. At the top dose the candidates are N - 1 (when it exists) and N. Elsewhere they are current
// - 1 (when current is above dose 1), current and current + 1. The highest efficacy wins.
int et_neighbour_dose(int current, int N, const int* n, const double* eff) {
  int cand[3];
  int m = 0;
  if (current == N) {
    if (N >= 2) cand[m++] = N - 1;
    cand[m++] = N;
  } else {
    // The next higher dose has treated nobody: escalate to learn about it.
    if (n[current] == 0) return current + 1;
    if (current > 1) cand[m++] = current - 1;
    cand[m++] = current;
    cand[m++] = current + 1;
  }
  // best starts at -1, below any observed rate. An undefined estimate never compares greater or
  // equal, so it never enters ties.
  double best = -1.0;
  for (int k = 0; k < m; ++k) {
    if (eff[cand[k] - 1] > best) best = eff[cand[k] - 1];
  }
  int ties[3];
  int m_ties = 0;
  for (int k = 0; k < m; ++k) {
    if (eff[cand[k] - 1] == best) ties[m_ties++] = cand[k];
  }
  // No candidate with a comparable estimate (all undefined): stay, without drawing.
  if (m_ties == 0) return current;
  // A uniform is drawn only for a tie of two or more, so how many random numbers a trial uses
  // depends on its data. Example: current 2 with efficacy {0.2, 0.4, 0.4} ties doses 2 and 3 and
  // draws once.
  if (m_ties == 1) return ties[0];
  // Equal efficacy among several neighbours: one uniform picks one of them.
  const double u = unif_rand();
  return ties[index_from_uniform(u, m_ties)];
}

// Fills adm with 1 for admissible doses, 0-based. Under standard elimination (relaxed_elimination
// 0), a dose failing the toxicity check removes itself and every higher dose; under relaxed
// elimination it removes only itself. Efficacy counts only for doses not removed by toxicity.
// Example: tox_ok {1, 0, 1} with every efficacy flag 1 gives {1, 0, 0} under standard and {1, 0,
// 1} under relaxed elimination. Returns whether any dose is admissible.
bool et_admissible_set(const unsigned char* tox_ok, const unsigned char* eff_ok, int N,
                       int relaxed_elimination, unsigned char* adm) {
  bool carry = false;  // a lower dose was too toxic (standard elimination)
  bool any = false;
  for (int d = 0; d < N; ++d) {
    if (!tox_ok[d]) {
      adm[d] = 0;
      if (relaxed_elimination == 0) carry = true;
    } else if (carry) {
      adm[d] = 0;
    } else {
      adm[d] = eff_ok[d] ? 1 : 0;
    }
    any = any || adm[d];
  }
  return any;
}

// Looks up each dose's toxicity and efficacy flags in the square tables (row n, column count,
// where an entry of exactly 1 means acceptable), then applies et_admissible_set. tox_ok and eff_ok
// are outputs as well as adm. Every n and count must lie in 0..table_n_max.
bool et_table_admissible(const std::vector<int>& tox_ok_table, const std::vector<int>& eff_ok_table,
                         int table_n_max, const int* n, const int* x_tox, const int* x_eff, int N,
                         int relaxed_elimination, unsigned char* tox_ok, unsigned char* eff_ok,
                         unsigned char* adm) {
  const int t = table_n_max + 1;
  for (int d = 0; d < N; ++d) {
    tox_ok[d] = tox_ok_table[n[d] * t + x_tox[d]] == 1;
    eff_ok[d] = eff_ok_table[n[d] * t + x_eff[d]] == 1;
  }
  return et_admissible_set(tox_ok, eff_ok, N, relaxed_elimination, adm);
}

// Turns a proposed 1-based dose into the actual next dose, or returns 0 with stop_code set. The
// order matters: a trial with no admissible dose stops first, then any dose holding n_stop or more
// patients stops the trial whatever the proposal. Only after that is the proposal clamped and
// moved off removed doses. An n_stop of 0 therefore stops at the first call.
int et_move(int proposed, int current, const unsigned char* adm, const int* n, int N, int n_stop,
            int relaxed_elimination, int& stop_code) {
  bool any = false;
  for (int d = 0; d < N; ++d) any = any || adm[d];
  if (!any) {
    stop_code = kEtStopNoneAdmissible;
    return 0;
  }
  for (int d = 0; d < N; ++d) {
    if (n[d] >= n_stop) {
      stop_code = kEtStopNStop;
      return 0;
    }
  }
  // Proposals outside 1..N mean moving below dose 1 or above dose N. Below falls back to dose 1 if
  // it is admissible. Above returns dose N if it is admissible, or under relaxed elimination
  // without consulting adm.
  if (proposed <= 0) {
    if (adm[0]) return 1;
    stop_code = kEtStopNoLowerDose;
    return 0;
  }
  if (proposed >= N + 1) {
    if (relaxed_elimination != 0 || adm[N - 1]) return N;
    stop_code = kEtStopAboveHighest;
    return 0;
  }
  if (adm[proposed - 1]) return proposed;
  if (proposed <= current) {
    // Going down (or staying) onto a removed dose: the nearest admissible dose below it.
    for (int q = proposed - 1; q >= 1; --q) {
      if (adm[q - 1]) return q;
    }
    stop_code = kEtStopNoLowerDose;
    return 0;
  }
  // Going up onto a removed dose: the nearest admissible dose above it, else stay.
  for (int q = proposed + 1; q <= N; ++q) {
    if (adm[q - 1]) return q;
  }
  // Example: a proposal of 3 from dose 2 with adm {1, 1, 0, 1} moves to 4; with adm {1, 1, 0, 0}
  // it returns 2, the current dose.
  return current;
}

// Rounds to 10 decimal places, half up, so estimates that differ only by floating residue compare
// equal. Example: 0.1 + 0.2 rounds to the same double as 0.3.
double et_round10(double x) { return std::floor(x * 1e10 + 0.5) / 1e10; }

// Utility chosen by rule.method. Method 1 subtracts w1 times toxicity and, when toxicity is above
// tox_penalty_threshold, w2 times toxicity more. Method 2 multiplies an efficacy ramp by a
// toxicity ramp. Example for method 1 with w1 0.5, w2 1, threshold 0.3, toxicity 0.4 and efficacy
// 0.6: 0.6 - 0.2 - 0.4 = 0.
double et_obd_utility(const EtObdRule& r, double p_tox, double p_eff) {
  if (r.method == 1) {
    const double penalty = p_tox > r.tox_penalty_threshold ? 1.0 : 0.0;
    return p_eff - r.w1 * p_tox - r.w2 * p_tox * penalty;
  }
  if (r.method == 2) {
    double f;
    // The middle branch is reached only when eff_low < eff_high (and likewise for toxicity), so
    // its division never has a zero denominator. Example: eff_low 0.2, eff_high 0.6 and efficacy
    // 0.4 give f = 0.5; tox_low 0.1, tox_high 0.3 and toxicity 0.2 give g = 0.5; the utility is
    // 0.25.
    if (p_eff <= r.eff_low) {
      f = 0.0;
    } else if (p_eff >= r.eff_high) {
      f = 1.0;
    } else {
      f = (p_eff - r.eff_low) / (r.eff_high - r.eff_low);
    }
    double g;
    if (p_tox <= r.tox_low) {
      g = 1.0;
    } else if (p_tox >= r.tox_high) {
      g = 0.0;
    } else {
      g = 1.0 - (p_tox - r.tox_low) / (r.tox_high - r.tox_low);
    }
    return f * g;
  }
  // Scoring: efficacy without toxicity scores 100, toxicity without efficacy 0.
  return r.score_no_eff_no_tox * (1.0 - p_eff) * (1.0 - p_tox) + 0.0 * (1.0 - p_eff) * p_tox +
         r.score_eff_tox * p_eff * p_tox + 100.0 * p_eff * (1.0 - p_tox);
}

// tox holds pooled toxicity per tried dose and eff the matching efficacy, both indexed by
// position, not by dose. admissible decides the MTD estimate, while pick (eligible if given, else
// admissible) decides which positions can be chosen. Returns a position or -1. Ties on rounded
// values keep the lowest position, because only a strictly larger value replaces the choice.
int et_obd_choose(const std::vector<double>& tox, const std::vector<double>& eff,
                  const std::vector<unsigned char>& admissible, const EtObdRule& rule,
                  const std::vector<unsigned char>* eligible) {
  const int m = static_cast<int>(tox.size());
  const std::vector<unsigned char>& pick = eligible ? *eligible : admissible;
  if (rule.method == 0) {
    // Highest efficacy among the admissible doses up to the top of the toxicity block nearest
    // to the target (the estimated MTD).
    bool found = false;
    double dmin = 0.0;
    for (int k = 0; k < m; ++k) {
      if (!admissible[k]) continue;
      const double dist = std::fabs(tox[k] - rule.target);
      if (!found || dist < dmin) {
        dmin = dist;
        found = true;
      }
    }
    if (!found) return -1;
    // a is the highest position whose distance equals dmin exactly, whether admissible or not, and
    // the search below runs up to it. Example: target 0.3, pooled toxicity {0.1, 0.3, 0.3} and
    // admissible {1, 1, 0} give dmin 0 and a = 2.
    int a = -1;
    for (int k = 0; k < m; ++k) {
      if (std::fabs(tox[k] - rule.target) == dmin) a = k;
    }
    int choice = -1;
    double best = 0.0;
    for (int k = 0; k <= a; ++k) {
      if (!pick[k]) continue;
      const double e = et_round10(eff[k]);
      if (choice < 0 || e > best) {
        best = e;
        choice = k;
      }
    }
    return choice;
  }
  // Other methods ignore the MTD estimate and take the best rounded utility among all pickable
  // positions.
  int choice = -1;
  double best = 0.0;
  for (int k = 0; k < m; ++k) {
    if (!pick[k]) continue;
    const double u = et_round10(et_obd_utility(rule, tox[k], eff[k]));
    if (choice < 0 || u > best) {
      best = u;
      choice = k;
    }
  }
  return choice;
}

// Selects the OBD for one trial from its counts and the caller's efficacy estimates. It returns a
// 1-based dose, or 0 with reason 1 for a stopped trial and reason 2 when nothing qualifies. The
// admissible set is computed over all doses, then only tried doses enter the choice. scratch, when
// given, is reused across calls; otherwise a local one is used.
int select_obd_et_one(const int* n, const int* x_tox, const int* x_eff, const double* eff_est,
                      int N, bool stopped, const std::vector<int>& tox_ok_table,
                      const std::vector<int>& eff_ok_table, int table_n_max,
                      int relaxed_elimination, const EtObdRule& rule, int& reason,
                      EtObdScratch* scratch) {
  if (stopped) {
    reason = 1;
    return 0;
  }
  if (N < 1) {
    reason = 2;
    return 0;
  }
  EtObdScratch local;
  EtObdScratch& s = scratch ? *scratch : local;
  s.tox_ok.resize(N);
  s.eff_ok.resize(N);
  s.adm.resize(N);
  et_table_admissible(tox_ok_table, eff_ok_table, table_n_max, n, x_tox, x_eff, N,
                      relaxed_elimination, s.tox_ok.data(), s.eff_ok.data(), s.adm.data());
  s.dose.clear();
  s.tried_adm.clear();
  bool any = false;
  for (int d = 0; d < N; ++d) {
    if (n[d] >= 1) {
      s.dose.push_back(d);
      s.tried_adm.push_back(s.adm[d]);
      any = any || s.adm[d];
    }
  }
  if (!any) {
    reason = 2;
    return 0;
  }
  // With only one tried dose, which must be admissible since any is true, that dose is returned
  // directly without pooling or applying the rule.
  if (s.dose.size() == 1) {
    reason = 0;
    return s.dose[0] + 1;
  }
  s.tox.clear();
  s.eff.clear();
  for (int d : s.dose) {
    // Raw DLT rates, pooled in place by pava_equal; eff_est is used as given and is not pooled.
    s.tox.push_back(static_cast<double>(x_tox[d]) / n[d]);
    s.eff.push_back(eff_est[d]);
  }
  pava_equal(s.tox);
  // tried_adm serves as both the MTD mask and the pick set, since no eligible list is passed. k is
  // a position in s.dose.
  const int k = et_obd_choose(s.tox, s.eff, s.tried_adm, rule);
  if (k < 0) {
    reason = 2;
    return 0;
  }
  reason = 0;
  return s.dose[k] + 1;
}

namespace {

// Per-trial state of the table-driven simulation, reset and reused from trial to trial.
struct EtTrial {
  // Per-dose counts, 0-based, sized once by the caller and refilled for each trial.
  std::vector<int> n, x_tox, x_eff;
  std::vector<double> eff;  // observed response rates, filled when the neighbour rule runs
  // Flags written by et_table_admissible after each cohort.
  std::vector<unsigned char> tox_ok, eff_ok, adm;
  // Includes the cohort after which the trial stopped.
  int cohorts_used;
  int stop_code;
};

// Runs one table-driven trial. For each cohort it treats patients at c, reads the decision code
// for the current dose's counts, turns the code into a proposed dose, then recomputes
// admissibility and lets et_move accept, adjust or stop. stop_code keeps kEtStopCohortsDone only
// when every cohort was used.
void boin_et_run_trial(const EtDesign& d, EtTrial& tr) {
  const int N = static_cast<int>(d.true_tox.size());
  const int K = static_cast<int>(d.cohort_sizes.size());
  const int t = d.table_n_max + 1;
  std::fill(tr.n.begin(), tr.n.end(), 0);
  std::fill(tr.x_tox.begin(), tr.x_tox.end(), 0);
  std::fill(tr.x_eff.begin(), tr.x_eff.end(), 0);
  tr.cohorts_used = 0;
  tr.stop_code = kEtStopCohortsDone;

  int c = d.start_dose;  // 1-based current dose
  for (int m = 0; m < K; ++m) {
    tr.cohorts_used = m + 1;
    const int j = c - 1;
    // Treat the cohort: two uniforms per patient, toxicity then efficacy.
    for (int p = 0; p < d.cohort_sizes[m]; ++p) {
      const ToxEff o = et_draw_outcomes(d, j);
      ++tr.n[j];
      tr.x_tox[j] += o.tox;
      tr.x_eff[j] += o.eff;
    }

    // The decision table stores blocks for n from 1 to table_n_max, so n - 1 picks the block,
    // x_tox the row and x_eff the column, each t wide. Example: t = 13, n = 3, x_tox = 1 and x_eff
    // = 2 give (2 * 13 + 1) * 13 + 2 = 353.
    const int code = d.decision_table[((tr.n[j] - 1) * t + tr.x_tox[j]) * t + tr.x_eff[j]];
    int proposed;
    if (code == kEtEscalate || code == kEtStay || code == kEtDeescalate) {
      proposed = et_proposed_dose(code, c, N, tr.n.data(), tr.eff.data());
    } else {
      // For the neighbour code, and any code not listed above, the observed response rates of all
      // doses are refreshed first, with 0 for untreated doses, since the neighbour rule compares
      // them.
      for (int k = 0; k < N; ++k) {
        tr.eff[k] = tr.n[k] > 0 ? static_cast<double>(tr.x_eff[k]) / tr.n[k] : 0.0;
      }
      proposed = et_neighbour_dose(c, N, tr.n.data(), tr.eff.data());
    }

    // Admissibility uses the counts after this cohort and is applied after the proposal, so
    // et_move can redirect a proposal onto an admissible dose.
    et_table_admissible(d.tox_ok_table, d.eff_ok_table, d.table_n_max, tr.n.data(), tr.x_tox.data(),
                        tr.x_eff.data(), N, d.relaxed_elimination, tr.tox_ok.data(),
                        tr.eff_ok.data(), tr.adm.data());
    int stop = kEtStopCohortsDone;
    const int next =
        et_move(proposed, c, tr.adm.data(), tr.n.data(), N, d.n_stop, d.relaxed_elimination, stop);
    if (next == 0) {
      tr.stop_code = stop;
      return;
    }
    c = next;
  }
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List boin_et_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox,
                                Rcpp::NumericVector true_eff, Rcpp::NumericVector true_eff_no_tox,
                                Rcpp::NumericVector true_eff_tox, int outcome_model, double rho,
                                Rcpp::IntegerVector cohort_sizes, int start_dose, int n_stop,
                                Rcpp::IntegerVector decision_table,
                                Rcpp::IntegerVector tox_ok_table, Rcpp::IntegerVector eff_ok_table,
                                int table_n_max, int relaxed_elimination) {
  {
    const int N = static_cast<int>(true_tox.size());
    check_int("n_sims", n_sims, 0, INT_MAX);
    check_min_length("true_tox", N, 1, "one per dose");
    check_probs("true_tox", true_tox.begin(), N);
    check_int("outcome_model", outcome_model, INT_MIN + 1, INT_MAX);
    // Outcome model 1 draws on the two conditional efficacy vectors; any other value draws on
    // true_eff and rho. Only the inputs that match the model are checked.
    if (outcome_model == 1) {
      check_length("true_eff_no_tox", true_eff_no_tox.size(), N, "one per dose");
      check_probs("true_eff_no_tox", true_eff_no_tox.begin(), N);
      check_length("true_eff_tox", true_eff_tox.size(), N, "one per dose");
      check_probs("true_eff_tox", true_eff_tox.begin(), N);
    } else {
      check_length("true_eff", true_eff.size(), N, "one per dose");
      check_probs("true_eff", true_eff.begin(), N);
      check_real("rho", rho, -1.0, 1.0);
    }
    const long long total =
        check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
    check_int("start_dose", start_dose, 1, N);
    check_int("n_stop", n_stop, 0, INT_MAX);
    // The trial stops once a dose has n_stop patients, so a dose reaches at most n_stop - 1 and
    // one more cohort.
    const int largest = *std::max_element(cohort_sizes.begin(), cohort_sizes.end());
    // Example: n_stop 12 with twelve cohorts of 3 gives total 36 and reach min(36, 11 + 3) = 14.
    const long long reach = std::min<long long>(total, std::max(n_stop - 1LL, 0LL) + largest);
    check_table_n_max("table_n_max", table_n_max, reach);
    const long long t = table_n_max + 1LL;
    // The decision table holds table_n_max blocks, for n from 1, each t by t cells.
    check_table_length("decision_table", decision_table.size(), table_n_max * t * t,
                       "table_n_max * (table_n_max + 1)^2");
    check_table_length("tox_ok_table", tox_ok_table.size(), t * t, "(table_n_max + 1)^2");
    check_table_length("eff_ok_table", eff_ok_table.size(), t * t, "(table_n_max + 1)^2");
    check_int("relaxed_elimination", relaxed_elimination, INT_MIN + 1, INT_MAX);
    // Per trial: three N-column integer matrices and two integer vectors, 3N + 2 values, or 12N +
    // 8 bytes.
    check_result_size("n_sims", (3.0 * N + 2.0) * n_sims, (12.0 * N + 8.0) * n_sims);
  }
  EtDesign d;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.true_eff.assign(true_eff.begin(), true_eff.end());
  d.true_eff_no_tox.assign(true_eff_no_tox.begin(), true_eff_no_tox.end());
  d.true_eff_tox.assign(true_eff_tox.begin(), true_eff_tox.end());
  d.outcome_model = outcome_model;
  d.rho = rho;
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_dose = start_dose;
  d.n_stop = n_stop;
  d.table_n_max = table_n_max;
  d.decision_table.assign(decision_table.begin(), decision_table.end());
  d.tox_ok_table.assign(tox_ok_table.begin(), tox_ok_table.end());
  d.eff_ok_table.assign(eff_ok_table.begin(), eff_ok_table.end());
  d.relaxed_elimination = relaxed_elimination;

  const int N = static_cast<int>(d.true_tox.size());
  const int S = n_sims > 0 ? n_sims : 0;
  Rcpp::IntegerMatrix n_pts(S, N), n_tox(S, N), n_resp(S, N);
  Rcpp::IntegerVector cohorts_used(S), stop_code(S);
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* nr = n_resp.begin();

  EtTrial tr;
  tr.n.assign(N, 0);
  tr.x_tox.assign(N, 0);
  tr.x_eff.assign(N, 0);
  tr.eff.assign(N, 0.0);
  tr.tox_ok.assign(N, 0);
  tr.eff_ok.assign(N, 0);
  tr.adm.assign(N, 0);
  for (int i = 0; i < S; ++i) {
    poll_interrupt(i);
    boin_et_run_trial(d, tr);
    for (int j = 0; j < N; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * S + i;
      np[cell] = tr.n[j];
      nt[cell] = tr.x_tox[j];
      nr[cell] = tr.x_eff[j];
    }
    cohorts_used[i] = tr.cohorts_used;
    stop_code[i] = tr.stop_code;
  }
  return Rcpp::List::create(
      Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox, Rcpp::Named("n_resp") = n_resp,
      Rcpp::Named("cohorts_used") = cohorts_used, Rcpp::Named("stop_code") = stop_code);
}

// [[Rcpp::export]]
Rcpp::List boin_et_select_obd_cpp(Rcpp::IntegerMatrix n_pts, Rcpp::IntegerMatrix n_tox,
                                  Rcpp::IntegerMatrix n_resp, Rcpp::NumericMatrix eff_est,
                                  Rcpp::LogicalVector early_stop, Rcpp::IntegerVector tox_ok_table,
                                  Rcpp::IntegerVector eff_ok_table, int table_n_max, int method,
                                  double target, double tox_penalty_threshold, double w1, double w2,
                                  double tox_low, double tox_high, double eff_low, double eff_high,
                                  double score_no_eff_no_tox, double score_eff_tox,
                                  int relaxed_elimination) {
  {
    const int T = n_pts.nrow();
    const int N = n_pts.ncol();
    check_min_length("n_pts", N, 1, "one column per dose");
    check_matrix_shape("n_tox", n_tox.nrow(), n_tox.ncol(), "n_pts", T, N);
    check_matrix_shape("n_resp", n_resp.nrow(), n_resp.ncol(), "n_pts", T, N);
    check_matrix_shape("eff_est", eff_est.nrow(), eff_est.ncol(), "n_pts", T, N);
    check_length("early_stop", early_stop.size(), T, "one per trial");
    check_table_n_max("table_n_max", table_n_max, 0);
    check_ints("n_pts", n_pts.begin(), n_pts.size(), 0, table_n_max);
    check_counts_within("n_tox", n_tox.begin(), "n_pts", n_pts.begin(), n_pts.size());
    check_counts_within("n_resp", n_resp.begin(), "n_pts", n_pts.begin(), n_pts.size());
    const long long t = table_n_max + 1LL;
    check_table_length("tox_ok_table", tox_ok_table.size(), t * t, "(table_n_max + 1)^2");
    check_table_length("eff_ok_table", eff_ok_table.size(), t * t, "(table_n_max + 1)^2");
    check_int("method", method, INT_MIN + 1, INT_MAX);
    check_prob("target", target);
    check_finite("tox_penalty_threshold", tox_penalty_threshold);
    check_finite("w1", w1);
    check_finite("w2", w2);
    check_finite("tox_low", tox_low);
    check_finite("tox_high", tox_high);
    check_finite("eff_low", eff_low);
    check_finite("eff_high", eff_high);
    check_finite("score_no_eff_no_tox", score_no_eff_no_tox);
    check_finite("score_eff_tox", score_eff_tox);
    check_int("relaxed_elimination", relaxed_elimination, INT_MIN + 1, INT_MAX);
  }
  const int T = n_pts.nrow();
  const int N = n_pts.ncol();
  // Each matrix is indexed with its own row count; the shape checks above make them all equal to
  // T.
  const int Tt = n_tox.nrow();
  const int Tr = n_resp.nrow();
  const int Te = eff_est.nrow();
  // The rule is aggregate-initialised by position, so the argument order here must follow the
  // field order of EtObdRule.
  const EtObdRule rule{
      method,  target,   tox_penalty_threshold, w1,           w2, tox_low, tox_high,
      eff_low, eff_high, score_no_eff_no_tox,   score_eff_tox};
  const std::vector<int> tox_tab(tox_ok_table.begin(), tox_ok_table.end());
  const std::vector<int> eff_tab(eff_ok_table.begin(), eff_ok_table.end());

  Rcpp::IntegerVector obd(T), reason(T);
  std::vector<int> n(N), x_tox(N), x_eff(N);
  std::vector<double> e(N);
  EtObdScratch scratch;
  scratch.dose.reserve(N);
  scratch.tox.reserve(N);
  scratch.eff.reserve(N);
  scratch.tried_adm.reserve(N);
  const int* np = n_pts.begin();
  const int* nt = n_tox.begin();
  const int* nr = n_resp.begin();
  const double* ee = eff_est.begin();
  // early_stop is read as ints; an NA is not TRUE and so counts as not stopped.
  const int* es = early_stop.begin();
  for (int r = 0; r < T; ++r) {
    for (int j = 0; j < N; ++j) {
      n[j] = np[static_cast<R_xlen_t>(j) * T + r];
      x_tox[j] = nt[static_cast<R_xlen_t>(j) * Tt + r];
      x_eff[j] = nr[static_cast<R_xlen_t>(j) * Tr + r];
      e[j] = ee[static_cast<R_xlen_t>(j) * Te + r];
    }
    int why = 0;
    // A return of 0 is stored as 0 here, not as NA.
    obd[r] =
        select_obd_et_one(n.data(), x_tox.data(), x_eff.data(), e.data(), N, es[r] == TRUE, tox_tab,
                          eff_tab, table_n_max, relaxed_elimination, rule, why, &scratch);
    reason[r] = why;
  }
  return Rcpp::List::create(Rcpp::Named("obd") = obd, Rcpp::Named("reason") = reason);
}

// ---------------------------------------------------------------------------------------------
// ET timing model: enrolment gaps, timed patients, time-to-event estimates, and the argument
// checks of the routines built on them (TITE-BOIN-ET, BF-BOIN-ET and the time-to-event designs
// of the BOIN12 family).
// ---------------------------------------------------------------------------------------------

namespace dosewright {

// Gap to the next arrival, with mean 1 / accrual_rate in every case. Type 2 is a fixed gap and
// draws no uniform. Type 1 is exponential by inversion. Any other type is uniform up to 2 /
// accrual_rate. Example: a rate of 2 gives a fixed gap of 0.5, and the other two types average
// 0.5.
double et_next_gap(const EtTiming& tm) {
  if (tm.accrual_type == 2) return 1.0 / tm.accrual_rate;
  const double u = unif_rand();
  if (tm.accrual_type == 1) return -std::log(u) / tm.accrual_rate;
  return 2.0 * u / tm.accrual_rate;
}

// Draws one timed patient at 0-based dose j. The toxicity uniform is drawn first, then an efficacy
// uniform tied to it through rho, and both become event times. time_model 1 passes shape and scale
// 1 and reads no Weibull vectors.
EtPatient et_draw_timed_patient(double p_tox, double p_eff, double rho, const EtTiming& tm, int j,
                                double arrival) {
  const double u_t = unif_rand();
  const double u_e = et_correlated_uniform(u_t, unif_rand(), rho);
  const bool weibull = tm.time_model != 1;
  EtPatient p;
  p.dose = j;
  p.arrival = arrival;
  p.tox_time = et_event_time(p_tox, u_t, tm.tox_window, tm.time_model,
                             weibull ? tm.tox_shape[j] : 1.0, weibull ? tm.tox_scale[j] : 1.0);
  p.eff_time = et_event_time(p_eff, u_e, tm.eff_window, tm.time_model,
                             weibull ? tm.eff_shape[j] : 1.0, weibull ? tm.eff_scale[j] : 1.0);
  // An outcome occurs only if its event time falls within its window. It becomes known at the
  // event or at the end of the window, whichever comes first. Example: arrival 10 with a 30-unit
  // window: an event at 12 is a DLT known at 22; an event at 45 is no DLT, known at 40.
  p.tox = p.tox_time <= tm.tox_window;
  p.eff = p.eff_time <= tm.eff_window;
  p.tox_known_at = arrival + std::min(tm.tox_window, p.tox_time);
  p.eff_known_at = arrival + std::min(tm.eff_window, p.eff_time);
  p.backfilled = false;
  return p;
}

void EtTteEstimates::resize(int N) {
  // Sizes every per-dose vector to N and zero-fills it.
  for (std::vector<int>* v : {&n, &x_tox, &r_tox, &x_eff, &r_eff, &x_tox_bf, &x_eff_bf}) {
    v->assign(N, 0);
  }
  for (std::vector<double>* v : {&f_tox, &f_eff, &p_tox, &p_eff}) v->assign(N, 0.0);
}

// Interim estimates at time t from the patients passed in. A known outcome adds 1 to r and, if the
// event occurred, 1 to x; a pending outcome adds to f the share of its window already followed.
// The rate is x / (r + f). Example: two known toxicity outcomes, one of them a DLT, plus one
// patient 15 units into a 30-unit window give 1 / (2 + 0.5) = 0.4. The _bf counts repeat x for
// backfilled patients only. e must already be resized to the dose count.
void et_tte_estimates(const std::vector<EtPatient>& patients, double t, const EtTiming& tm,
                      EtTteEstimates& e) {
  std::fill(e.n.begin(), e.n.end(), 0);
  std::fill(e.x_tox.begin(), e.x_tox.end(), 0);
  std::fill(e.r_tox.begin(), e.r_tox.end(), 0);
  std::fill(e.x_eff.begin(), e.x_eff.end(), 0);
  std::fill(e.r_eff.begin(), e.r_eff.end(), 0);
  std::fill(e.x_tox_bf.begin(), e.x_tox_bf.end(), 0);
  std::fill(e.x_eff_bf.begin(), e.x_eff_bf.end(), 0);
  std::fill(e.f_tox.begin(), e.f_tox.end(), 0.0);
  std::fill(e.f_eff.begin(), e.f_eff.end(), 0.0);
  for (const EtPatient& p : patients) {
    const int j = p.dose;
    ++e.n[j];
    // A known outcome counts in full; a pending one by the share of its window followed.
    if (t >= p.tox_known_at) {
      ++e.r_tox[j];
      if (p.tox) {
        ++e.x_tox[j];
        if (p.backfilled) ++e.x_tox_bf[j];
      }
    } else {
      e.f_tox[j] += (t - p.arrival) / tm.tox_window;
    }
    if (t >= p.eff_known_at) {
      ++e.r_eff[j];
      if (p.eff) {
        ++e.x_eff[j];
        if (p.backfilled) ++e.x_eff_bf[j];
      }
    } else {
      e.f_eff[j] += (t - p.arrival) / tm.eff_window;
    }
  }
  const int N = static_cast<int>(e.n.size());
  for (int j = 0; j < N; ++j) {
    // A dose with no patients gets 0 rather than 0 / 0. p_tox and p_eff are not cleared above
    // because this loop rewrites every entry.
    if (e.n[j] == 0) {
      e.p_tox[j] = 0.0;
      e.p_eff[j] = 0.0;
      continue;
    }
    e.p_tox[j] = e.x_tox[j] / (e.r_tox[j] + e.f_tox[j]);
    e.p_eff[j] = e.x_eff[j] / (e.r_eff[j] + e.f_eff[j]);
  }
}

// ---- Argument checks ----
//
// The checks proper to the routines on the timing model; everything generic goes through the
// shared checks of checks.cpp.

namespace {

// Formats a number for error text: NA, Inf and -Inf by name, others with up to 7 significant
// digits, so 0.1234567891 shows as 0.1234568.
std::string et_show(double x) {
  if (std::isnan(x)) return "NA";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", x);
  return buf;
}

// NaN fails every range. An open bound excludes its end value and a closed one includes it.
bool et_in_range(double x, double lower, double upper, bool lower_open, bool upper_open) {
  if (std::isnan(x)) return false;
  if (lower_open ? !(x > lower) : !(x >= lower)) return false;
  if (upper_open ? !(x < upper) : !(x <= upper)) return false;
  return true;
}

// Example: an open lower bound 0 and a closed upper bound 1 give "in (0, 1]"; with only a finite
// lower bound the text is "greater than 0" or "at least 0". With neither bound finite it would
// read "at most Inf", but et_check_number never asks for text then.
std::string et_range_text(double lower, double upper, bool lower_open, bool upper_open) {
  const bool lo = std::isfinite(lower);
  const bool hi = std::isfinite(upper);
  if (lo && hi) {
    return std::string("in ") + (lower_open ? "(" : "[") + et_show(lower) + ", " +
           et_show(upper) + (upper_open ? ")" : "]");
  }
  if (lo) return std::string(lower_open ? "greater than " : "at least ") + et_show(lower);
  return std::string(upper_open ? "less than " : "at most ") + et_show(upper);
}

}  // namespace

// Accepts any count from lower up to INT_MAX.
void et_check_count(const char* name, int x, int lower) { check_int(name, x, lower, INT_MAX); }

// Accepts any integer except INT_MIN, R's integer NA.
void et_check_switch(const char* name, int x) { check_int(name, x, INT_MIN + 1, INT_MAX); }

// Passes only a finite x inside the range; an infinite bound leaves that side unlimited. Example:
// x = 1.5 against a closed range 0 to 1 fails with the message that it must be a finite number in
// [0, 1], not 1.5.
void et_check_number(const char* name, double x, double lower, double upper, bool lower_open,
                     bool upper_open) {
  if (std::isfinite(x) && et_in_range(x, lower, upper, lower_open, upper_open)) return;
  const bool bounded = std::isfinite(lower) || std::isfinite(upper);
  check_fail("`%s` must be a finite number%s%s, not %s.", name, bounded ? " " : "",
             bounded ? et_range_text(lower, upper, lower_open, upper_open).c_str() : "",
             et_show(x).c_str());
}

// Checks the dose-level scenario and returns the dose count, which is the length of true_tox, as
// an int.
int et_check_scenario(const double* true_tox, std::ptrdiff_t n_tox, const double* true_eff,
                      std::ptrdiff_t n_eff, double rho) {
  check_min_length("true_tox", n_tox, 1, "one per dose");
  check_probs("true_tox", true_tox, n_tox);
  check_length("true_eff", n_eff, n_tox, "one per dose");
  check_probs("true_eff", true_eff, n_eff);
  check_real("rho", rho, -1.0, 1.0);
  return static_cast<int>(n_tox);
}

// Both tables must be (table_n_max + 1)^2 long, with table_n_max checked against n_reach.
void et_check_tables(const std::vector<int>& tox_ok_table, const std::vector<int>& eff_ok_table,
                     int table_n_max, long long n_reach) {
  check_table_n_max("table_n_max", table_n_max, n_reach);
  const long long t = table_n_max + 1LL;
  check_table_length("tox_ok_table", static_cast<std::ptrdiff_t>(tox_ok_table.size()), t * t,
                     "(table_n_max + 1)^2");
  check_table_length("eff_ok_table", static_cast<std::ptrdiff_t>(eff_ok_table.size()), t * t,
                     "(table_n_max + 1)^2");
}

void et_check_timing(const EtTiming& tm, int N) {
  check_positive("tox_window", tm.tox_window);
  check_positive("eff_window", tm.eff_window);
  check_positive("accrual_rate", tm.accrual_rate);
  check_int("accrual_type", tm.accrual_type, INT_MIN + 1, INT_MAX);
  check_int("time_model", tm.time_model, INT_MIN + 1, INT_MAX);
  // The Weibull vectors are checked only when time_model is not 1, the same condition under which
  // et_draw_timed_patient reads them; each then needs one positive value per dose.
  if (tm.time_model != 1) {
    const std::pair<const char*, const std::vector<double>*> weibull[] = {
        {"tox_shape", &tm.tox_shape},
        {"tox_scale", &tm.tox_scale},
        {"eff_shape", &tm.eff_shape},
        {"eff_scale", &tm.eff_scale}};
    for (const auto& w : weibull) {
      const std::vector<double>& v = *w.second;
      check_length(w.first, static_cast<std::ptrdiff_t>(v.size()), N,
                   "one per dose under Weibull event times");
      check_positives(w.first, v.data(), static_cast<std::ptrdiff_t>(v.size()));
    }
  }
  check_prob("min_followed_frac", tm.min_followed_frac);
}

}  // namespace dosewright
