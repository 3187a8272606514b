// Dosewright engine: shared records, the statistical core and the rules that several design
// units use. Everything here is free of Rcpp types; entry functions convert once and call in.
#ifndef DOSEWRIGHT_H
#define DOSEWRIGHT_H

#include <R_ext/Random.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace dosewright {

// ---------------------------------------------------------------------------------------------
// Random draws. Every uniform of R's stream goes through unif_rand(), in the order the trial's
// rules consume it; keep each call next to the rule that uses it.
// ---------------------------------------------------------------------------------------------

// One Bernoulli outcome: an event iff the uniform is strictly below p.
inline bool draw_bernoulli(double p) { return unif_rand() < p; }

// Random tie-break among m candidates from the uniform u: position floor(m * u), clamped to m - 1.
inline int index_from_uniform(double u, int m) {
  int i = static_cast<int>(m * u);
  return i >= m ? m - 1 : i;
}

// Categorical outcome 0..K-1 from one uniform: the first category whose running sum of
// probabilities exceeds u; the last category when none of the first K - 1 does.
inline int category_from_uniform(double u, const double* q, int K) {
  double sum = 0.0;
  for (int k = 0; k < K - 1; ++k) {
    sum += q[k];
    if (sum > u) return k;
  }
  return K - 1;
}

// Graded outcome from exceedance probabilities s[k-1] = P(outcome >= k), k = 1..K-1: the largest
// k with s[k-1] > u, or 0.
inline int grade_from_uniform(double u, const double* s, int K) {
  for (int k = K - 1; k >= 1; --k) {
    if (s[k - 1] > u) return k;
  }
  return 0;
}

// Standard normal quantile (Wichura's AS 241, PPND16); -Inf at p <= 0 and +Inf at p >= 1.
double std_normal_quantile(double p);

// Standard normal distribution function, 0.5 * erfc(-z / sqrt(2)).
double std_normal_cdf(double z);

// Beta distribution function P(X <= x), X ~ Beta(a, b).
double beta_cdf(double x, double a, double b);

// Posterior probability that a binomial rate exceeds x after y events in n patients, under a
// Beta(1, 1) prior: the upper tail of Beta(y + 1, n - y + 1).
double post_prob_above(double x, int y, int n);

// The same with a real-valued event count (scores between 0 and 1 summed over patients).
double post_prob_above_real(double x, double y, int n);

// One patient's paired toxicity and efficacy outcomes. Always consumes two uniforms (u_T, then
// u_E). outcome_model 1 = conditional model (efficacy probability given toxicity or not), any
// other value = correlated model (Gaussian copula with correlation rho; rho exactly 0 uses u_E
// as drawn).
struct ToxEff {
  bool tox;
  bool eff;
};
ToxEff draw_tox_eff_outcomes(double p_tox, double p_eff, double p_eff_given_tox,
                             double p_eff_given_no_tox, int outcome_model, double rho);

// xoshiro256** with SplitMix64 seeding: the per-call generator of the time-to-event and
// backfill designs. Uniforms are (x >> 11) * 2^-53, in [0, 1).
struct Xoshiro256 {
  std::uint64_t s[4];

  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  void seed(std::uint64_t x) {
    for (int i = 0; i < 4; ++i) {
      x += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      s[i] = z ^ (z >> 31);
    }
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }

  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// ---------------------------------------------------------------------------------------------
// Isotonic regression (non-decreasing in dose), in place.
// ---------------------------------------------------------------------------------------------

// Weighted pool-adjacent-violators by repeated leftmost merge; the pooled value of a block is
// recomputed from the current values in index order, so results agree to the last bit across
// callers.
void pava(std::vector<double>& values, const std::vector<double>& weights);

// Unweighted pool-adjacent-violators with a stack of blocks; equal neighbours are not pooled.
void pava_equal(std::vector<double>& values);

// ---------------------------------------------------------------------------------------------
// BOIN count tables and MTD selection.
// ---------------------------------------------------------------------------------------------

// Entry for n patients of a boundary table of L entries (1-based entry min(n, L)).
inline int boundary_entry(const std::vector<int>& table, int n) {
  const int L = static_cast<int>(table.size());
  const int k = n < L ? n : L;
  return table[k < 1 ? 0 : k - 1];
}

// Beta(y + 0.05, n - y + 0.05) mean and inverse variance: the shrunken rate and the weight used
// by the isotonic MTD estimates.
inline double shrunken_rate(double y, double n) { return (y + 0.05) / (n + 0.1); }
inline double shrunken_weight(double y, double n) {
  const double s = n + 0.1;
  return 1.0 / (((y + 0.05) * (n - y + 0.05)) / (s * s * (s + 1.0)));
}

// P(p > x | y, n) under a Beta(1, 1) prior (post_prob_above), remembered by (n, y) for the one
// x given to reset() and counts up to its cap; other arguments are computed each time. A
// remembered value is the one computed before for the same arguments, so results are the same
// to the last bit with or without the memo.
struct PostProbMemo {
  double target = 0.0;
  int cap = -1;               // no memo until reset()
  std::vector<double> value;  // entry n * (cap + 1) + y; NaN until computed

  void reset(double x, int n_cap) {
    target = x;
    cap = n_cap;
    value.assign(static_cast<std::size_t>(n_cap + 1) * (n_cap + 1), NAN);
  }
  double get(double x, int y, int n) {
    if (x != target || n > cap || n < 0 || y < 0 || y > n) return post_prob_above(x, y, n);
    double& v = value[static_cast<std::size_t>(n) * (cap + 1) + y];
    if (std::isnan(v)) v = post_prob_above(x, y, n);
    return v;
  }
};

// Buffers of the MTD selections, sized once per call and reused from trial to trial; a memo reset
// for the call's target serves the elimination rules' posterior probabilities.
struct MtdScratch {
  std::vector<double> rate, weight;
  std::vector<int> dose;
  PostProbMemo post;
};

// MTD of one BOIN trial from its counts; returns the 1-based dose or 0, and the reason code.
int select_mtd_one(const int* n, const int* y, int J, double target, double cutoff_eli,
                   bool extrasafe, double offset, bool bound_mtd, double lambda_d, int min_n,
                   int& reason, MtdScratch* scratch = nullptr);

// MTD from given elimination flags and real-valued counts; returns the 1-based dose or 0.
int select_mtd_estimate(const unsigned char* eliminated, const int* n, const double* y,
                        const double* m, int J, double target, int min_n, int& reason,
                        MtdScratch* scratch = nullptr);

// ---------------------------------------------------------------------------------------------
// Family sections: each design family declares here the records and rules that several of its
// units share; their definitions live in the family's first source file.
// ---------------------------------------------------------------------------------------------

// ---- BOIN trial (boin.cpp), shared by BOIN and iBOIN ----

// One call's BOIN design. The escalation and de-escalation tables are flat: the entry of dose j
// (0-based) for n patients is table[j * table_stride + min(n, L) - 1], so a stride of 0 gives every
// dose the same boundaries (BOIN) and a stride of L gives each dose its own row (iBOIN).
struct BoinDesign {
  std::vector<double> true_tox;
  std::vector<int> cohort_sizes;
  int start_dose;  // 1-based
  int n_earlystop;
  bool earlystop_regardless;
  bool titration;
  int titration_max_dose;
  bool extrasafe;
  double target;
  double cutoff_eli;
  double offset;
  int L;             // entries per boundary table
  int table_stride;  // 0: one row for all doses; L: one row per dose
  std::vector<int> b_e, b_d, b_elim;
  int max_n;
};

// What applies at one dose with one patient count: the boundaries, and whether the cohort needs
// the rules that seldom apply (elimination, the extra safety rule, early stopping).
struct BoinBounds {
  int esc;    // escalate if DLTs <= esc
  int deesc;  // de-escalate if DLTs >= deesc
  int elim;   // eliminate if DLTs >= elim (INT_MAX: no elimination with this count)
  int check;  // bit 0: the count reaches n_earlystop; bit 1: the extra safety rule applies at the
              // lowest dose
};

// Per-trial state, reset and reused from trial to trial, with the call's lookups that
// boin_trial_init() builds once before the first trial. The counts and flags of the J doses share
// one buffer: patients at [0, J), DLTs at [J, 2J), eliminated flags at [2J, 3J) and one more flag,
// always set, for the dose above the highest.
struct BoinTrial {
  int J = 0;
  std::vector<int> state;
  std::vector<BoinBounds> bounds;  // entry row * (top + 1) + min(n, top); one row, or one per dose
  int top = 0;
  PostProbMemo post;  // the extra safety rule's posterior probabilities
  int cohorts_used;
  int stop_code;

  const int* n() const { return state.data(); }
  const int* y() const { return state.data() + J; }
  const int* eliminated() const { return state.data() + 2 * J; }
};

// Sizes the trial state for d and builds its boundary lookup and posterior memo.
void boin_trial_init(const BoinDesign& d, BoinTrial& t);

// Runs one BOIN trial on R's stream, leaving the counts, eliminations and codes in t (prepared
// for d by boin_trial_init()).
void boin_run_trial(const BoinDesign& d, BoinTrial& t);

// Runs N trials one after another, writing trial i's counts and eliminations to row i of the
// N x J column-major arrays and its cohorts used and stop code to element i.
void boin_simulate_into(const BoinDesign& d, int N, int* n_pts, int* n_tox, int* eliminated,
                        int* cohorts_used, int* stop_code);

// ---- Time-to-event rules shared by TITE-BOIN and the backfill designs (core.cpp) ----

// Event-time model of one dose: Weibull (kind 0) calibrated so that P(T <= window) = p and
// P(T <= window / 2) = (1 - late_frac) p, or uniform over the window (any other kind).
struct DltTimeModel {
  int kind;
  double window;
  double shape;
  double scale;
  double p;
};

// Model of a dose with event probability p; dist 0 asks for the Weibull model, which is used only
// when 0 < p < 1 (otherwise, and for any other dist, times are uniform over the window).
DltTimeModel dlt_time_model(double p, double window, double late_frac, int dist);

// Event time after entry of a patient whose outcome uniform u gave an event (u < p): the model's
// time conditional on falling inside the window, by inversion of the same uniform.
double dlt_time(const DltTimeModel& m, double u);

// Time to the next arrival at `rate` arrivals per unit: dist 2 fixed (draws nothing), 1 uniform
// with mean 1 / rate, any other value exponential; one uniform from `draw()` otherwise.
template <class Draw>
double inter_arrival(int dist, double rate, Draw&& draw) {
  if (dist == 2) return 1.0 / rate;
  const double v = draw();
  if (dist == 1) return 2.0 * v / rate;
  return -std::log(1.0 - v) / rate;
}

// The same with the uniform from a per-call generator.
inline double inter_arrival(int dist, double rate, Xoshiro256& gen) {
  return inter_arrival(dist, rate, [&gen] { return gen.uniform(); });
}

// Constants of the TITE dose decision.
struct TiteRule {
  int rule;  // 0: TITE-BOIN boundary rule; any other value: effective-sample-size rule
  double target;
  double lambda_e;
  double lambda_d;
  double max_pending_frac;
  int min_completed;
};

enum TiteDecision {
  kTiteEscalate = 0,
  kTiteStay = 1,
  kTiteDeescalate = 2,
  kTiteSuspend = 3,
  kTiteEliminate = 4
};

// Decision at the current dose with n patients, y observed DLTs, c pending patients whose
// follow-up totals S windows; l_e and l_d are the boundary-table entries the caller chose for n.
// Returns escalate, stay, de-escalate or suspend.
int tite_rule_decide(const TiteRule& r, int n, int y, int c, double S, bool followup_met,
                     int l_e, int l_d);

// ---- TITE-BOIN (tite_boin.cpp) ----

// ---- BOIN12 family (boin12.cpp) ----

// One BOIN12 design for the whole of one call: filled once from the routine's arguments, then
// read-only. Designs with complete outcomes use fields up to eff_ok_table; the time-to-event
// designs use the posterior rules at the end instead of the two tables.
struct B12Design {
  std::vector<double> true_tox;
  std::vector<double> true_eff;         // correlated outcome model
  std::vector<double> true_eff_no_tox;  // conditional model: response probability without DLT
  std::vector<double> true_eff_tox;     // conditional model: response probability with a DLT
  int outcome_model = 0;                // 1 = conditional, any other value = correlated
  double rho = 0.0;
  std::vector<int> cohort_sizes;
  int start_dose = 1;  // 1-based
  int n_earlystop = 0;
  bool earlystop_regardless = false;
  int n_hold = 0;
  int n_explore = 0;
  int random_tiebreak = 0;        // 1 = equal desirabilities broken by a uniform draw
  int strict_stop = 0;            // 1 = stop (code 3) instead of falling back to a distant dose
  int explore_needs_current = 0;  // 1 = direct escalation also needs the current dose admissible
  double lambda_e = 0.0;
  double lambda_d = 0.0;
  double u00 = 0.0;
  double u11 = 0.0;
  double prior_a = 1.0;
  double prior_b = 1.0;
  double utility_bench = 0.0;
  int table_n_max = 0;
  std::vector<int> tox_ok_table;  // by (patients, DLTs), stride table_n_max + 1; 1 = acceptable
  std::vector<int> eff_ok_table;  // by (patients, responses); 1 = not futile
  double phi_t = 0.0;
  double phi_e = 0.0;
  double cutoff_t = 0.0;
  double cutoff_e = 0.0;
  int impute_method = 0;
};

// Why a BOIN12 trial ended.
enum B12Stop {
  kB12StopNoAdmissible = 0,  // no admissible dose, or none could be reached
  kB12StopEarly = 1,         // n_earlystop patients reached at the current dose
  kB12StopCohortsDone = 2,   // every cohort treated
  kB12StopStrict = 3         // strict_stop: no admissible dose where the rules looked
};

// One patient's DLT and response at dose d (0-based): two uniforms, u_T then u_E.
ToxEff b12_draw_outcomes(const B12Design& d, int dose);

// Quasi-event count of one dose: the sum of its patients' utility scores divided by 100.
double b12_quasi_events(int n, int x_t, int x_e, int x_te, double u00, double u11);

// Desirability of one dose: P(U > utility_bench) for the standardized utility U with a
// Beta(prior_a, prior_b) prior after x quasi-events among n patients.
double b12_desirability(int n, double x, double prior_a, double prior_b, double utility_bench);

// Memo of desirabilities within one call, keyed by the exact (n, x) of each evaluation (the prior
// and the benchmark are the call's). A hit returns the value computed before for the same
// arguments, so results are the same to the last bit with or without it. The table is allocated
// by init() before the trial loop and never grows: once half full, further values are computed
// but not stored.
struct B12Memo {
  struct Slot {
    std::uint64_t x_bits;
    int n;
    bool used;
    double value;
  };
  double prior_a = 1.0, prior_b = 1.0, utility_bench = 0.0;
  bool enabled = false;
  std::size_t mask = 0, filled = 0, limit = 0;
  std::vector<Slot> slots;

  // capacity is rounded up to a power of two; enabled false makes every call compute directly.
  void init(double a, double b, double bench, std::size_t capacity, bool on);
  double desirability(int n, double x);
};

// Table size suited to trials whose counts reach table_n_max.
std::size_t b12_memo_capacity(int table_n_max);

// Fills adm[0..N-1] from the acceptability tables: a dose whose DLT count is not acceptable
// makes it and every higher dose inadmissible; a futile dose removes only itself. Untried doses
// use the row for 0 patients. Returns whether any dose is admissible.
bool b12_admissible_set(const int* n, const int* x_t, const int* x_e, int N, const B12Design& d,
                        unsigned char* adm);

// Where the dose decision reads a candidate's desirability: the per-dose values the caller
// computed (time-to-event designs), or else the counts of the dose through the call's memo.
struct B12DesirabilitySource {
  const double* given = nullptr;
  const int* n = nullptr;
  const int* x_t = nullptr;
  const int* x_e = nullptr;
  const int* x_te = nullptr;
  B12Memo* memo = nullptr;  // nullptr: computed directly
};

double b12_source_desirability(const B12Design& d, const B12DesirabilitySource& src, int dose);

// The dose for the next cohort after a cohort at dose c (0-based), with p the DLT rate estimate
// at c, n[] the patients per dose and adm[] the admissible set of N doses. Returns the next dose
// (0-based), or -1 with stop_code set when the trial stops. Draws one uniform only to break a tie
// between two or more doses when random_tiebreak is 1.
int b12_next_dose(const B12Design& d, int c, int N, const int* n, double p,
                  const unsigned char* adm, const B12DesirabilitySource& src, int& stop_code);

// OBD of one finished trial from its final counts: 1-based dose or 0 (reason 1 = stopped early,
// 2 = no admissible, treated or eligible dose). utility[] (N entries, NA on entry) receives 100 x
// the utility estimate of every treated dose: 1 = observed x / n, 2 = desirability, any other
// value = posterior mean. rate is a scratch buffer.
int b12_select_obd_one(const int* n, const int* x_t, const int* x_e, const int* x_te, int N,
                       bool stopped, const B12Design& d, double target, int utility_method,
                       int& reason, double* utility, unsigned char* adm, std::vector<double>& rate,
                       std::vector<int>& treated, B12Memo* memo);

// ---- BOIN-ET family (boin_et.cpp) ----

// One BOIN-ET design for the whole of one call: the true outcome probabilities, the cohorts, the
// stopping settings and the lookup tables, copied once from the arguments and read-only while
// trials run. Tables are indexed with stride t = table_n_max + 1: acceptability by n * t + x,
// decision codes by ((n - 1) * t + x_tox) * t + x_eff.
struct EtDesign {
  std::vector<double> true_tox;
  std::vector<double> true_eff;         // correlated outcome model
  std::vector<double> true_eff_no_tox;  // conditional model; empty under the correlated model
  std::vector<double> true_eff_tox;     // conditional model; empty under the correlated model
  int outcome_model;                    // 1: conditional model; any other value: correlated
  double rho;
  std::vector<int> cohort_sizes;
  int start_dose;  // 1-based
  int n_stop;
  int table_n_max;
  std::vector<int> decision_table;  // empty for designs that decide from boundaries
  std::vector<int> tox_ok_table;
  std::vector<int> eff_ok_table;
  int relaxed_elimination;  // 0: a dose too toxic removes all higher doses too
};

// Decision codes at the current dose; any value other than 0, 1, 2 applies the neighbour rule.
enum EtDecision { kEtEscalate = 0, kEtStay = 1, kEtDeescalate = 2, kEtNeighbour = 3 };

// Why a BOIN-ET trial ended.
enum EtStop {
  kEtStopNoneAdmissible = 0,  // no dose admissible after a cohort
  kEtStopNoLowerDose = 1,     // no admissible dose at or below the proposed one
  kEtStopNStop = 2,           // a dose reached n_stop patients
  kEtStopCohortsDone = 3,     // every cohort was treated
  kEtStopAboveHighest = 4     // escalation past the highest dose, which is not admissible
};

// One patient's toxicity and efficacy at dose index j (0-based): two uniforms, u_T then u_E.
inline ToxEff et_draw_outcomes(const EtDesign& d, int j) {
  if (d.outcome_model == 1) {
    return draw_tox_eff_outcomes(d.true_tox[j], 0.0, d.true_eff_tox[j], d.true_eff_no_tox[j], 1,
                                 d.rho);
  }
  return draw_tox_eff_outcomes(d.true_tox[j], d.true_eff[j], 0.0, 0.0, d.outcome_model, d.rho);
}

// Decision code from the toxicity and efficacy estimates at the current dose and the boundaries
// lambda_e < lambda_d (toxicity) and eta_e (efficacy).
int et_boundary_decision(double p_tox, double p_eff, double lambda_e, double lambda_d,
                         double eta_e);

// Neighbour rule at the current dose c (1-based) among N doses: escalate at once when dose c + 1
// is untried, otherwise the candidate (c - 1, c, c + 1, within 1..N) with the largest efficacy
// estimate e[] (0-based by dose), a tie broken by one uniform. Returns the 1-based proposal.
int et_neighbour_dose(int current, int N, const int* n, const double* eff);

// Proposed next dose (0..N + 1, 1-based) for a decision code at the current dose; the neighbour
// rule may draw one uniform.
inline int et_proposed_dose(int code, int current, int N, const int* n, const double* eff) {
  if (code == kEtEscalate) return current + 1;
  if (code == kEtStay) return current;
  if (code == kEtDeescalate) return current - 1;
  return et_neighbour_dose(current, N, n, eff);
}

// Admissible set from per-dose flags, in ascending dose order: a dose too toxic is removed, and
// with standard elimination (relaxed_elimination 0) every higher dose with it; a futile dose is
// removed alone. Fills adm[0..N-1] and returns whether any dose is admissible.
bool et_admissible_set(const unsigned char* tox_ok, const unsigned char* eff_ok, int N,
                       int relaxed_elimination, unsigned char* adm);

// Admissible set of the table-driven designs: the flags read from the acceptability tables with
// each dose's counts (untried doses use the row n = 0), then et_admissible_set. tox_ok and
// eff_ok are scratch buffers of N flags.
bool et_table_admissible(const std::vector<int>& tox_ok_table,
                         const std::vector<int>& eff_ok_table, int table_n_max, const int* n,
                         const int* x_tox, const int* x_eff, int N, int relaxed_elimination,
                         unsigned char* tox_ok, unsigned char* eff_ok, unsigned char* adm);

// The move after a cohort: the next current dose (1-based) from the proposal p in 0..N + 1, or 0
// when the trial stops, with the stop code in stop_code.
int et_move(int proposed, int current, const unsigned char* adm, const int* n, int N, int n_stop,
            int relaxed_elimination, int& stop_code);

// Optimal biological dose selection: method 0 highest efficacy up to the estimated MTD, 1
// weighted utility, 2 truncated-linear utility, any other value scoring utility.
struct EtObdRule {
  int method;
  double target;
  double tox_penalty_threshold;
  double w1;
  double w2;
  double tox_low;
  double tox_high;
  double eff_low;
  double eff_high;
  double score_no_eff_no_tox;
  double score_eff_tox;
};

// Rounding to ten decimals, so that estimates equal up to 1e-10 compare equal.
double et_round10(double x);

// Utility of a dose with toxicity p_tox and efficacy p_eff under methods 1 to 3 (unrounded).
double et_obd_utility(const EtObdRule& rule, double p_tox, double p_eff);

// Position (0..m-1) of the OBD among m tried doses in ascending order, from their isotonic
// toxicity, their efficacy and their admissibility (0/1); -1 when none is admissible.
int et_obd_choose(const std::vector<double>& tox, const std::vector<double>& eff,
                  const std::vector<unsigned char>& admissible, const EtObdRule& rule);

// Buffers of the OBD selection, sized once per call and reused from trial to trial.
struct EtObdScratch {
  std::vector<int> dose;
  std::vector<double> tox, eff;
  std::vector<unsigned char> tried_adm, tox_ok, eff_ok, adm;
};

// OBD of one trial from its counts and efficacy estimates (arrays of N, by dose); returns the
// 1-based dose or 0, and the reason code (0 selected, 1 stopped early, 2 none).
int select_obd_et_one(const int* n, const int* x_tox, const int* x_eff, const double* eff_est,
                      int N, bool stopped, const std::vector<int>& tox_ok_table,
                      const std::vector<int>& eff_ok_table, int table_n_max,
                      int relaxed_elimination, const EtObdRule& rule, int& reason,
                      EtObdScratch* scratch = nullptr);

// ---- Combination designs (comb_boin.cpp, waterfall.cpp) ----

// ---- Backfill designs (backfill.cpp) ----

}  // namespace dosewright

#endif  // DOSEWRIGHT_H
