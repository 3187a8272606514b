// BOIN12: the utility-based phase I/II rules shared by the BOIN12 family (outcome draw,
// quasi-events, desirability, admissible set, dose decision, OBD selection), the single-agent
// trial simulation and the OBD selection over simulated or real trials.
#include <Rcpp.h>
#include <Rmath.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "dosewright.h"

namespace dosewright {

ToxEff b12_draw_outcomes(const B12Design& d, int dose) {
  return draw_tox_eff_outcomes(d.true_tox[dose], d.true_eff[dose], d.true_eff_tox[dose],
                               d.true_eff_no_tox[dose], d.outcome_model, d.rho);
}

// Turns the counts into the utility total divided by 100: each responder adds 100, each patient
// counted in n - x_t - x_e adds u00, and each patient with both outcomes adds the correction c.
// Together these equal the per-category utilities. Example: u00 = 40 and u11 = 70 (so c = 10),
// with n = 6, x_t = 2, x_e = 3, x_te = 1, gives (10 + 1 * 40 + 300) / 100 = 3.5. That matches (2 *
// 100 + 2 * 40 + 1 * 70 + 1 * 0) / 100. The result can be fractional and is used as a beta
// pseudo-count.
double b12_quasi_events(int n, int x_t, int x_e, int x_te, double u00, double u11) {
  // Patients with both outcomes score u11 = 100 - u00 + c; with c at 0 they drop out.
  double c = u00 + u11 - 100.0;
  // The utilities can miss a sum of 100 only by rounding residue. Snapping c to exactly zero stops
  // x_te from shifting the result by a tiny amount, so equal counts give bit-identical
  // quasi-events, which matters because the memo keys on the exact bits.
  if (std::fabs(c) < 1e-9) c = 0.0;
  return (x_te * c + ((n - x_t - x_e) * u00 + 100.0 * x_e)) / 100.0;
}

// Returns the upper tail (lower_tail and log flags both 0) of a Beta(prior_a + x, prior_b + n - x)
// distribution above utility_bench, taking a fractional x directly. Example: n = 0 and x = 0 give
// the prior tail alone; more quasi-events per patient shift the mass right and push the value
// toward 1.
double b12_desirability(int n, double x, double prior_a, double prior_b, double utility_bench) {
  return Rf_pbeta(utility_bench, prior_a + x, (n + prior_b) - x, 0, 0);
}

// Every cached value is computed with the prior and benchmark stored here, so one memo may only
// serve callers that use these same three numbers. When disabled, the table is emptied and
// desirability computes each value directly. Otherwise the slot count is the smallest power of two
// that is at least 16 and at least capacity, so mask = size - 1 replaces a modulo, and limit caps
// insertions at half the slots. Example: capacity 1000 gives 1024 slots, mask 1023 and limit 512.
void B12Memo::init(double a, double b, double bench, std::size_t capacity, bool on) {
  prior_a = a;
  prior_b = b;
  utility_bench = bench;
  enabled = on;
  filled = 0;
  if (!on) {
    slots.clear();
    mask = limit = 0;
    return;
  }
  std::size_t size = 16;
  while (size < capacity) size <<= 1;
  slots.assign(size, Slot{0, 0, false, 0.0});
  mask = size - 1;
  limit = size / 2;
}

// Looks up the exact pair (n, x) by open addressing with linear probing; on a miss it computes the
// value from the memo's own prior and benchmark, not from any design. At most half the slots are
// ever used, so the probe loop always reaches an empty slot and ends. A value gives the same
// result whether it came from the table or was computed.
double B12Memo::desirability(int n, double x) {
  if (!enabled) return b12_desirability(n, x, prior_a, prior_b, utility_bench);
  std::uint64_t bits;
  // Keying on the exact 64-bit pattern of x makes two values that differ in the last bit separate
  // entries; 0.0 and -0.0 are also separate.
  std::memcpy(&bits, &x, sizeof bits);
  // Mixes n, scaled by a fixed 64-bit constant, into the bits of x, then scrambles the result with
  // xor-shifts and a multiply so that nearby keys spread over the whole table before masking.
  std::uint64_t h = bits ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) *
                            0x9e3779b97f4a7c15ULL);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  // Only the low bits of h choose the starting slot, which is why the mixing above has to carry
  // differences in the high bits down.
  std::size_t i = static_cast<std::size_t>(h) & mask;
  while (slots[i].used) {
    if (slots[i].n == n && slots[i].x_bits == bits) return slots[i].value;
    // On a collision, step to the next slot, wrapping from the last slot back to slot 0 through
    // the mask.
    i = (i + 1) & mask;
  }
  const double v = b12_desirability(n, x, prior_a, prior_b, utility_bench);
  // Once half the slots are filled, new values are still returned but no longer stored, so the
  // table never fills up.
  if (filled < limit) {
    slots[i] = Slot{bits, n, true, v};
    ++filled;
  }
  return v;
}

std::size_t b12_memo_capacity(int table_n_max) {
  // Distinct (patients, quasi-events) pairs grow with the square of the count limit at most for
  // the pairs a trial visits in practice; keep the table between 1k and 64k slots.
  const double t = table_n_max > 0 ? table_n_max + 1.0 : 1.0;
  // Examples: table_n_max 12 gives t = 13 and want 676, which is raised to 1024. Table_n_max 50
  // gives 10404, and init then rounds it up to 16384 slots. Table_n_max 200 gives 161604, which is
  // capped at 65536. A table_n_max of zero or below counts as t = 1.
  const double want = 4.0 * t * t;
  if (want < 1024.0) return 1024;
  if (want > 65536.0) return 65536;
  return static_cast<std::size_t>(want);
}

// Walks the doses from lowest to highest. Each table has (table_n_max + 1) rows indexed by n and
// columns indexed by event count, and an entry of exactly 1 means acceptable, so every n[j] and
// count must lie in 0..table_n_max. A dose that passes the toxicity lookup is admissible only if
// its efficacy entry is also 1. Example: with three doses and the second failing toxicity, adm
// becomes {efficacy flag of dose 1, 0, 0}. Returns whether any dose stayed admissible.
bool b12_admissible_set(const int* n, const int* x_t, const int* x_e, int N, const B12Design& d,
                        unsigned char* adm) {
  const int t = d.table_n_max + 1;
  bool carry = false;
  bool any = false;
  for (int j = 0; j < N; ++j) {
    const int row = n[j] * t;
    if (carry || d.tox_ok_table[row + x_t[j]] != 1) {
      // Too toxic: this dose and every higher one are out.
      adm[j] = 0;
      carry = true;
    } else {
      adm[j] = d.eff_ok_table[row + x_e[j]] == 1;
    }
    any = any || adm[j];
  }
  return any;
}

// Picks the desirability source for a 0-based dose in a fixed order: a caller-given array wins
// outright, then the memo, then a beta tail computed from the design's prior and benchmark. Only
// the last two paths read the count arrays in src.
double b12_source_desirability(const B12Design& d, const B12DesirabilitySource& src, int dose) {
  if (src.given) return src.given[dose];
  const int n = src.n[dose];
  const double x =
      b12_quasi_events(n, src.x_t[dose], src.x_e[dose], src.x_te[dose], d.u00, d.u11);
  if (src.memo) return src.memo->desirability(n, x);
  return b12_desirability(n, x, d.prior_a, d.prior_b, d.utility_bench);
}

// Chooses the next 0-based dose after a cohort at c, where p is the observed DLT rate at c. It
// returns -1 when the trial must stop and writes stop_code only in that case. Every branch returns
// an admissible dose.
int b12_next_dose(const B12Design& d, int c, int N, const int* n, double p,
                  const unsigned char* adm, const B12DesirabilitySource& src, int& stop_code) {
  int next = -1;
  bool fallback = false;
  // Escalation skips the desirability ranking when c already has n_explore patients, the DLT rate
  // is below lambda_d, and the next dose is untried and admissible. c < N - 1 is tested before n[c
  // + 1] and adm[c + 1], so the top dose never reads past the arrays. With explore_needs_current
  // set, c must also be admissible. Example: n_explore 3, three patients at c, p = 0.33 and
  // lambda_d = 0.35, with dose c + 1 untried, goes straight up.
  if (n[c] >= d.n_explore && p < d.lambda_d && c < N - 1 && n[c + 1] == 0 && adm[c + 1] &&
      (d.explore_needs_current == 0 || adm[c])) {
    // Direct escalation to an untried, admissible next dose.
    next = c + 1;
  } else if (p >= d.lambda_d) {
    // De-escalation to the highest admissible dose below c.
    for (int j = c - 1; j >= 0; --j) {
      if (adm[j]) {
        next = j;
        break;
      }
    }
    // Nothing admissible below c. Under strict_stop the trial stops unless c is the lowest dose.
    // Otherwise it stays at c if c is admissible, or else it goes to the nearest-dose fallback. At
    // c = 0, staying is still allowed under strict_stop; if dose 0 is not admissible, the fallback
    // then stops the trial.
    if (next < 0) {
      if (d.strict_stop == 1 && c > 0) {
        stop_code = kB12StopStrict;
        return -1;
      }
      if (adm[c]) {
        next = c;
      } else {
        fallback = true;
      }
    }
  } else {
    // Ranking of c - 1, c and c + 1 by desirability; c + 1 is held back when the DLT rate is
    // above lambda_e with enough patients at c.
    const bool hold = p > d.lambda_e && n[c] >= d.n_hold;
    const int hi = hold ? c : c + 1;
    // ties holds at most the three candidates, in increasing dose order. best starts at -1, below
    // any computed desirability since that is a probability, so the first admissible candidate
    // always sets it. Only exact equality counts as a tie.
    int ties[3];
    int m = 0;
    double best = -1.0;
    for (int j = c - 1; j <= hi; ++j) {
      if (j < 0 || j >= N || !adm[j]) continue;
      const double v = b12_source_desirability(d, src, j);
      if (v > best) {
        best = v;
        ties[0] = j;
        m = 1;
      } else if (v == best) {
        ties[m++] = j;
      }
    }
    if (m == 0) {
      fallback = true;
    } else if (m == 1) {
      next = ties[0];
    } else if (d.random_tiebreak == 1) {
      next = ties[index_from_uniform(unif_rand(), m)];
    } else {
      next = ties[m - 1];
    }
  }
  if (fallback) {
    // No usable candidate: stop, or the nearest admissible dose, lower side first.
    if (d.strict_stop == 1) {
      stop_code = kB12StopStrict;
      return -1;
    }
    if (N == 1) {
      stop_code = kB12StopNoAdmissible;
      return -1;
    }
    // Searches outward by distance k and checks c - k before c + k at each distance, so a nearer
    // higher dose beats a farther lower one. Example: c = 2 with adm {1, 0, 0, 1} gives 3 at k =
    // 1, although dose 0 is admissible. The search never returns c itself.
    for (int k = 1; k < N && next < 0; ++k) {
      if (c - k >= 0 && adm[c - k]) {
        next = c - k;
      } else if (c + k < N && adm[c + k]) {
        next = c + k;
      }
    }
    if (next < 0) {
      stop_code = kB12StopNoAdmissible;
      return -1;
    }
  }
  // Early stop once n_earlystop patients have been treated at the current dose.
  if (d.n_earlystop > 0 && n[c] >= d.n_earlystop && (d.earlystop_regardless || next == c)) {
    // This check runs only after a dose has been chosen, so the stops decided above keep their own
    // codes. Without earlystop_regardless, the trial stops here only when the decision was to stay
    // at c.
    stop_code = kB12StopEarly;
    return -1;
  }
  return next;
}

// Selects the optimal dose for one finished trial and returns it 1-based. It returns 0 with reason
// 1 when the trial stopped early and with reason 2 when nothing qualifies; reason 0 means a dose
// was chosen. adm, rate and treated are caller scratch and get overwritten. utility receives a
// value on a 0 to 100 scale only for treated doses, and only once the admissible and treated
// checks pass; its other entries keep what the caller put there.
int b12_select_obd_one(const int* n, const int* x_t, const int* x_e, const int* x_te, int N,
                       bool stopped, const B12Design& d, double target, int utility_method,
                       int& reason, double* utility, unsigned char* adm, std::vector<double>& rate,
                       std::vector<int>& treated, B12Memo* memo) {
  if (stopped) {
    reason = 1;
    return 0;
  }
  reason = 2;
  if (N == 0 || !b12_admissible_set(n, x_t, x_e, N, d, adm)) return 0;
  rate.clear();
  treated.clear();
  // Only doses with at least one patient enter. From here on, k indexes treated and rate, while j
  // = treated[k] is the dose, so an untreated dose between two treated ones is simply skipped.
  for (int j = 0; j < N; ++j) {
    if (n[j] >= 1) {
      treated.push_back(j);
      rate.push_back(static_cast<double>(x_t[j]) / n[j]);
    }
  }
  if (treated.empty()) return 0;
  // pava_equal rewrites rate in place, so from here rate[k] may differ from x_t / n for that dose.
  pava_equal(rate);

  // MTD estimate: the treated dose whose isotonic rate is closest to the target; ties within
  // 1e-10 go to the higher dose.
  const int m = static_cast<int>(treated.size());
  int mtd = 0;
  double dist = std::fabs(rate[0] - target);
  for (int k = 1; k < m; ++k) {
    const double dk = std::fabs(rate[k] - target);
    // Using <= with a 1e-10 slack lets a later, higher dose take over when distances are nearly
    // equal, and keeping the minimum stops the reference distance from creeping upward. Example:
    // target 0.3 with rates {0.1, 0.3, 0.3} gives mtd = 2, the third treated dose. mtd is a
    // position in treated, not a dose.
    if (dk <= dist + 1e-10) {
      mtd = k;
      dist = std::min(dist, dk);
    }
  }

  // Utility estimates of every treated dose, then the best eligible one (ties to the lower).
  int best = -1;
  double best_est = 0.0;
  for (int k = 0; k < m; ++k) {
    const int j = treated[k];
    const double x = b12_quasi_events(n[j], x_t[j], x_e[j], x_te[j], d.u00, d.u11);
    double est;
    // utility_method 1 uses the raw quasi-event rate x / n, 2 uses the beta tail against
    // utility_bench, and any other value uses the posterior mean. Example of the last: n = 6, x =
    // 3.5 and priors 1 and 1 give 4.5 / 8 = 0.5625, stored as 56.25.
    if (utility_method == 1) {
      est = x / n[j];
    } else if (utility_method == 2) {
      est = memo ? memo->desirability(n[j], x)
                 : b12_desirability(n[j], x, d.prior_a, d.prior_b, d.utility_bench);
    } else {
      est = (x + d.prior_a) / (n[j] + d.prior_a + d.prior_b);
    }
    utility[j] = 100.0 * est;
    // A dose is eligible only if it is admissible and not above the MTD estimate in treated order;
    // every treated dose still gets its utility written. Requiring a gain above 1e-12 keeps the
    // lower dose when estimates tie.
    if (k <= mtd && adm[j] && (best < 0 || est > best_est + 1e-12)) {
      best = j;
      best_est = est;
    }
  }
  if (best < 0) return 0;
  reason = 0;
  return best + 1;
}

namespace {

// Per-trial state, reset and reused from trial to trial.
struct B12Trial {
  // Per-dose counts, 0-based: patients, DLTs, responses, and patients with both. The caller sizes
  // them to the dose count once and b12_run_trial only refills them, so pointers into them stay
  // valid for a whole trial.
  std::vector<int> n, x_t, x_e, x_te;
  std::vector<unsigned char> adm;
  // Counts every cohort treated, including the one after which the trial stopped.
  int cohorts_used;
  int stop_code;
};

// Runs one simulated trial: zero the counts, then for each cohort treat patients at c, recompute
// the admissible set, and let b12_next_dose pick the next dose or stop. stop_code keeps
// kB12StopCohortsDone only if every cohort was treated without a stop. Every vector in t must
// already be sized to the dose count.
void b12_run_trial(const B12Design& d, B12Trial& t, B12Memo* memo) {
  const int N = static_cast<int>(d.true_tox.size());
  const int K = static_cast<int>(d.cohort_sizes.size());
  std::fill(t.n.begin(), t.n.end(), 0);
  std::fill(t.x_t.begin(), t.x_t.end(), 0);
  std::fill(t.x_e.begin(), t.x_e.end(), 0);
  std::fill(t.x_te.begin(), t.x_te.end(), 0);
  t.cohorts_used = 0;
  t.stop_code = kB12StopCohortsDone;
  // src points at the live count arrays, so each desirability lookup inside b12_next_dose sees the
  // counts as of the current cohort.
  B12DesirabilitySource src;
  src.n = t.n.data();
  src.x_t = t.x_t.data();
  src.x_e = t.x_e.data();
  src.x_te = t.x_te.data();
  src.memo = memo;

  // start_dose is 1-based in the design; c is 0-based throughout.
  int c = d.start_dose - 1;
  for (int k = 0; k < K; ++k) {
    ++t.cohorts_used;
    for (int i = 0; i < d.cohort_sizes[k]; ++i) {
      const ToxEff o = b12_draw_outcomes(d, c);
      ++t.n[c];
      t.x_t[c] += o.tox;
      t.x_e[c] += o.eff;
      // x_te counts patients with both a DLT and a response, which the quasi-event formula needs.
      t.x_te[c] += o.tox && o.eff;
    }
    // Admissibility is checked before the dose decision, so a trial with no admissible dose stops
    // here, and this cohort's outcomes stay counted.
    if (!b12_admissible_set(t.n.data(), t.x_t.data(), t.x_e.data(), N, d, t.adm.data())) {
      t.stop_code = kB12StopNoAdmissible;
      return;
    }
    // The guard returns 0 instead of dividing by zero when no patient is at c.
    const double p = t.n[c] > 0 ? static_cast<double>(t.x_t[c]) / t.n[c] : 0.0;
    // stop starts at the completed value; b12_next_dose overwrites it only on a stop, and it is
    // copied into the trial only then.
    int stop = kB12StopCohortsDone;
    const int next = b12_next_dose(d, c, N, t.n.data(), p, t.adm.data(), src, stop);
    if (next < 0) {
      t.stop_code = stop;
      return;
    }
    c = next;
  }
}

// The memo is on unless the caller marked the toxicity table with attribute dw_no_memo = TRUE,
// which the benchmark uses to time the plain evaluation; results are identical either way.
bool memo_requested(SEXP table) {
  // The memo stays on for a missing attribute, FALSE, NA, or anything other than a single logical
  // TRUE.
  SEXP a = Rf_getAttrib(table, Rf_install("dw_no_memo"));
  return !(TYPEOF(a) == LGLSXP && XLENGTH(a) == 1 && LOGICAL(a)[0] == TRUE);
}

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List boin12_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox,
                               Rcpp::NumericVector true_eff, Rcpp::NumericVector true_eff_no_tox,
                               Rcpp::NumericVector true_eff_tox, int outcome_model, double rho,
                               Rcpp::IntegerVector cohort_sizes, int start_dose, int n_earlystop,
                               bool earlystop_regardless, int n_hold, int n_explore,
                               int random_tiebreak, int strict_stop, int explore_needs_current,
                               double lambda_e, double lambda_d, double u00, double u11,
                               double prior_a, double prior_b, double utility_bench,
                               int table_n_max, Rcpp::IntegerVector tox_ok_table,
                               Rcpp::IntegerVector eff_ok_table) {
  {
    const int N = static_cast<int>(true_tox.size());
    // All arguments are checked before the design is built.
    check_int("n_sims", n_sims, 0, INT_MAX);
    check_min_length("true_tox", N, 1, "one per dose");
    check_probs("true_tox", true_tox.begin(), N);
    check_length("true_eff", true_eff.size(), N, "one per dose");
    check_probs("true_eff", true_eff.begin(), N);
    check_length("true_eff_no_tox", true_eff_no_tox.size(), N, "one per dose");
    check_probs("true_eff_no_tox", true_eff_no_tox.begin(), N);
    check_length("true_eff_tox", true_eff_tox.size(), N, "one per dose");
    check_probs("true_eff_tox", true_eff_tox.begin(), N);
    // Switches accept any integer from INT_MIN + 1 up, which excludes INT_MIN, the value R uses
    // for an integer NA.
    check_int("outcome_model", outcome_model, INT_MIN + 1, INT_MAX);
    check_real("rho", rho, -1.0, 1.0);
    // total is the number of patients over all cohorts; check_table_n_max receives it because one
    // dose can take every patient.
    const long long total =
        check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), INT_MIN + 1);
    check_int("start_dose", start_dose, 1, N);
    check_int("n_earlystop", n_earlystop, 0, INT_MAX);
    check_int("n_hold", n_hold, 0, INT_MAX);
    check_int("n_explore", n_explore, 0, INT_MAX);
    check_int("random_tiebreak", random_tiebreak, INT_MIN + 1, INT_MAX);
    check_int("strict_stop", strict_stop, INT_MIN + 1, INT_MAX);
    check_int("explore_needs_current", explore_needs_current, INT_MIN + 1, INT_MAX);
    check_finite("lambda_e", lambda_e);
    check_finite("lambda_d", lambda_d);
    check_finite("u00", u00);
    check_finite("u11", u11);
    check_finite("prior_a", prior_a);
    check_finite("prior_b", prior_b);
    check_finite("utility_bench", utility_bench);
    check_table_n_max("table_n_max", table_n_max, total);
    // Computed in long long so that squaring a large table_n_max cannot overflow int.
    const long long cells = (table_n_max + 1LL) * (table_n_max + 1LL);
    check_table_length("tox_ok_table", tox_ok_table.size(), cells, "(table_n_max + 1)^2");
    check_table_length("eff_ok_table", eff_ok_table.size(), cells, "(table_n_max + 1)^2");
    // Per trial: four N-column integer matrices plus two integer vectors, 4N + 2 values, which at
    // 4 bytes each is 16N + 8 bytes. Example: N = 5 gives 22 values and 88 bytes.
    check_result_size("n_sims", (4.0 * N + 2.0) * n_sims, (16.0 * N + 8.0) * n_sims);
  }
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
  // Only exactly 1 turns a switch on; 2 or -1 count as off.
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
  d.table_n_max = table_n_max;
  d.tox_ok_table.assign(tox_ok_table.begin(), tox_ok_table.end());
  d.eff_ok_table.assign(eff_ok_table.begin(), eff_ok_table.end());

  const int N = static_cast<int>(d.true_tox.size());
  const int S = n_sims > 0 ? n_sims : 0;
  // R matrices are column-major, with trials as rows and doses as columns, so trial i at dose j
  // sits at j * S + i.
  Rcpp::IntegerMatrix n_pts(S, N), n_tox(S, N), n_resp(S, N), n_tox_resp(S, N);
  Rcpp::IntegerVector cohorts_used(S), stop_code(S);
  int* np = n_pts.begin();
  int* nt = n_tox.begin();
  int* nr = n_resp.begin();
  int* ntr = n_tox_resp.begin();

  // One memo serves every trial of the call. It is built from the same prior_a, prior_b and
  // utility_bench as the design, which keeps its cached values valid for every trial.
  B12Memo memo;
  memo.init(prior_a, prior_b, utility_bench, b12_memo_capacity(table_n_max),
            memo_requested(tox_ok_table));
  // The vectors are sized once here and only refilled for each trial.
  B12Trial t;
  t.n.assign(N, 0);
  t.x_t.assign(N, 0);
  t.x_e.assign(N, 0);
  t.x_te.assign(N, 0);
  t.adm.assign(N, 0);
  for (int i = 0; i < S; ++i) {
    poll_interrupt(i);
    b12_run_trial(d, t, &memo);
    for (int j = 0; j < N; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * S + i;
      np[cell] = t.n[j];
      nt[cell] = t.x_t[j];
      nr[cell] = t.x_e[j];
      ntr[cell] = t.x_te[j];
    }
    cohorts_used[i] = t.cohorts_used;
    stop_code[i] = t.stop_code;
  }
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
                            Rcpp::Named("n_resp") = n_resp,
                            Rcpp::Named("n_tox_resp") = n_tox_resp,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code);
}

// [[Rcpp::export]]
Rcpp::List boin12_select_obd_cpp(Rcpp::IntegerMatrix n_pts, Rcpp::IntegerMatrix n_tox,
                                 Rcpp::IntegerMatrix n_resp, Rcpp::IntegerMatrix n_tox_resp,
                                 Rcpp::LogicalVector early_stop, double target, double u00,
                                 double u11, double prior_a, double prior_b, double utility_bench,
                                 int utility_method, int table_n_max,
                                 Rcpp::IntegerVector tox_ok_table,
                                 Rcpp::IntegerVector eff_ok_table) {
  {
    const int S = n_pts.nrow();
    const int N = n_pts.ncol();
    check_min_length("n_pts", N, 1, "one column per dose");
    check_matrix_shape("n_tox", n_tox.nrow(), n_tox.ncol(), "n_pts", S, N);
    check_matrix_shape("n_resp", n_resp.nrow(), n_resp.ncol(), "n_pts", S, N);
    check_matrix_shape("n_tox_resp", n_tox_resp.nrow(), n_tox_resp.ncol(), "n_pts", S, N);
    check_length("early_stop", early_stop.size(), S, "one per trial");
    check_table_n_max("table_n_max", table_n_max, 0);
    // Every n_pts entry must lie in 0..table_n_max so that each table row lookup stays inside the
    // tables; n_tox and n_resp are bounded by n_pts element by element.
    check_ints("n_pts", n_pts.begin(), n_pts.size(), 0, table_n_max);
    check_counts_within("n_tox", n_tox.begin(), "n_pts", n_pts.begin(), n_pts.size());
    check_counts_within("n_resp", n_resp.begin(), "n_pts", n_pts.begin(), n_pts.size());
    check_ints("n_tox_resp", n_tox_resp.begin(), n_tox_resp.size(), 0, INT_MAX);
    const int* pn = n_pts.begin();
    const int* pt = n_tox.begin();
    const int* pr = n_resp.begin();
    const int* pb = n_tox_resp.begin();
    for (R_xlen_t i = 0; i < n_pts.size(); ++i) {
      // The joint count may exceed neither marginal, and DLTs plus responses minus both must fit
      // among the patients. Example: 6 patients, 2 DLTs, 3 responses and 0 with both give 5 <= 6
      // and pass; with 4 patients the check fails and reports a 1-based element index.
      if (pb[i] > pt[i] || pb[i] > pr[i] || pt[i] + pr[i] - pb[i] > pn[i]) {
        check_fail("`n_tox_resp` must count patients with both a DLT and a response among "
                   "`n_tox` and `n_resp`; element %lld is %d with %d DLTs, %d responses and %d "
                   "patients.",
                   static_cast<long long>(i + 1), pb[i], pt[i], pr[i], pn[i]);
      }
    }
    check_prob("target", target);
    check_finite("u00", u00);
    check_finite("u11", u11);
    check_finite("prior_a", prior_a);
    check_finite("prior_b", prior_b);
    check_finite("utility_bench", utility_bench);
    check_int("utility_method", utility_method, INT_MIN + 1, INT_MAX);
    const long long cells = (table_n_max + 1LL) * (table_n_max + 1LL);
    check_table_length("tox_ok_table", tox_ok_table.size(), cells, "(table_n_max + 1)^2");
    check_table_length("eff_ok_table", eff_ok_table.size(), cells, "(table_n_max + 1)^2");
  }
  // Only the fields that b12_select_obd_one reads are set: the utility parameters for quasi-events
  // and desirability, and the tables for the admissible set.
  B12Design d;
  d.u00 = u00;
  d.u11 = u11;
  d.prior_a = prior_a;
  d.prior_b = prior_b;
  d.utility_bench = utility_bench;
  d.table_n_max = table_n_max;
  d.tox_ok_table.assign(tox_ok_table.begin(), tox_ok_table.end());
  d.eff_ok_table.assign(eff_ok_table.begin(), eff_ok_table.end());

  const int S = n_pts.nrow();
  const int N = n_pts.ncol();
  Rcpp::IntegerVector obd(S), reason(S);
  Rcpp::NumericMatrix utility(S, N);
  const int* np = n_pts.begin();
  const int* nt = n_tox.begin();
  const int* nr = n_resp.begin();
  const int* ntr = n_tox_resp.begin();
  double* u = utility.begin();

  B12Memo memo;
  // The memo is only turned on for utility_method 2, the one path that calls desirability.
  memo.init(prior_a, prior_b, utility_bench, b12_memo_capacity(table_n_max),
            utility_method == 2 && memo_requested(tox_ok_table));
  std::vector<int> n(N), x_t(N), x_e(N), x_te(N), treated;
  std::vector<unsigned char> adm(N);
  std::vector<double> util(N), rate;
  treated.reserve(N);
  rate.reserve(N);
  for (int i = 0; i < S; ++i) {
    for (int j = 0; j < N; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * S + i;
      n[j] = np[cell];
      x_t[j] = nt[cell];
      x_e[j] = nr[cell];
      x_te[j] = ntr[cell];
      // Reset for each trial, so doses that get no utility written come out as NA.
      util[j] = NA_REAL;
    }
    int why = 0;
    const int level =
        b12_select_obd_one(n.data(), x_t.data(), x_e.data(), x_te.data(), N,
                           early_stop[i] == TRUE, d, target, utility_method, why, util.data(),
                           adm.data(), rate, treated, &memo);
    // A return of 0 (no dose) becomes NA in the result, with the cause kept in reason[i].
    obd[i] = level > 0 ? level : NA_INTEGER;
    reason[i] = why;
    for (int j = 0; j < N; ++j) u[static_cast<R_xlen_t>(j) * S + i] = util[j];
  }
  return Rcpp::List::create(Rcpp::Named("obd") = obd, Rcpp::Named("reason") = reason,
                            Rcpp::Named("utility") = utility);
}
