// Dosewright engine: shared records, the statistical core and the rules that several design
// units use. Everything here is free of Rcpp types; entry functions convert once and call in.
#ifndef DOSEWRIGHT_H
#define DOSEWRIGHT_H

#include <R_ext/Random.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
// Argument checks (checks.cpp). Every entry function calls these at its top, once per call,
// before it allocates or draws anything: a call outside the routine's contract stops with an R
// error that names the argument, says what it must be and shows what it got, never a crash, a
// hang, a raw C++ exception text or a flood of warnings. They throw Rcpp::exception, which the
// generated call frame turns into an R error after leaving the RNG scope. They cost O(length of
// the arguments), nothing per trial. Lengths are std::ptrdiff_t (R_xlen_t) so that R's long
// vectors pass through; integer arguments arrive with R's NA as NA_INTEGER (INT_MIN), which
// every integer check refuses, and real ones with NA as a NaN, which every real check refuses.
//
// Typical use, for a routine with doses true_tox and cohorts cohort_sizes:
//   const int J = static_cast<int>(true_tox.size());
//   check_int("n_sims", n_sims, 0, INT_MAX);
//   check_min_length("true_tox", true_tox.size(), 1, "one per dose");
//   check_probs("true_tox", true_tox.begin(), true_tox.size());
//   const long long total = check_cohorts("cohort_sizes", cohort_sizes.begin(),
//                                         cohort_sizes.size(), 1);
//   check_int("start_dose", start_dose, 1, J);
//   check_result_size("n_sims", 3.0 * n_sims * J, 12.0 * n_sims * J);
// ---------------------------------------------------------------------------------------------

// Most patients one simulated trial may hold (the sum of its cohorts); far above any protocol,
// low enough that per-patient buffers and int counts can never overflow.
constexpr int kMaxPatients = 1000000;

// Largest `table_n_max` of a two-way (patients, events) table: (n + 1)^2 entries stay in int.
constexpr int kMaxTableN = 46000;

// Most cells (matrix and vector elements together) that one call may return; the R layer runs
// simulations in chunks far below this.
constexpr double kMaxResultCells = 2147483647.0;

// Stops with the formatted message (printf style) as an R error.
[[noreturn]] void check_fail(const char* fmt, ...);

// Scalars. check_int: not NA and lo <= x <= hi (INT_MIN + 1 and INT_MAX mean "no bound").
// check_real: not NA or NaN and lo <= x <= hi (pass -R_PosInf / R_PosInf for no bound; a bound
// of infinity admits infinite values). check_finite: finite (not NA, NaN or infinite).
// check_positive: finite and > 0 (windows, rates, scales). check_prob: in [0, 1].
void check_int(const char* name, int x, int lo, int hi);
void check_real(const char* name, double x, double lo, double hi);
void check_finite(const char* name, double x);
void check_positive(const char* name, double x);
void check_prob(const char* name, double x);

// Strictly between 0 and 1 (shares whose logarithms are taken, such as a late-event fraction).
void check_open_prob(const char* name, double x);

// Seed of a per-call generator: a number whose magnitude is at most kMaxSeed (2^53), so that
// its integer part is exact and converts to 64 bits without overflow.
constexpr double kMaxSeed = 9007199254740992.0;
void check_seed(const char* name, double x);

// Lengths: exactly `want` / at least `min` elements; `what` says why, e.g. "one per dose".
void check_length(const char* name, std::ptrdiff_t n, std::ptrdiff_t want, const char* what);
void check_min_length(const char* name, std::ptrdiff_t n, std::ptrdiff_t min, const char* what);

// Every element of an integer vector in [lo, hi] and not NA (the message names the first bad
// element, 1-based); every element of a real vector in [lo, hi] and not NA/NaN; probabilities in
// [0, 1]; a logical vector without NA.
void check_ints(const char* name, const int* x, std::ptrdiff_t n, int lo, int hi);
void check_reals(const char* name, const double* x, std::ptrdiff_t n, double lo, double hi);
void check_probs(const char* name, const double* x, std::ptrdiff_t n);
void check_no_na_logical(const char* name, const int* x, std::ptrdiff_t n);

// Every element of a real vector finite (check_finites), or finite and > 0 (check_positives:
// per-dose scales and shapes, draws of a positive distribution).
void check_finites(const char* name, const double* x, std::ptrdiff_t n);
void check_positives(const char* name, const double* x, std::ptrdiff_t n);

// Scripted uniforms of a replayed trial: every element in [0, 1), none NA.
void check_uniforms(const char* name, const double* x, std::ptrdiff_t n);

// Cohort sizes of a trial: each from min_size to kMaxPatients (none NA), the positive ones adding
// up to at most kMaxPatients. Returns that total. An empty list is a trial that ends at once;
// min_size is 1 unless the design's rules say what a cohort of size 0 or less does.
long long check_cohorts(const char* name, const int* x, std::ptrdiff_t n, int min_size);

// A table read at index need - 1 at most: it must have at least `need` entries.
void check_table_length(const char* name, std::ptrdiff_t len, long long need, const char* what);

// The count limit of two-way (patients, events) tables: from 0 to kMaxTableN and at least
// `reach`, the most patients a dose can reach in the call.
void check_table_n_max(const char* name, int n_max, long long reach);

// The three boundary tables by patient count of the BOIN-type designs: `b_elim` with L >= 1
// entries (at most kMaxPatients), `b_e` and `b_d` with L entries each, none NA. Returns L.
int check_boundary_tables(const int* b_e, std::ptrdiff_t n_e, const int* b_d, std::ptrdiff_t n_d,
                          const int* b_elim, std::ptrdiff_t n_elim);

// A matrix of the same shape as the matrix `like`.
void check_matrix_shape(const char* name, int rows, int cols, const char* like, int want_rows,
                        int want_cols);

// The `dim` of an array argument (dim: its INTEGER values, or nullptr when there is none): exactly
// `rank` extents, the first (trials) >= 0 and every other >= 1; `what` names the extents.
void check_array_dims(const char* name, const int* dim, std::ptrdiff_t n_dim, int rank,
                      const char* what);

// Levels of the two drugs of a combination grid: each >= 1, at most kMaxPatients combinations.
// Returns the number of combinations.
int check_grid(const char* name_a, int n_a, const char* name_b, int n_b);

// Event counts against patient counts, element by element (matrices of the same shape): every
// n[i] whole and >= 0, every y[i] whole with 0 <= y[i] <= n[i].
void check_counts_within(const char* name_y, const int* y, const char* name_n, const int* n,
                         std::ptrdiff_t len);

// Results of `cells` elements taking `bytes` bytes, sized by the argument `name` (as a rule
// n_sims): at most kMaxResultCells, and memory that can be had now (a failed allocation inside R
// would not unwind the call's frames).
void check_result_size(const char* name, double cells, double bytes);

// Lets the user interrupt a long run: R's interrupt, if pending, is raised as Rcpp's interrupt
// exception, which unwinds the call's C++ frames before R sees it. poll_interrupt(i) checks once
// every 256 trials of a simulation loop.
void check_interrupt();
inline void poll_interrupt(int i) {
  if ((i & 255) == 255) check_interrupt();
}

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
// Bivariate isotonic regression over a two-drug grid of A levels of drug A (rows) by B levels of
// drug B (columns), stored column-major: cell (a, b) at a + A * b. The fit does not decrease
// when either drug's level rises.
// ---------------------------------------------------------------------------------------------

// Working buffers of the grid fit and of the strided pool-adjacent-violators fit. They grow to
// the largest grid seen and are reused from call to call, so a loop over trials allocates once.
struct BivisoScratch {
  std::vector<double> w, p, q, z, r;
  std::vector<double> block_v, block_w;
  std::vector<int> block_c;
};

// Weighted pool-adjacent-violators fit of the n values read at positions 0, stride, 2 * stride,
// ... of values (weights alike), written to the same positions of out. A stack of blocks; a block
// is pooled with the one below it only while the lower value is strictly greater, so equal
// neighbours stay apart.
void cb12_pava(const double* values, const double* weights, int n, int stride, double* out,
               BivisoScratch* scratch = nullptr);

// Bivariate isotonic fit of the shrunken rates (y + 0.05) / (n + 0.1) of every cell, by Dykstra's
// alternating projections onto the row-wise (drug B) and column-wise (drug A) monotone fits, until
// no cell moves by 1e-13 in a pass or 100000 passes are done. n_cells and y_cells hold A * B
// patient and event counts; out receives A * B fitted rates. Returns 1 when the fit converged (or
// the grid is empty), 0 when it stopped at the pass limit. cb12_biviso weighs each cell by
// n + 0.1, so untried cells count little; etc_biviso weighs every cell by 1.
int cb12_biviso(const int* n_cells, const int* y_cells, int A, int B, double* out,
                BivisoScratch* scratch = nullptr);
int etc_biviso(const int* n_cells, const int* y_cells, int A, int B, double* out,
               BivisoScratch* scratch = nullptr);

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

// ---- Time-to-event BOIN12 (tite_boin12.cpp): pending outcomes, also used by TITE combination
// BOIN12 ----

struct EtTiming;

// One enrolled patient of a time-to-event BOIN12 trial, kept in enrolment order. tox_time and
// eff_time are the calendar times at which each outcome becomes known: entry plus the event time
// for a patient with the event, entry plus the window otherwise. dose is the 0-based dose (or
// combination index).
struct TitePatient {
  int dose;
  double entry;
  double tox_time;
  double eff_time;
  bool tox;
  bool eff;
};

// What the waiting rule of the timing model reads of such a patient.
inline double et_tox_known_at(const TitePatient& p) { return p.tox_time; }
inline double et_eff_known_at(const TitePatient& p) { return p.eff_time; }

// One patient at dose j (0-based) arriving at `entry`: u_T, then u_E. The DLT and the response
// are BOIN12's paired draw (outcome_model 1 conditional, otherwise correlated with rho). A DLT
// falls at u_T * W_T / p_tox (time_model 1) or at the Weibull time of u_T, capped at W_T; a
// response at v * W_E / p_eff or the Weibull time of v, capped at W_E, where v is the efficacy
// uniform, rescaled from (0, q) to (0, p_eff) under the conditional model (q the response
// probability that applied). p_eff is the marginal response probability, which sets the time
// scale under either model; with p_eff <= 0 a response is known at the end of the window.
TitePatient tite_draw_patient(double p_tox, double p_eff, double p_eff_tox, double p_eff_no_tox,
                              int outcome_model, double rho, const EtTiming& tm, int j,
                              double entry);

// The same for a design record with true_tox, true_eff, true_eff_tox, true_eff_no_tox,
// outcome_model and rho.
template <class Design>
TitePatient tite_draw_patient(const Design& d, const EtTiming& tm, int j, double entry) {
  return tite_draw_patient(d.true_tox[j], d.true_eff[j], d.true_eff_tox[j], d.true_eff_no_tox[j],
                           d.outcome_model, d.rho, tm, j, entry);
}

// What is known of one dose at an evaluation time T: patients; DLT outcomes known with and
// without a DLT and the followed fractions (T - entry) / W_T of the pending ones; the same for
// responses; the time-to-event rates events / (none + events + pending) (0 when that is not
// positive); and the quasi-event count with pending outcomes imputed.
struct TiteDoseSummary {
  int n;
  double tox_events, tox_none, tox_pending;
  double eff_events, eff_none, eff_pending;
  double pi_tox, pi_resp;
  double quasi_events;
};

// Working buffers of tite_dose_summaries, grown as needed and reused from call to call.
struct TiteSummaryScratch {
  std::vector<int> pending;   // patients with an outcome pending, in enrolment order
  std::vector<int> counts;    // per dose: observed-like patients, DLTs, responses, both
  std::vector<double> score;  // per dose: expected scores of the patients with imputed outcomes
};

// Summaries of doses 0..N-1 at time T into out[0..N-1], sums taken in enrolment order. A pending
// outcome is imputed as the dose's rate estimate p (impute_method 1) or, otherwise, as its
// expectation given no event in the fraction w of the window followed, (1 - w) p / (1 - w p)
// (p when 1 - w p <= 0). A patient whose outcomes are both known, or imputed as exactly 0 or 1,
// counts like an observed patient; the others add their expected utility score.
void tite_dose_summaries(const std::vector<TitePatient>& patients, int N, double T,
                         double tox_window, double eff_window, double u00, double u11,
                         int impute_method, TiteDoseSummary* out,
                         TiteSummaryScratch* scratch = nullptr);

// Memo of one beta tail within a call, at a fixed point q: P(X > q) (upper) or P(X <= q) for
// X ~ Beta(a, b), keyed by the exact shapes, so that results are the same to the last bit with
// or without it. Allocated by init() and never grown: once half full, values are computed but
// not stored.
struct TiteTailMemo {
  struct Slot {
    std::uint64_t a_bits, b_bits;
    double value;
    bool used;
  };
  double q = 0.0;
  bool upper = true;
  bool enabled = false;
  std::size_t mask = 0, filled = 0, limit = 0;
  std::vector<Slot> slots;

  void init(double at, bool upper_tail, std::size_t capacity, bool on);
  double tail(double a, double b);
};

// Posterior probabilities of the elimination and futility rules for one summary:
// P(p_T > phi_t) for p_T ~ Beta(1 + tox_events, (tox_none + 1) + tox_pending) and
// P(p_E <= phi_e) for p_E ~ Beta(1 + eff_events, (eff_none + 1) + eff_pending).
double tite_tox_prob(const TiteDoseSummary& s, double phi_t);
double tite_futility_prob(const TiteDoseSummary& s, double phi_e);

// Whether the memoised tail (upper or lower, at the memo's point) of Beta(a, base + pending)
// reaches cutoff, for a whole-number base and pending >= 0: bracketed by the memoised tails at
// the whole-number shapes around base + pending, and evaluated at base + pending itself only when
// the bracket leaves the comparison open. The answer is that of the exact tail.
bool tite_tail_reaches(double a, double base, double pending, double cutoff, TiteTailMemo& memo);

// Admissible doses from the posterior rules, lowest first: a dose with P(p_T > phi_t) >= cutoff_t
// is too toxic and removes every higher dose with it; a dose with P(p_E <= phi_e) >= cutoff_e is
// futile and removes only itself. Fills adm[0..N-1] and returns whether any dose is admissible.
// With memos (upper tail at phi_t, lower tail at phi_e), a tail with pending follow-up is first
// bracketed by the memoised tails at whole-number shapes and evaluated only when they leave the
// comparison open; the flags are those of the exact tails either way.
bool tite_admissible_set(const TiteDoseSummary* s, int N, const B12Design& d, unsigned char* adm,
                         TiteTailMemo* tox_memo = nullptr, TiteTailMemo* eff_memo = nullptr);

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
// toxicity, their efficacy and their admissibility (0/1); -1 when none is admissible. The
// estimated MTD is found among the admissible doses; the OBD is chosen among the eligible ones
// (0/1; the admissible doses when eligible is null), -1 when none is eligible where it looks.
int et_obd_choose(const std::vector<double>& tox, const std::vector<double>& eff,
                  const std::vector<unsigned char>& admissible, const EtObdRule& rule,
                  const std::vector<unsigned char>* eligible = nullptr);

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

// ---- ET timing model (boin_et.cpp): arrivals, event times and what is known when, shared by
// the time-to-event and backfill designs of the BOIN-ET and BOIN12 families ----

// Time settings of one call, read-only while trials run. The Weibull vectors hold one entry per
// dose and may be empty under uniform event times.
struct EtTiming {
  double tox_window;    // toxicity assessment window
  double eff_window;    // efficacy assessment window
  double accrual_rate;  // mean enrolments per time unit
  int accrual_type;     // 1: exponential gaps; 2: fixed gaps; any other value: uniform gaps
  int time_model;       // 1: uniform event times within the window; any other value: Weibull
  std::vector<double> tox_shape, tox_scale, eff_shape, eff_scale;
  double min_followed_frac;  // share of the current dose fully followed before a decision
};

// One enrolled patient with the times of its outcomes, kept in enrolment order. Times to the
// events are relative to the arrival; the known-at times are calendar times.
struct EtPatient {
  int dose;  // 0-based
  double arrival;
  double tox_time;      // beyond the window without a toxicity inside it; +Inf if impossible
  double eff_time;      // likewise for efficacy
  double tox_known_at;  // arrival + min(tox_window, tox_time)
  double eff_known_at;  // arrival + min(eff_window, eff_time)
  bool tox;             // tox_time <= tox_window
  bool eff;             // eff_time <= eff_window
  bool backfilled;
};

// What the waiting rule reads of a patient; designs with patient records of their own add
// overloads of these two for their record.
inline double et_tox_known_at(const EtPatient& p) { return p.tox_known_at; }
inline double et_eff_known_at(const EtPatient& p) { return p.eff_known_at; }

// Time between two consecutive enrolments: fixed 1 / rate (no draw), exponential -log(u) / rate
// or uniform 2u / rate, with one uniform of R's stream.
double et_next_gap(const EtTiming& tm);

// Efficacy uniform of the correlated outcome model: Phi(rho z_T + sqrt(1 - rho^2) z_E) from the
// toxicity and efficacy uniforms, or u_eff itself when rho is exactly 0.
inline double et_correlated_uniform(double u_tox, double u_eff, double rho) {
  if (rho == 0.0) return u_eff;
  return std_normal_cdf(rho * std_normal_quantile(u_tox) +
                        std::sqrt(1.0 - rho * rho) * std_normal_quantile(u_eff));
}

// Time from enrolment to an event of probability p from its uniform u: +Inf when p <= 0; with
// time_model 1, window / p * u (inside the window with probability p, then uniform over it);
// otherwise the Weibull time scale * (-log(1 - u))^(1 / shape) of et_weibull_time.
inline double et_weibull_time(double u, double shape, double scale) {
  return scale * std::pow(-std::log(1.0 - u), 1.0 / shape);
}
inline double et_event_time(double p, double u, double window, int time_model, double shape,
                            double scale) {
  if (!(p > 0.0)) return HUGE_VAL;
  if (time_model == 1) return window / p * u;
  return et_weibull_time(u, shape, scale);
}

// One timed patient at dose j (0-based) arriving at time `arrival`, with toxicity and efficacy
// probabilities p_tox and p_eff within their windows and the correlation rho: two uniforms,
// u_T then u_E.
EtPatient et_draw_timed_patient(double p_tox, double p_eff, double rho, const EtTiming& tm, int j,
                                double arrival);

// The same for a design record with true_tox, true_eff and rho.
template <class Design>
EtPatient et_draw_timed_patient(const Design& d, const EtTiming& tm, int j, double arrival) {
  return et_draw_timed_patient(d.true_tox[j], d.true_eff[j], d.rho, tm, j, arrival);
}

// The waiting rule at dose j (0-based) from the proposed decision time t: while the share of
// the dose's patients with both outcomes known is below min_followed_frac, move t to the next
// time one of their pending outcomes becomes known. Returns the decision time. Every step moves
// t to a later known-at time, so the wait ends after at most two steps per patient.
template <class Patient>
double et_wait_for_followed(const std::vector<Patient>& patients, int j, double min_followed_frac,
                            double t) {
  for (;;) {
    int n = 0;
    int followed = 0;
    double next = HUGE_VAL;
    for (const Patient& p : patients) {
      if (p.dose != j) continue;
      ++n;
      const double kt = et_tox_known_at(p);
      const double ke = et_eff_known_at(p);
      if (t >= kt && t >= ke) ++followed;
      if (kt > t && kt < next) next = kt;
      if (ke > t && ke < next) next = ke;
    }
    if (static_cast<double>(followed) / n >= min_followed_frac || next == HUGE_VAL) return t;
    t = next;
  }
}

// Time-to-event estimates of every dose at time t, over the patients of each dose: known
// events x, known outcomes r, followed fractions f of the pending ones (summed in enrolment
// order), and the estimate p = x / (r + f). Doses without patients get zeros. The known events
// of backfilled patients are counted apart as well.
struct EtTteEstimates {
  std::vector<int> n, x_tox, r_tox, x_eff, r_eff, x_tox_bf, x_eff_bf;
  std::vector<double> f_tox, f_eff, p_tox, p_eff;
  void resize(int N);
};
void et_tte_estimates(const std::vector<EtPatient>& patients, double t, const EtTiming& tm,
                      EtTteEstimates& est);

// Argument checks of the routines built on the timing model, on top of the shared checks above.
// Each stops with an R error that names the argument, says what it must be and shows what it
// got; none draws anything. et_check_count (a whole number >= lower) and et_check_switch (any
// whole number) are check_int under the names the time-to-event units use. et_check_number: a
// finite number in the range, each bound open or closed (a boundary above another).
void et_check_count(const char* name, int x, int lower);
void et_check_switch(const char* name, int x);
void et_check_number(const char* name, double x, double lower, double upper, bool lower_open,
                     bool upper_open);
// The scenario of a simulation under the correlated outcome model: `true_tox` with at least one
// dose, `true_eff` with as many, both probabilities, and `rho` in [-1, 1]. Returns the number of
// doses.
int et_check_scenario(const double* true_tox, std::ptrdiff_t n_tox, const double* true_eff,
                      std::ptrdiff_t n_eff, double rho);
// Acceptability tables with stride table_n_max + 1 that cover every count up to n_reach.
void et_check_tables(const std::vector<int>& tox_ok_table, const std::vector<int>& eff_ok_table,
                     int table_n_max, long long n_reach);
// Windows, accrual rate, Weibull vectors (N entries unless time_model is 1) and the waiting
// rule's share.
void et_check_timing(const EtTiming& tm, int N);
// Most patients one simulated trial of TITE-BOIN-ET or BF-BOIN-ET may enrol, dose finding and
// backfill together. Every decision and every backfill choice reads all the patients enrolled so
// far, so a trial's work grows with the square of its patients: at this bound a trial still ends
// within a second, while no dose-finding trial comes near it (their protocols plan tens of
// patients, rarely more than a few hundred).
constexpr long long kEtMaxPatients = 10000;

// ---- gBOIN-ET (gboin_et.cpp), shared with TITE-gBOIN-ET ----
//
// Graded toxicity and efficacy: each outcome falls into ordered categories (0 = no event), each
// category carries a score, and a patient contributes score / largest score, so that the sums
// over a dose's patients act as quasi-event counts in the BOIN-ET rules and in beta posteriors.

// One gBOIN-ET design for the whole of one call, filled once by get_make_design() and read-only
// while trials run.
struct GetDesign {
  std::vector<double> tox_prob;  // GT x N by column: P(toxicity category >= k) at dose d (0-based)
                                 // is element k + d * GT; row 0 is not read
  std::vector<double> eff_prob;  // GE x N, the same for efficacy
  std::vector<double> tox_scores;  // score of each toxicity category, category 0 first
  std::vector<double> eff_scores;
  double max_tox_score;
  double max_eff_score;
  double rho;  // correlation of the latent normals of the toxicity and efficacy uniforms
  std::vector<int> cohort_sizes;
  int start_dose;  // 1-based
  int n_stop;
  double lambda_e;  // toxicity escalation boundary
  double lambda_d;  // toxicity de-escalation boundary
  double eta_e;     // efficacy boundary
  double tox_elim_rate;
  double eff_lower_limit;
  double tox_ok_min_prob;  // 1 - cutoff_eli
  double eff_ok_min_prob;  // 1 - cutoff_futility
  int relaxed_elimination;
  int n_doses;    // N, the columns of the probability matrices
  int n_tox_cat;  // GT
  int n_eff_cat;  // GE
};

// Checks the routine arguments that describe the design (the probability matrices with their
// row and column counts, the scores, the correlation, the cohorts, the boundaries and the
// elimination settings) and fills d from them. Stops with an R error naming the first argument
// that breaks a precondition, before anything is drawn.
void get_make_design(GetDesign& d, const double* tox_prob, int tox_rows, int tox_cols,
                            const double* eff_prob, int eff_rows, int eff_cols,
                            const double* tox_scores, int n_tox_scores, const double* eff_scores,
                            int n_eff_scores, double rho, const int* cohort_sizes, int n_cohorts,
                            int start_dose, int n_stop, double lambda_e, double lambda_d,
                            double eta_e, double tox_elim_rate, double eff_lower_limit,
                            double cutoff_eli, double cutoff_futility, int relaxed_elimination);

// One patient's uniforms, in the order drawn: toxicity, efficacy, then the toxicity grade only
// with three or more toxicity categories and the efficacy grade only with three or more
// efficacy categories (0 otherwise). The efficacy uniform then goes through the correlated
// transform.
struct GetUniforms {
  double tox;
  double eff;
  double tox_grade;
  double eff_grade;
};

inline GetUniforms get_draw_uniforms(const GetDesign& d) {
  GetUniforms u;
  u.tox = unif_rand();
  u.eff = unif_rand();
  u.tox_grade = d.n_tox_cat >= 3 ? unif_rand() : 0.0;
  u.eff_grade = d.n_eff_cat >= 3 ? unif_rand() : 0.0;
  u.eff = et_correlated_uniform(u.tox, u.eff, d.rho);
  return u;
}

// Category (1..G-1) of a patient who has the event at a dose whose exceedance probabilities are
// s[0..G-1]: the largest k from G - 1 down to 2 with u_grade * s[1] < s[k], else 1.
inline int get_event_category(double u_grade, const double* s, int G) {
  const double v = u_grade * s[1];
  for (int k = G - 1; k >= 2; --k) {
    if (v < s[k]) return k;
  }
  return 1;
}

// Category of a patient (0 = no event): the event happens when u < s[1].
inline int get_category(double u, double u_grade, const double* s, int G) {
  return u < s[1] ? get_event_category(u_grade, s, G) : 0;
}

// Summed score of one dose: count[k] * scores[k] added over k = 0..G-1 in this order. Divided
// by the largest score it gives the dose's quasi-events.
inline double get_score_sum(const int* count, const std::vector<double>& scores) {
  double s = 0.0;
  const int G = static_cast<int>(scores.size());
  for (int k = 0; k < G; ++k) s += count[k] * scores[k];
  return s;
}

// Elimination tests from x quasi-events among n patients, with the Beta(1 + x, 1 + n - x)
// posterior: toxicity is acceptable unless P(rate > tox_elim_rate) > cutoff_eli, efficacy unless
// P(rate <= eff_lower_limit) > cutoff_futility.
inline bool get_tox_ok(const GetDesign& d, int n, double x) {
  return beta_cdf(d.tox_elim_rate, 1.0 + x, 1.0 + n - x) >= d.tox_ok_min_prob;
}
inline bool get_eff_ok(const GetDesign& d, int n, double x) {
  return 1.0 - beta_cdf(d.eff_lower_limit, 1.0 + x, 1.0 + n - x) >= d.eff_ok_min_prob;
}

// Memo of one elimination test within a call, keyed by the exact (n, x): the same quasi-event
// counts recur from trial to trial, and the beta tail is the costly step of a cohort. A hit
// returns the flag computed before for the same arguments, so results are the same with or
// without it. The table is allocated by init() before the trials and never grows: once half
// full, further flags are computed without being stored.
struct GetFlagMemo {
  struct Slot {
    std::uint64_t x_bits;
    int n;
    unsigned char state;  // 0 empty, 1 false, 2 true
  };
  std::vector<Slot> slots;
  std::size_t mask = 0, filled = 0, limit = 0;

  void init(std::size_t capacity_pow2);

  template <class Test>
  bool get(int n, double x, Test&& test) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::uint64_t h =
        (bits ^ (static_cast<std::uint64_t>(static_cast<unsigned>(n)) * 0x9e3779b97f4a7c15ULL)) *
        0xbf58476d1ce4e5b9ULL;
    std::size_t i = static_cast<std::size_t>(h >> 32) & mask;
    while (slots[i].state != 0) {
      if (slots[i].n == n && slots[i].x_bits == bits) return slots[i].state == 2;
      i = (i + 1) & mask;
    }
    const bool ok = test(n, x);
    if (filled < limit) {
      slots[i] = Slot{bits, n, static_cast<unsigned char>(ok ? 2 : 1)};
      ++filled;
    }
    return ok;
  }
};

// Per-trial quasi-event bookkeeping, sized once per call and reset at each trial start: patients,
// category counts and summed scores per dose, the elimination flags and the admissible set.
struct GetTrial {
  std::vector<int> n;           // patients per dose
  std::vector<int> tox_cat;     // GT per dose: patients per dose and toxicity category
  std::vector<int> eff_cat;     // GE per dose
  std::vector<double> tox_sum;  // summed toxicity scores per dose (not yet normalized)
  std::vector<double> eff_sum;
  std::vector<double> eff_est;  // efficacy estimate per dose read by the neighbour rule
  std::vector<unsigned char> tox_ok, eff_ok, adm;
  GetFlagMemo tox_memo, eff_memo;
  unsigned char tox_ok_none = 1, eff_ok_none = 1;  // the tests of a dose without patients
  int cohorts_used = 0;
  int stop_code = 0;

  void init(const GetDesign& d);
  // All counts 0; every dose's flags those of the no-data posterior, Beta(1, 1).
  void reset(const GetDesign& d);
};

// Refreshes the elimination flags of dose j (0-based) from its patients and summed scores: the
// quasi-events are the sums divided by the largest scores.
void get_refresh_flags(const GetDesign& d, GetTrial& t, int j);

// The move after a cohort at dose c (1-based) proposed from the decision code: the admissible set
// from the trial's flags, then et_move(). Returns the next dose, or 0 with t.stop_code set.
int get_admissible_move(const GetDesign& d, GetTrial& t, int proposed, int c);

// ---- Combination BOIN12 (comb_boin12.cpp, comb_boin12_logistic.cpp), shared by the TITE form ----

// One combination BOIN12 design for the whole of one call: BOIN12's settings with every
// per-dose vector read per combination (A * B entries, drug A fastest), then the grid. Of the
// BOIN12 part the grid designs leave start_dose at 1 and n_explore, explore_needs_current at 0
// (no direct escalation to an untried combination); the time-to-event form also leaves the tables
// empty and judges admissibility by posterior probabilities.
struct Cb12Design {
  B12Design b12;
  int n_dose_a = 0;  // A, levels of drug A (rows)
  int n_dose_b = 0;  // B, levels of drug B (columns)
  int start_a = 0;   // 0-based
  int start_b = 0;   // 0-based
  std::vector<int> lowest_tox_ok_table;  // toxicity acceptability of combination (1, 1) only
  double joint_adjust = 0.0;             // u00 + u11 - 100, exactly 0 within 1e-9
};

// Checks the settings a routine copied into d, before anything is drawn, and stops with an R error
// naming the routine's argument: grid extents and their product with n_sims, the four probability
// vectors (A * B entries in [0, 1]), rho, the 1-based starting levels, the cohorts (no NA; with
// sizes_at_least_one, no size below 1; counts must fit an int), the boundaries, utility scores,
// prior and benchmark. With tables, also table_n_max, the length of the three tables and the
// largest count a trial can reach. Then sets the 0-based start and the fields the grid designs fix
// (start_dose, n_explore, explore_needs_current, the two flags as 0/1, joint_adjust).
void cb12_check_design(Cb12Design& d, int n_sims, int start_a, int start_b, bool with_tables,
                       bool sizes_at_least_one);

// Admissible set of a grid from per-combination tests, visiting columns (drug B) from the lowest
// and rows (drug A) within each: a combination that fails_tox(i), or lies directly above an
// eliminated one in either drug, is eliminated, so elimination spreads to every combination with
// both levels at least as high; a combination not eliminated is admissible unless futile(i), which
// removes only itself. fails_tox is evaluated for every combination, futile only where needed.
// adm receives 0/1 per combination; returns whether any combination is admissible.
template <class FailsTox, class Futile>
bool cb12_grid_admissible(int A, int B, FailsTox&& fails_tox, Futile&& futile,
                          unsigned char* adm) {
  bool any = false;
  for (int c = 0; c < B; ++c) {
    for (int r = 0; r < A; ++r) {
      const int i = r + A * c;
      bool out = fails_tox(i);
      if ((r > 0 && (adm[i - 1] & 2)) || (c > 0 && (adm[i - A] & 2))) out = true;
      if (out) {
        adm[i] = 2;  // eliminated; cleared to 0 below
      } else {
        adm[i] = futile(i) ? 0 : 1;
        any = any || adm[i];
      }
    }
  }
  const int AB = A * B;
  for (int i = 0; i < AB; ++i) adm[i] &= 1;
  return any;
}

// Admissible set from the acceptability tables (untried combinations use the row for 0
// patients; combination (1, 1) is judged by lowest_tox_ok_table).
bool cb12_admissible_set(const int* n, const int* x_t, const int* x_e, const Cb12Design& d,
                         unsigned char* adm);

// Working lists of the combination decision, sized once per call for A * B candidates.
struct Cb12Scratch {
  std::vector<int> cand, ties;
  void reset(int cells) {
    cand.assign(cells, 0);
    ties.assign(cells, 0);
  }
};

// Choice among m >= 1 candidate combinations (indices in the order the rule lists them) by
// desirability: the highest value wins and exactly equal values tie (a NaN never enters). With
// random_tiebreak 1 all ties go to the draw; otherwise only the ties with the largest level sum,
// and one of them is returned without drawing. Two or more remaining ties are ordered by level
// sum, then drug A level (stable), and one uniform picks one. Returns -1 when no desirability is
// a number. ties holds at least m entries.
int cb12_rank_candidates(const Cb12Design& d, const int* cand, int m,
                         const B12DesirabilitySource& src, int* ties);

// The combination for the next cohort after a cohort at combination e (index), with p the DLT rate
// estimate at e, n[] the patients per combination and adm[] the admissible set: de-escalation
// to the highest admissible combinations below e in both drugs when p >= lambda_d, else the
// ranking of e and its admissible neighbours (no escalation when p > lambda_e with n_hold
// patients), else the nearest admissible combinations; then the early stop at n_earlystop.
// Returns the next index, or -1 with stop_code set.
int cb12_next_combination(const Cb12Design& d, int e, const int* n, double p,
                          const unsigned char* adm, const B12DesirabilitySource& src,
                          Cb12Scratch& s, int& stop_code);

// Bayesian logistic model of the response probability over the grid: logit p = b1 + b2 u +
// b3 v + b4 u^2 + b5 v^2 with independent Cauchy priors (scale_intercept for b1, scale_coef for
// the others). Draws are the caller's: normal_draws row-major (draw m at 5m..5m + 4) and one
// chi-square draw per proposal draw, so the fit itself uses no random stream.
struct Cb12Logistic {
  std::vector<double> dose_a;  // covariate u per combination
  std::vector<double> dose_b;  // covariate v per combination
  double scale_intercept = 10.0;
  double scale_coef = 2.5;
  std::vector<double> normal_draws;
  std::vector<double> chisq_draws;  // its length is the number of draws M
  double t_df = 4.0;
  int is_iterations = 0;
};

// Buffers of the logistic fit, grown to the largest need and reused from call to call.
struct Cb12LogisticScratch {
  std::vector<double> x, nn, yy;  // design rows (5 per treated combination) and counts
  std::vector<double> beta;       // M x 5 proposal draws
  std::vector<double> ell;        // M log weights, then weights
  std::vector<double> prob;       // M x rows probabilities of the last pass
};

// Lower Cholesky factor l of the symmetric 5 x 5 matrix a (row-major); false as soon as a pivot
// is not strictly positive (NaN included).
bool cb12_cholesky(const double* a, double* l);

// Posterior mean of the response probability of every combination with n != 0 (NaN elsewhere),
// by adaptive importance sampling with a multivariate t proposal started at the Laplace
// approximation of the posterior mode (damped Newton from 0). Returns 1 when the mode search
// converged, 0 when it stopped at its iteration limit or at a Hessian that could not be factored,
// or when not even the Laplace curvature could be factored (the estimates are then NaN).
int cb12_logistic_mean(const int* n, const int* y, int n_cells, const Cb12Logistic& model,
                       double* out, Cb12LogisticScratch* scratch = nullptr);

// ---- Combination designs (comb_boin.cpp, waterfall.cpp) ----

// ---- Backfill designs (backfill.cpp) ----

}  // namespace dosewright

#endif  // DOSEWRIGHT_H
