// BOIN for a single agent: trial simulation, MTD selection and isotonic estimates.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "dosewright.h"

namespace dosewright {
namespace {

enum BoinStop {
  kStopLowestEliminated = 0,
  kStopExtraSafety = 1,
  kStopEarly = 2,
  kStopMaxN = 3,
  kStopCohortsDone = 4
};

// DLT count among m patients at dose probability p: one uniform per patient, in order.
inline int treat(double p, int m) {
  int tox = 0;
  for (int k = 0; k < m; ++k) tox += draw_bernoulli(p);
  return tox;
}

}  // namespace

void boin_trial_init(const BoinDesign& d, BoinTrial& t) {
  const int J = static_cast<int>(d.true_tox.size());
  t.J = J;
  t.state.assign(3 * static_cast<std::size_t>(J) + 1, 0);
  t.state[3 * static_cast<std::size_t>(J)] = 1;
  // Boundaries by count: entry k of a row holds table entry min(k, L) (entry 1 for k = 0). Rows
  // run to `top`, a count from which on nothing changes with n: past L the tables repeat their
  // last entry, and n_earlystop and the extra safety rule's 3 patients are reached. A row stops
  // earlier when no dose can hold more patients (the titration patients and every cohort).
  const int L = d.L;
  long most = J;
  for (int m : d.cohort_sizes) most += m;
  const long reach = std::min<long>(most, std::max(d.n_earlystop, 0));
  t.top = static_cast<int>(std::max<long>({static_cast<long>(L), 3L, reach}));
  const int rows = d.table_stride > 0 ? J : 1;
  t.bounds.resize(static_cast<std::size_t>(rows) * (t.top + 1));
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k <= t.top; ++k) {
      const int e = (k < 1 ? 1 : std::min(k, L)) - 1;
      const std::size_t at = static_cast<std::size_t>(r) * d.table_stride + e;
      const int elim = d.b_elim[e];
      BoinBounds& b = t.bounds[static_cast<std::size_t>(r) * (t.top + 1) + k];
      b.esc = d.b_e[at];
      b.deesc = d.b_d[at];
      b.elim = elim > 0 ? elim : INT_MAX;
      b.check = (k >= d.n_earlystop ? 1 : 0) | (d.extrasafe && elim > 0 && k >= 3 ? 2 : 0);
    }
  }
  t.post.reset(d.target, static_cast<int>(std::min<long>(most, 200)));
}

namespace {

// One trial on state whose counts and flags are zero (the flag above the highest dose set).
void boin_trial_body(const BoinDesign& d, BoinTrial& t) {
  // The design's settings as locals: stores into the counts cannot then force them to be reread.
  const int J = t.J;
  const int K = static_cast<int>(d.cohort_sizes.size());
  const int max_n = d.max_n;
  const int top = t.top;
  const double* p = d.true_tox.data();
  const int* cohort = d.cohort_sizes.data();
  const BoinBounds* bounds = t.bounds.data();
  const int row_size = d.table_stride > 0 ? top + 1 : 0;
  int* n = t.state.data();
  int* y = n + J;
  int* elim = n + 2 * J;  // elim[J] is set: there is no dose above the highest
  t.stop_code = kStopCohortsDone;

  int dose = d.start_dose - 1;  // 0-based current dose
  int enrolled = 0;
  bool complete_cohort = false;  // the titration patient's cohort still needs filling

  if (d.titration) {
    // Accelerated titration: one patient per level, always J uniforms, up to the first DLT.
    const int T = (d.titration_max_dose >= 1 && d.titration_max_dose <= J)
                      ? d.titration_max_dose : J;
    int first_dlt = -1;
    for (int k = 0; k < J; ++k) {
      const bool dlt = draw_bernoulli(p[k]);
      if (first_dlt < 0 && k < T && dlt) first_dlt = k;
    }
    if (first_dlt >= 0) {
      for (int k = 0; k <= first_dlt; ++k) n[k] = 1;
      y[first_dlt] = 1;
      enrolled = first_dlt + 1;
      dose = first_dlt;
      complete_cohort = true;
    } else if (T == J) {
      for (int k = 0; k < J; ++k) n[k] = 1;
      enrolled = J;
      dose = J - 1;
      complete_cohort = true;
    } else {
      for (int k = 0; k < T; ++k) n[k] = 1;
      enrolled = T;
      dose = T;
      complete_cohort = false;
    }
  }

  // A trial that ends inside cohort c records c + 1 cohorts used before it returns.
  for (int c = 0; c < K; ++c) {
    const int m = cohort[c];

    // Treatment. After titration the first cohort at the titration dose adds m - 1 patients to
    // the titration patient. A cohort of one never completes: it is treated in full.
    if (complete_cohort && n[dose] < m && m > 1) {
      y[dose] += treat(p[dose], m - 1);
      n[dose] += m - 1;
      enrolled += m - 1;
      complete_cohort = false;
    } else if (enrolled + m >= max_n) {
      // The cap: every patient's uniform is drawn, only the first max_n - enrolled count.
      const int keep = std::min(std::max(max_n - enrolled, 0), m);
      int tox = 0;
      for (int k = 0; k < m; ++k) {
        const bool dlt = draw_bernoulli(p[dose]);
        if (k < keep) tox += dlt;
      }
      n[dose] += keep;
      y[dose] += tox;
      t.cohorts_used = c + 1;
      t.stop_code = kStopMaxN;
      return;
    } else {
      y[dose] += treat(p[dose], m);
      n[dose] += m;
      enrolled += m;
    }

    const int nd = n[dose];
    const int yd = y[dose];
    const BoinBounds& b = bounds[dose * row_size + (nd < top ? nd : top)];

    // Elimination, the extra safety rule at the lowest dose and early stopping, which few
    // cohorts meet: one test decides whether any of them needs looking at.
    if ((yd >= b.elim) | (b.check & 1) | ((dose == 0) & (b.check >> 1))) {
      if (b.elim != INT_MAX) {
        if (yd >= b.elim) {
          for (int j = dose; j < J; ++j) elim[j] = 1;
          if (dose == 0) {
            t.cohorts_used = c + 1;
            t.stop_code = kStopLowestEliminated;
            return;
          }
        } else if (dose == 0 && d.extrasafe && n[0] >= 3) {
          if (t.post.get(d.target, y[0], n[0]) > d.cutoff_eli - d.offset) {
            t.cohorts_used = c + 1;
            t.stop_code = kStopExtraSafety;
            return;
          }
        }
      }

      // Early stopping once n_earlystop patients have been treated at the current dose.
      if (nd >= d.n_earlystop) {
        bool stop;
        if (d.earlystop_regardless) {
          stop = true;
        } else if (yd <= b.esc) {
          // Stop unless escalation is possible (at the lowest dose, only below de-escalation).
          stop = elim[dose + 1] || (dose == 0 && yd >= b.deesc);
          if (!stop) ++dose;
        } else {
          stop = yd < b.deesc || dose == 0;
          if (!stop) --dose;
        }
        if (stop) {
          t.cohorts_used = c + 1;
          t.stop_code = kStopEarly;
          return;
        }
        continue;
      }
    }

    // Dose decision by the boundaries: escalate when the DLTs are at most the escalation
    // boundary and the next dose is open (never past the highest: its flag is set); de-escalate
    // when they reach the de-escalation boundary above the lowest dose, unless escalation's zone
    // applies below the highest dose. Computed without branching on the counts.
    const int up = (yd <= b.esc) & !elim[dose + 1];
    const int down = (yd >= b.deesc) & (dose > 0) & ((yd > b.esc) | (dose == J - 1));
    dose += up - down;
  }
  t.cohorts_used = K;
}

}  // namespace

void boin_run_trial(const BoinDesign& d, BoinTrial& t) {
  std::fill(t.state.begin(), t.state.begin() + 3 * t.J, 0);
  boin_trial_body(d, t);
}

void boin_simulate_into(const BoinDesign& d, int N, int* n_pts, int* n_tox, int* eliminated,
                        int* cohorts_used, int* stop_code) {
  const int J = static_cast<int>(d.true_tox.size());
  BoinTrial t;
  boin_trial_init(d, t);
  int* n = t.state.data();
  int* y = n + J;
  int* elim = n + 2 * J;
  for (int i = 0; i < N; ++i) {
    poll_interrupt(i);
    boin_trial_body(d, t);
    // Row i of the results, then the state is cleared for the next trial.
    for (int j = 0; j < J; ++j) {
      const R_xlen_t cell = static_cast<R_xlen_t>(j) * N + i;
      n_pts[cell] = n[j];
      n_tox[cell] = y[j];
      eliminated[cell] = elim[j];
    }
    std::fill(n, n + 3 * J, 0);
    cohorts_used[i] = t.cohorts_used;
    stop_code[i] = t.stop_code;
  }
}

namespace {

// The five-element result list of a BOIN simulation.
Rcpp::List boin_simulate_list(const BoinDesign& d, int n_sims) {
  const int J = static_cast<int>(d.true_tox.size());
  const int N = n_sims > 0 ? n_sims : 0;
  // Every cell is written by its trial, so the results are not cleared first.
  Rcpp::IntegerMatrix n_pts(Rcpp::no_init(N, J)), n_tox(Rcpp::no_init(N, J));
  Rcpp::LogicalMatrix eliminated(Rcpp::no_init(N, J));
  Rcpp::IntegerVector cohorts_used(Rcpp::no_init(N)), stop_code(Rcpp::no_init(N));
  boin_simulate_into(d, N, n_pts.begin(), n_tox.begin(), eliminated.begin(),
                     cohorts_used.begin(), stop_code.begin());
  return Rcpp::List::create(Rcpp::Named("n_pts") = n_pts, Rcpp::Named("n_tox") = n_tox,
                            Rcpp::Named("eliminated") = eliminated,
                            Rcpp::Named("cohorts_used") = cohorts_used,
                            Rcpp::Named("stop_code") = stop_code);
}

// Selections already made in one call, by a trial's counts (patients, then DLTs, at each dose):
// the trials of a simulation often end with the same counts, and a selection depends on nothing
// else. Open addressing over a table allocated before the first trial; once half full, further
// rows are selected without being stored.
struct SelectionMemo {
  int width = 0;  // ints per key
  std::size_t mask = 0, used = 0, limit = 0;
  std::vector<int> keys;   // slot * width
  std::vector<int> level;  // selected level (0: none); -1 marks an empty slot
  std::vector<int> reason;

  void init(int J, int N) {
    width = 2 * J;
    std::size_t slots = 16;
    while (slots < 4096 && slots < 2 * static_cast<std::size_t>(N)) slots *= 2;
    mask = slots - 1;
    limit = slots / 2;
    used = 0;
    keys.assign(slots * width, 0);
    level.assign(slots, -1);
    reason.assign(slots, 0);
  }
  // One dose's patients and DLTs mixed into the hash.
  static std::uint64_t mix(std::uint64_t h, int n, int y) {
    const std::uint64_t v = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) << 32) |
                            static_cast<std::uint32_t>(y);
    return (h ^ v) * 0xbf58476d1ce4e5b9ULL;
  }
  // The slot of `row`, whose hash is h: one holding it (level >= 0), an empty one where it can be
  // stored, or -1 when the table takes no more rows.
  long find(const int* row, std::uint64_t h) const {
    std::size_t i = static_cast<std::size_t>(h ^ (h >> 31)) & mask;
    while (level[i] >= 0) {
      if (std::memcmp(&keys[i * width], row, width * sizeof(int)) == 0) {
        return static_cast<long>(i);
      }
      i = (i + 1) & mask;
    }
    return used < limit ? static_cast<long>(i) : -1;
  }
  void store(long slot, const int* row, int lv, int why) {
    std::copy(row, row + width, keys.begin() + slot * width);
    level[slot] = lv;
    reason[slot] = why;
    ++used;
  }
};

}  // namespace
}  // namespace dosewright

using namespace dosewright;

// [[Rcpp::export]]
Rcpp::List boin_simulate_cpp(int n_sims, Rcpp::NumericVector true_tox,
                             Rcpp::IntegerVector cohort_sizes, int start_dose, int n_earlystop,
                             bool earlystop_regardless, bool titration, int titration_max_dose,
                             bool extrasafe, double target, double cutoff_eli, double offset,
                             Rcpp::IntegerVector b_e, Rcpp::IntegerVector b_d,
                             Rcpp::IntegerVector b_elim, int max_n) {
  {
    const int J = static_cast<int>(true_tox.size());
    check_int("n_sims", n_sims, 0, INT_MAX);
    check_min_length("true_tox", true_tox.size(), 1, "one per dose");
    check_probs("true_tox", true_tox.begin(), true_tox.size());
    check_cohorts("cohort_sizes", cohort_sizes.begin(), cohort_sizes.size(), 1);
    check_int("start_dose", start_dose, 1, J);
    check_int("n_earlystop", n_earlystop, 1, INT_MAX);
    check_int("titration_max_dose", titration_max_dose, 0, J);
    check_prob("target", target);
    check_prob("cutoff_eli", cutoff_eli);
    check_finite("offset", offset);
    check_boundary_tables(b_e.begin(), b_e.size(), b_d.begin(), b_d.size(), b_elim.begin(),
                          b_elim.size());
    check_int("max_n", max_n, 0, INT_MAX);
    check_result_size("n_sims", (3.0 * J + 2.0) * n_sims, 4.0 * (3.0 * J + 2.0) * n_sims);
  }
  BoinDesign d;
  d.true_tox.assign(true_tox.begin(), true_tox.end());
  d.cohort_sizes.assign(cohort_sizes.begin(), cohort_sizes.end());
  d.start_dose = start_dose;
  d.n_earlystop = n_earlystop;
  d.earlystop_regardless = earlystop_regardless;
  d.titration = titration;
  d.titration_max_dose = titration_max_dose;
  d.extrasafe = extrasafe;
  d.target = target;
  d.cutoff_eli = cutoff_eli;
  d.offset = offset;
  d.b_e.assign(b_e.begin(), b_e.end());
  d.b_d.assign(b_d.begin(), b_d.end());
  d.b_elim.assign(b_elim.begin(), b_elim.end());
  d.max_n = max_n;
  d.L = static_cast<int>(d.b_elim.size());
  d.table_stride = 0;
  return boin_simulate_list(d, n_sims);
}

// [[Rcpp::export]]
Rcpp::List boin_select_mtd_cpp(Rcpp::IntegerMatrix n_pts, Rcpp::IntegerMatrix n_tox,
                               double target, double cutoff_eli, bool extrasafe, double offset,
                               bool bound_mtd, double lambda_d, int min_n) {
  check_min_length("n_pts", n_pts.ncol(), 1, "one column per dose");
  check_matrix_shape("n_tox", n_tox.nrow(), n_tox.ncol(), "n_pts", n_pts.nrow(), n_pts.ncol());
  check_counts_within("n_tox", n_tox.begin(), "n_pts", n_pts.begin(), n_pts.size());
  check_prob("target", target);
  check_prob("cutoff_eli", cutoff_eli);
  check_finite("offset", offset);
  check_finite("lambda_d", lambda_d);
  check_int("min_n", min_n, 0, INT_MAX);
  const int N = n_pts.nrow();
  const int J = n_pts.ncol();
  const int Ny = n_tox.nrow();
  Rcpp::IntegerVector mtd(N), reason(N);
  std::vector<int> row(2 * static_cast<std::size_t>(J));  // the trial's patients, then DLTs
  MtdScratch scratch;
  scratch.rate.reserve(J);
  scratch.weight.reserve(J);
  scratch.dose.reserve(J);
  const int* np = n_pts.begin();
  const int* ny = n_tox.begin();
  // Trials share few (patients, DLTs) pairs and often whole rows of counts: remember the
  // posterior probabilities and the selections.
  int n_cap = 0;
  for (R_xlen_t k = 0; k < static_cast<R_xlen_t>(N) * J; ++k) n_cap = std::max(n_cap, np[k]);
  scratch.post.reset(target, std::min(n_cap, 200));
  SelectionMemo memo;
  memo.init(J, N);
  for (int i = 0; i < N; ++i) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (int j = 0; j < J; ++j) {
      const int nj = np[static_cast<R_xlen_t>(j) * N + i];
      const int yj = ny[static_cast<R_xlen_t>(j) * Ny + i];
      row[j] = nj;
      row[J + j] = yj;
      h = SelectionMemo::mix(h, nj, yj);
    }
    const long slot = memo.find(row.data(), h);
    int level, why = 0;
    if (slot >= 0 && memo.level[slot] >= 0) {
      level = memo.level[slot];
      why = memo.reason[slot];
    } else {
      level = select_mtd_one(row.data(), row.data() + J, J, target, cutoff_eli, extrasafe,
                             offset, bound_mtd, lambda_d, min_n, why, &scratch);
      if (slot >= 0) memo.store(slot, row.data(), level, why);
    }
    mtd[i] = level > 0 ? level : NA_INTEGER;
    reason[i] = why;
  }
  return Rcpp::List::create(Rcpp::Named("mtd") = mtd, Rcpp::Named("reason") = reason);
}

// [[Rcpp::export]]
Rcpp::NumericMatrix boin_isotonic_cpp(Rcpp::IntegerMatrix n_pts, Rcpp::IntegerMatrix n_tox,
                                      Rcpp::LogicalMatrix included) {
  check_min_length("n_pts", n_pts.ncol(), 1, "one column per dose");
  check_matrix_shape("n_tox", n_tox.nrow(), n_tox.ncol(), "n_pts", n_pts.nrow(), n_pts.ncol());
  check_matrix_shape("included", included.nrow(), included.ncol(), "n_pts", n_pts.nrow(),
                     n_pts.ncol());
  check_counts_within("n_tox", n_tox.begin(), "n_pts", n_pts.begin(), n_pts.size());
  const int N = n_pts.nrow();
  const int J = n_pts.ncol();
  const int Ny = n_tox.nrow();
  const int Ni = included.nrow();
  Rcpp::NumericMatrix out(N, J);
  std::fill(out.begin(), out.end(), NA_REAL);
  std::vector<double> rate, weight;
  std::vector<int> dose;
  rate.reserve(J);
  weight.reserve(J);
  dose.reserve(J);
  const int* np = n_pts.begin();
  const int* ny = n_tox.begin();
  const int* inc = included.begin();
  double* o = out.begin();
  for (int i = 0; i < N; ++i) {
    rate.clear();
    weight.clear();
    dose.clear();
    for (int j = 0; j < J; ++j) {
      const int n = np[static_cast<R_xlen_t>(j) * N + i];
      const int y = ny[static_cast<R_xlen_t>(j) * Ny + i];
      if (inc[static_cast<R_xlen_t>(j) * Ni + i] == TRUE && n > 0) {
        rate.push_back(shrunken_rate(y, n));
        weight.push_back(shrunken_weight(y, n));
        dose.push_back(j);
      }
    }
    pava(rate, weight);
    for (std::size_t k = 0; k < dose.size(); ++k) {
      o[static_cast<R_xlen_t>(dose[k]) * N + i] = rate[k];
    }
  }
  return out;
}
