// Statistical core shared by every design: normal quantile, beta tails, the paired outcome draw,
// isotonic regressions and the MTD selection rules.
#include <Rmath.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "dosewright.h"

namespace dosewright {

double std_normal_quantile(double p) {
  if (p <= 0.0) return -std::numeric_limits<double>::infinity();
  if (p >= 1.0) return std::numeric_limits<double>::infinity();
  // Both branches work from q = p - 0.5; the central one keeps q's sign through its factor q, and
  // the tails work with the smaller tail probability and take the sign at the end.
  const double q = p - 0.5;
  double r, val;
  // Central region p in [0.075, 0.925]: a ratio of two degree-7 polynomials in r = 0.425^2 - q^2,
  // so r runs from 0 at the region's edges to 0.180625 at p = 0.5.
  if (std::fabs(q) <= 0.425) {
    r = 0.180625 - q * q;
    val = q *
          (((((((r * 2509.0809287301226727 + 33430.575583588128105) * r +
                67265.770927008700853) * r + 45921.953931549871457) * r +
              13731.693765509461125) * r + 1971.5909503065514427) * r +
            133.14166789178437745) * r + 3.387132872796366608) /
          (((((((r * 5226.495278852545925 + 28729.085735721942674) * r +
                39307.89580009271061) * r + 21213.794301586595867) * r +
              5394.1960214247511077) * r + 687.1870074920579083) * r +
            42.313330701600911252) * r + 1.0);
    return val;
  }
  // Tail region: r becomes sqrt(-log) of the smaller tail probability, so it grows as p nears 0 or
  // 1. For example, p = 0.01 gives sqrt(4.605) = 2.146, which falls in the first tail branch and
  // is shifted to 0.546.
  r = q < 0 ? p : 1.0 - p;
  r = std::sqrt(-std::log(r));
  // r <= 5 covers tail probabilities down to exp(-25), about 1.4e-11; smaller ones use the second
  // polynomial, shifted by 5.
  if (r <= 5.0) {
    r -= 1.6;
    val = (((((((r * 7.7454501427834140764e-4 + 0.0227238449892691845833) * r +
                0.24178072517745061177) * r + 1.27045825245236838258) * r +
              3.64784832476320460504) * r + 5.7694972214606914055) * r +
            4.6303378461565452959) * r + 1.42343711074968357734) /
          (((((((r * 1.05075007164441684324e-9 + 5.475938084995344946e-4) * r +
                0.0151986665636164571966) * r + 0.14810397642748007459) * r +
              0.68976733498510000455) * r + 1.6763848301838038494) * r +
            2.05319162663775882187) * r + 1.0);
  } else {
    r -= 5.0;
    val = (((((((r * 2.01033439929228813265e-7 + 2.71155556874348757815e-5) * r +
                0.0012426609473880784386) * r + 0.026532189526576123093) * r +
              0.29656057182850489123) * r + 1.7848265399172913358) * r +
            5.4637849111641143699) * r + 6.6579046435011037772) /
          (((((((r * 2.04426310338993978564e-15 + 1.4215117583164458887e-7) * r +
                1.8463183175100546818e-5) * r + 7.868691311456132591e-4) * r +
              0.0148753612908506148525) * r + 0.13692988092273580531) * r +
            0.59983220655588793769) * r + 1.0);
  }
  // The tail polynomials give the upper-tail magnitude, so p below 0.5 takes the negative.
  return q < 0.0 ? -val : val;
}

// The erfc form keeps relative precision far into the lower tail, where 1 - erf would cancel.
double std_normal_cdf(double z) { return 0.5 * std::erfc(-z / 1.4142135623730951); }

// lower_tail = 1 and log_p = 0 in Rf_pbeta give the plain P(X <= x).
double beta_cdf(double x, double a, double b) { return Rf_pbeta(x, a, b, 1, 0); }

double post_prob_above(double x, int y, int n) {
  return 1.0 - Rf_pbeta(x, y + 1.0, n - y + 1.0, 1, 0);
}

// Fractional counts pass straight into the shapes; y = 1.5 quasi-events in n = 3 patients gives
// Beta(2.5, 2.5).
double post_prob_above_real(double x, double y, int n) {
  return 1.0 - Rf_pbeta(x, y + 1.0, n - y + 1.0, 1, 0);
}

ToxEff draw_tox_eff_outcomes(double p_tox, double p_eff, double p_eff_given_tox,
                             double p_eff_given_no_tox, int outcome_model, double rho) {
  // Both uniforms are drawn before any branch, so every call advances R's stream by exactly two
  // whatever the model.
  const double u_t = unif_rand();
  double u_e = unif_rand();
  ToxEff out;
  out.tox = u_t < p_tox;
  // The conditional model reads neither p_eff nor rho.
  if (outcome_model == 1) {
    out.eff = u_e < (out.tox ? p_eff_given_tox : p_eff_given_no_tox);
    return out;
  }
  // Gaussian copula: rho z_t + sqrt(1 - rho^2) z_e is again standard normal, so u_e stays uniform
  // on its own but now moves with u_t.
  if (rho != 0.0) {
    const double z_t = std_normal_quantile(u_t);
    const double z_e = std_normal_quantile(u_e);
    u_e = std_normal_cdf(rho * z_t + std::sqrt(1.0 - rho * rho) * z_e);
  }
  out.eff = u_e < p_eff;
  return out;
}

void pava(std::vector<double>& values, const std::vector<double>& weights) {
  const int n = static_cast<int>(values.size());
  if (n <= 1) return;
  // Block labels; dose counts are small, so a stack buffer serves all but unusual calls.
  int small[64];
  std::vector<int> large;
  int* label = small;
  if (n > 64) {
    large.resize(n);
    label = large.data();
  }
  for (int i = 0; i < n; ++i) label[i] = i;
  // Each pass finds the leftmost strict decrease; a NaN difference never counts as one, and the
  // loop ends when no decrease is left.
  for (;;) {
    int i = 0;
    while (i < n - 1 && !(values[i + 1] - values[i] < 0)) ++i;
    if (i >= n - 1) return;
    // a and b label the two blocks meeting at i. After the merge every cell of both carries a, so
    // the pair is one contiguous block from then on. For example, (2, 1, 0) with unit weights
    // becomes (1.5, 1.5, 0), then (1, 1, 1).
    const int a = label[i];
    const int b = label[i + 1];
    // Blocks are contiguous runs: find the run labelled a or b around position i.
    int lo = i;
    while (lo > 0 && (label[lo - 1] == a || label[lo - 1] == b)) --lo;
    int hi = i + 1;
    while (hi < n - 1 && (label[hi + 1] == a || label[hi + 1] == b)) ++hi;
    double s = 0.0, w = 0.0;
    for (int j = lo; j <= hi; ++j) {
      s += values[j] * weights[j];
      w += weights[j];
    }
    const double v = s / w;
    for (int j = lo; j <= hi; ++j) {
      values[j] = v;
      label[j] = a;
    }
  }
}

// Each value is pushed as a one-cell block, and the top two blocks merge while the lower mean is
// strictly greater. For example, (3, 1, 2) pushes 3, merges with 1 into sum 4 over 2 cells, and
// keeps 2 apart since 2 > 2 fails, giving (2, 2, 2).
void pava_equal(std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  if (n == 0) return;
  std::vector<double> sum;
  std::vector<int> size;
  sum.reserve(n);
  size.reserve(n);
  for (int i = 0; i < n; ++i) {
    sum.push_back(values[i]);
    size.push_back(1);
    while (sum.size() >= 2) {
      const std::size_t t = sum.size() - 1;
      if (!(sum[t - 1] / size[t - 1] > sum[t] / size[t])) break;
      sum[t - 1] += sum[t];
      size[t - 1] += size[t];
      sum.pop_back();
      size.pop_back();
    }
  }
  // The block sizes add up to n, so expanding the blocks in stack order refills every position
  // once.
  int k = 0;
  for (std::size_t b = 0; b < sum.size(); ++b) {
    const double mean = sum[b] / size[b];
    for (int j = 0; j < size[b]; ++j) values[k++] = mean;
  }
}

void cb12_pava(const double* values, const double* weights, int n, int stride, double* out,
               BivisoScratch* scratch) {
  if (n <= 0) return;
  BivisoScratch local;
  BivisoScratch& s = scratch ? *scratch : local;
  if (static_cast<int>(s.block_v.size()) < n) {
    s.block_v.resize(n);
    s.block_w.resize(n);
    s.block_c.resize(n);
  }
  double* bv = s.block_v.data();
  double* bw = s.block_w.data();
  int* bc = s.block_c.data();
  int top = 0;  // number of blocks on the stack
  // Every input is read in this loop before any output is written, so out may be the values array
  // itself.
  for (int i = 0; i < n; ++i) {
    bv[top] = values[static_cast<std::ptrdiff_t>(i) * stride];
    bw[top] = weights[static_cast<std::ptrdiff_t>(i) * stride];
    bc[top] = 1;
    ++top;
    // The merged block takes the weighted mean; for example, values 0.4 and 0.2 with weights 1 and
    // 3 pool to (0.4 + 0.6) / 4 = 0.25 with weight 4.
    while (top >= 2 && bv[top - 2] > bv[top - 1]) {
      const double w_lo = bw[top - 2], w_hi = bw[top - 1];
      bv[top - 2] = (w_lo * bv[top - 2] + w_hi * bv[top - 1]) / (w_lo + w_hi);
      bw[top - 2] = w_lo + w_hi;
      bc[top - 2] += bc[top - 1];
      --top;
    }
  }
  std::ptrdiff_t pos = 0;
  for (int b = 0; b < top; ++b) {
    for (int k = 0; k < bc[b]; ++k) {
      out[pos] = bv[b];
      pos += stride;
    }
  }
}

namespace {

int biviso_fit(const int* n_cells, const int* y_cells, int A, int B, double* out,
               bool count_weights, BivisoScratch* scratch) {
  if (A <= 0 || B <= 0) return 1;
  BivisoScratch local;
  BivisoScratch& s = scratch ? *scratch : local;
  const std::size_t m = static_cast<std::size_t>(A) * static_cast<std::size_t>(B);
  if (s.w.size() < m) {
    s.w.resize(m);
    s.p.resize(m);
    s.q.resize(m);
    s.z.resize(m);
    s.r.resize(m);
  }
  double* w = s.w.data();
  double* p = s.p.data();
  double* q = s.q.data();
  double* z = s.z.data();
  double* r = s.r.data();
  double* x = out;
  for (std::size_t i = 0; i < m; ++i) {
    // Untried cells start at 0.05 / 0.1 = 0.5 and, under count weights, weigh only 0.1.
    w[i] = count_weights ? n_cells[i] + 0.1 : 1.0;
    x[i] = (y_cells[i] + 0.05) / (n_cells[i] + 0.1);
    p[i] = 0.0;
    q[i] = 0.0;
  }
  for (int pass = 0; pass < 100000; ++pass) {
    // Project onto fits non-decreasing along each row (drug B rising).
    for (std::size_t i = 0; i < m; ++i) z[i] = x[i] + p[i];
    // Row a of the column-major grid is the B cells a, a + A, a + 2A and so on, hence stride A.
    for (int a = 0; a < A; ++a) cb12_pava(z + a, w + a, B, A, r + a, &s);
    for (std::size_t i = 0; i < m; ++i) {
      // p keeps what the row projection removed and adds it back before the next row projection; q
      // does the same for columns. Dykstra's correction makes the limit the weighted least-squares
      // monotone fit rather than merely some point satisfying both orders.
      p[i] = z[i] - r[i];
      z[i] = r[i] + q[i];
    }
    // Then onto fits non-decreasing down each column (drug A rising).
    for (int b = 0; b < B; ++b) {
      const std::size_t off = static_cast<std::size_t>(A) * b;
      // Column b is the A contiguous cells starting at A * b.
      cb12_pava(z + off, w + off, A, 1, r + off, &s);
    }
    double delta = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      q[i] = z[i] - r[i];
      const double d = std::fabs(r[i] - x[i]);
      if (d > delta) delta = d;
      x[i] = r[i];
    }
    // delta is the largest change of any cell over a whole pass of both projections.
    if (delta < 1e-13) return 1;
  }
  return 0;
}

}  // namespace

int cb12_biviso(const int* n_cells, const int* y_cells, int A, int B, double* out,
                BivisoScratch* scratch) {
  return biviso_fit(n_cells, y_cells, A, B, out, true, scratch);
}

int etc_biviso(const int* n_cells, const int* y_cells, int A, int B, double* out,
               BivisoScratch* scratch) {
  return biviso_fit(n_cells, y_cells, A, B, out, false, scratch);
}

namespace {

// Smooth the rates of the qualifying doses, add the k * 1e-10 tie-break that favours the higher
// of equal rates, and return the position (within the kept doses) closest to the target.
int closest_after_pava(std::vector<double>& rate, const std::vector<double>& weight,
                       double target, bool bound, double lambda_d, int& kept) {
  pava(rate, weight);
  const int m = static_cast<int>(rate.size());
  // Pooled equal rates become strictly increasing by position. When a pooled rate lies below the
  // target, the higher dose is then nearer; for example, rates 0.2 and 0.2 with target 0.25 pick
  // position 1.
  for (int k = 0; k < m; ++k) rate[k] += (k + 1) * 1e-10;
  kept = m;
  // Only doses below the first one whose smoothed rate exceeds lambda_d stay candidates; kept = 0
  // means even the lowest exceeds it.
  if (bound) {
    for (int k = 0; k < m; ++k) {
      if (rate[k] > lambda_d) {
        kept = k;
        break;
      }
    }
    if (kept == 0) return -1;
  }
  int best = 0;
  double best_diff = std::fabs(rate[0] - target);
  for (int k = 1; k < kept; ++k) {
    const double diff = std::fabs(rate[k] - target);
    // The strict comparison keeps the earlier position when two distances are exactly equal.
    if (diff < best_diff) {
      best_diff = diff;
      best = k;
    }
  }
  return best;
}

}  // namespace

int select_mtd_one(const int* n, const int* y, int J, double target, double cutoff_eli,
                   bool extrasafe, double offset, bool bound_mtd, double lambda_d, int min_n,
                   int& reason, MtdScratch* scratch) {
  MtdScratch local;
  MtdScratch& s = scratch ? *scratch : local;
  // Elimination: the first dose with at least 3 patients whose posterior probability of
  // exceeding the target is above the cut-off, and every dose above it.
  int first_elim = J;
  for (int j = 0; j < J; ++j) {
    // A dose with fewer than 3 patients is never eliminated, however many DLTs it has.
    if (n[j] >= 3 && s.post.get(target, y[j], n[j]) > cutoff_eli) {
      first_elim = j;
      break;
    }
  }
  // The extra safety rule lowers the cut-off by offset at the lowest dose only and eliminates the
  // whole trial's doses through first_elim = 0.
  if (extrasafe && J > 0 && n[0] >= 3 && s.post.get(target, y[0], n[0]) > cutoff_eli - offset) {
    first_elim = 0;
  }
  if (first_elim == 0) {
    reason = 1;
    return 0;
  }
  std::vector<double>& rate = s.rate;
  std::vector<double>& weight = s.weight;
  std::vector<int>& dose = s.dose;
  rate.clear();
  weight.clear();
  dose.clear();
  for (int j = 0; j < first_elim; ++j) {
    // Untried doses never become candidates, even with min_n <= 0.
    if (n[j] > 0 && n[j] >= min_n) {
      rate.push_back(shrunken_rate(y[j], n[j]));
      weight.push_back(shrunken_weight(y[j], n[j]));
      dose.push_back(j);
    }
  }
  if (dose.empty()) {
    reason = 2;
    return 0;
  }
  int kept = 0;
  const int best = closest_after_pava(rate, weight, target, bound_mtd, lambda_d, kept);
  if (best < 0) {
    reason = 3;
    return 0;
  }
  reason = 0;
  // best is a position among the candidates; dose[] maps it back to the dose, and the + 1 makes it
  // 1-based.
  return dose[best] + 1;
}

int select_mtd_estimate(const unsigned char* eliminated, const int* n, const double* y,
                        const double* m, int J, double target, int min_n, int& reason,
                        MtdScratch* scratch) {
  if (J >= 1 && eliminated[0]) {
    reason = 1;
    return 0;
  }
  MtdScratch local;
  MtdScratch& s = scratch ? *scratch : local;
  std::vector<double>& rate = s.rate;
  std::vector<double>& weight = s.weight;
  std::vector<int>& dose = s.dose;
  rate.clear();
  weight.clear();
  dose.clear();
  for (int j = 0; j < J; ++j) {
    // n only gates inclusion; the rate and weight come from the real-valued y and m.
    if (!eliminated[j] && n[j] > 0 && n[j] >= min_n) {
      rate.push_back(shrunken_rate(y[j], m[j]));
      weight.push_back(shrunken_weight(y[j], m[j]));
      dose.push_back(j);
    }
  }
  if (dose.empty()) {
    reason = 2;
    return 0;
  }
  int kept = 0;
  // No bound is applied here, so best is never negative once a candidate exists.
  const int best = closest_after_pava(rate, weight, target, false, 0.0, kept);
  reason = 0;
  return dose[best] + 1;
}

DltTimeModel dlt_time_model(double p, double window, double late_frac, int dist) {
  DltTimeModel m;
  m.window = window;
  m.p = p;
  if (dist == 0 && p > 0.0 && p < 1.0) {
    m.kind = 0;
    // With F(t) = 1 - exp(-scale t^shape), the two calibration points give 2^shape = log(1 - p) /
    // log(1 - (1 - late_frac) p). For example, p = 0.3 and late_frac = 0.5 give a ratio of 2.195
    // and shape 1.134.
    m.shape = std::log(std::log(1.0 - p) / std::log(1.0 - (1.0 - late_frac) * p)) / std::log(2.0);
    m.scale = -std::log(1.0 - p) / std::pow(window, m.shape);
  } else {
    m.kind = 1;
    m.shape = 1.0;
    m.scale = 0.0;
  }
  return m;
}

double dlt_time(const DltTimeModel& m, double u) {
  // This inverts F at u. Since u < p, -log(1 - u) < scale * window^shape, so the time falls inside
  // the window.
  if (m.kind == 0) return std::pow(-std::log(1.0 - u) / m.scale, 1.0 / m.shape);
  return (u / m.p) * m.window;
}

int tite_rule_decide(const TiteRule& r, int n, int y, int c, double S, bool followup_met,
                     int l_e, int l_d) {
  // Without pending patients the decision is the plain boundary comparison; l_e and l_d are read
  // only here.
  if (c == 0) {
    if (y <= l_e) return kTiteEscalate;
    if (y >= l_d) return kTiteDeescalate;
    return kTiteStay;
  }
  const double inf = std::numeric_limits<double>::infinity();
  const int done = n - c;
  double lo, hi, A, X, S2;
  if (r.rule == 0) {
    // Pending patients enter through their expected number of DLTs still to come.
    const double p = (y + r.target / 2.0) / (done + 1.0);
    const double odds = (1.0 - p) / p;
    if (static_cast<double>(y) / n < r.target - 1e-12) {
      lo = -inf;
      hi = c - (r.lambda_e * n - y) * odds;
    } else {
      hi = inf;
      lo = c - (r.lambda_d * n - y) * odds;
    }
    A = 0.0;
    X = c;
    S2 = S;
  } else {
    // Effective sample size: completed patients plus the follow-up of the pending ones.
    hi = y / r.lambda_e;
    // Effective-sample-size rule: escalation needs y / (done + S) <= lambda_e, and de-escalation y
    // / n >= lambda_d. With y = 0 there is no de-escalation.
    lo = y > 0 ? y / r.lambda_d : -inf;
    A = done;
    X = n;
    S2 = S + done;
  }
  const int wait = (!followup_met || done < r.min_completed) ? kTiteSuspend : kTiteEscalate;
  // This check comes before the pending-fraction suspension, so enough DLTs de-escalate whatever
  // is still pending.
  if (X <= lo) return kTiteDeescalate;
  if (static_cast<double>(c) / n > r.max_pending_frac) return kTiteSuspend;
  // For example, with y = 1, lambda_e = 0.236, done = 3, c = 2 and S = 1.4: hi = 4.24, n = 5 > hi
  // and S2 = 4.4 >= hi, so the result is escalation, or suspension while follow-up or completions
  // fall short.
  if (A >= hi || (X > hi && S2 >= hi)) return wait;
  if (A < lo && S2 <= lo) return kTiteDeescalate;
  return kTiteStay;
}

}  // namespace dosewright
