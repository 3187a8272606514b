// Combination BOIN12's response model: a Bayesian logistic regression over the dose-combination
// grid, logit p = b1 + b2 u + b3 v + b4 u^2 + b5 v^2, with independent Cauchy priors. The
// posterior mode comes from damped Newton steps, the Laplace approximation at the mode starts a
// multivariate t proposal, and a few passes of adaptive importance sampling move the proposal
// towards the posterior; the last pass's self-normalised weights give each combination's posterior
// mean response probability. The draws are the caller's, so the fit uses no random stream.
//
// Matrices are 5 x 5, row-major in 25 doubles; nothing here allocates beyond the reusable scratch.
#include <algorithm>
#include <cmath>
#include <limits>

#include "dosewright.h"

namespace dosewright {

namespace {

constexpr int kP = 5;  // coefficients

// log(1 + e^eta) without overflow.
inline double log1p_exp(double eta) {
  return eta > 0.0 ? eta + std::log1p(std::exp(-eta)) : std::log1p(std::exp(eta));
}

inline double linear_predictor(const double* x, const double* beta) {
  double eta = 0.0;
  for (int k = 0; k < kP; ++k) eta += x[k] * beta[k];
  return eta;
}

// The treated combinations as design rows x = (1, u, v, u^2, v^2) with their counts; returns the
// number of rows.
int design_rows(const int* n, const int* y, int n_cells, const Cb12Logistic& m,
                Cb12LogisticScratch& s) {
  int rows = 0;
  for (int i = 0; i < n_cells; ++i) rows += n[i] != 0;
  if (s.x.size() < static_cast<std::size_t>(rows) * kP)
    s.x.resize(static_cast<std::size_t>(rows) * kP);
  if (s.nn.size() < static_cast<std::size_t>(rows)) {
    s.nn.resize(rows);
    s.yy.resize(rows);
  }
  int j = 0;
  for (int i = 0; i < n_cells; ++i) {
    if (n[i] == 0) continue;
    const double u = m.dose_a[i], v = m.dose_b[i];
    double* x = &s.x[static_cast<std::size_t>(j) * kP];
    x[0] = 1.0;
    x[1] = u;
    x[2] = v;
    x[3] = u * u;
    x[4] = v * v;
    s.nn[j] = n[i];
    s.yy[j] = y[i];
    ++j;
  }
  return rows;
}

// Negative log posterior up to a constant.
double objective(const double* beta, const Cb12LogisticScratch& s, int rows, const double* S) {
  double data = 0.0;
  for (int j = 0; j < rows; ++j) {
    const double eta = linear_predictor(&s.x[static_cast<std::size_t>(j) * kP], beta);
    data += s.yy[j] * eta - s.nn[j] * log1p_exp(eta);
  }
  double prior = 0.0;
  for (int k = 0; k < kP; ++k) prior += std::log1p(beta[k] * beta[k] / S[k]);
  return -data + prior;
}

// Data part of the Hessian, sum over rows of n p (1 - p) x x', and, when g is given, the data
// part of the gradient, sum of x (n p - y).
void data_curvature(const double* beta, const Cb12LogisticScratch& s, int rows, double* h,
                    double* g) {
  for (int k = 0; k < kP * kP; ++k) h[k] = 0.0;
  if (g) {
    for (int k = 0; k < kP; ++k) g[k] = 0.0;
  }
  for (int j = 0; j < rows; ++j) {
    const double* x = &s.x[static_cast<std::size_t>(j) * kP];
    const double p = 1.0 / (1.0 + std::exp(-linear_predictor(x, beta)));
    const double wgt = s.nn[j] * p * (1.0 - p);
    if (g) {
      const double r = s.nn[j] * p - s.yy[j];
      for (int k = 0; k < kP; ++k) g[k] += x[k] * r;
    }
    for (int a = 0; a < kP; ++a) {
      for (int b = 0; b < kP; ++b) h[a * kP + b] += wgt * x[a] * x[b];
    }
  }
}

// Solves (l l') out = rhs with the lower factor l.
void chol_solve(const double* l, const double* rhs, double* out) {
  double z[kP];
  for (int i = 0; i < kP; ++i) {
    double v = rhs[i];
    for (int k = 0; k < i; ++k) v -= l[i * kP + k] * z[k];
    z[i] = v / l[i * kP + i];
  }
  for (int i = kP - 1; i >= 0; --i) {
    double v = z[i];
    for (int k = i + 1; k < kP; ++k) v -= l[k * kP + i] * out[k];
    out[i] = v / l[i * kP + i];
  }
}

// Inverse of a matrix from its lower factor, one unit vector at a time.
void chol_inverse(const double* l, double* inv) {
  double e[kP], col[kP];
  for (int j = 0; j < kP; ++j) {
    for (int k = 0; k < kP; ++k) e[k] = k == j ? 1.0 : 0.0;
    chol_solve(l, e, col);
    for (int k = 0; k < kP; ++k) inv[k * kP + j] = col[k];
  }
}

void prior_variances(const Cb12Logistic& m, double* S) {
  S[0] = m.scale_intercept * m.scale_intercept;
  for (int k = 1; k < kP; ++k) S[k] = m.scale_coef * m.scale_coef;
}

// Damped Newton from 0 on the rows already in s; beta receives the mode.
int newton_mode(const Cb12LogisticScratch& s, int rows, const double* S, double* beta) {
  for (int k = 0; k < kP; ++k) beta[k] = 0.0;
  double f = objective(beta, s, rows, S);
  double g[kP], h[kP * kP], l[kP * kP], d[kP], trial[kP];
  for (int iter = 0; iter < 200; ++iter) {
    data_curvature(beta, s, rows, h, g);
    for (int k = 0; k < kP; ++k) {
      const double den = beta[k] * beta[k] + S[k];
      g[k] += 2.0 * beta[k] / den;
      h[k * kP + k] += 2.0 / den;  // a positive stand-in for the prior's curvature
    }
    if (!cb12_cholesky(h, l)) return 0;
    chol_solve(l, g, d);
    double gd = 0.0;
    for (int k = 0; k < kP; ++k) gd += g[k] * d[k];
    if (gd < 1e-20) return 1;
    // Halve the step until the objective does not rise; no such step within 60 halvings means
    // no descent is left at working precision.
    double t = 1.0, f_new = f;
    bool accepted = false;
    for (int tries = 0; tries < 60; ++tries) {
      for (int k = 0; k < kP; ++k) trial[k] = beta[k] - t * d[k];
      f_new = objective(trial, s, rows, S);
      if (f_new <= f) {
        accepted = true;
        break;
      }
      t *= 0.5;
    }
    if (!accepted) return 1;
    const double gain = f - f_new;
    for (int k = 0; k < kP; ++k) beta[k] = trial[k];
    f = f_new;
    if (gain < (std::fabs(f_new) + 1.0) * 1e-14) return 1;
  }
  return 0;
}

}  // namespace

bool cb12_cholesky(const double* a, double* l) {
  for (int k = 0; k < kP * kP; ++k) l[k] = 0.0;
  for (int i = 0; i < kP; ++i) {
    for (int j = 0; j <= i; ++j) {
      double s = a[i * kP + j];
      for (int k = 0; k < j; ++k) s -= l[i * kP + k] * l[j * kP + k];
      if (i == j) {
        if (!(s > 0.0)) return false;
        l[i * kP + i] = std::sqrt(s);
      } else {
        l[i * kP + j] = s / l[j * kP + j];
      }
    }
  }
  return true;
}

int cb12_logistic_mean(const int* n, const int* y, int n_cells, const Cb12Logistic& model,
                       double* out, Cb12LogisticScratch* scratch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Cb12LogisticScratch local;
  Cb12LogisticScratch& s = scratch ? *scratch : local;
  const int rows = design_rows(n, y, n_cells, model, s);
  const int M = static_cast<int>(model.chisq_draws.size());
  for (int i = 0; i < n_cells; ++i) out[i] = n[i] != 0 ? 0.0 : nan;
  if (rows == 0 || M == 0) return 1;

  double S[kP], beta_hat[kP];
  prior_variances(model, S);
  const int status = newton_mode(s, rows, S, beta_hat);

  // Laplace approximation at the mode: the exact prior curvature first, the positive stand-in of
  // the Newton steps if that is not positive definite.
  double d_part[kP * kP], h1[kP * kP], h2[kP * kP], l[kP * kP], sigma[kP * kP], h2_inv[kP * kP];
  data_curvature(beta_hat, s, rows, d_part, nullptr);
  for (int k = 0; k < kP * kP; ++k) h1[k] = h2[k] = d_part[k];
  for (int k = 0; k < kP; ++k) {
    const double b2 = beta_hat[k] * beta_hat[k];
    h1[k * kP + k] += 2.0 * (S[k] - b2) / ((S[k] + b2) * (S[k] + b2));
    h2[k * kP + k] += 2.0 / (S[k] + b2);
  }
  const bool h2_ok = cb12_cholesky(h2, l);
  if (h2_ok) chol_inverse(l, h2_inv);
  if (cb12_cholesky(h1, l)) {
    chol_inverse(l, sigma);
  } else if (h2_ok) {
    for (int k = 0; k < kP * kP; ++k) sigma[k] = h2_inv[k];
  } else {
    // Not even the stand-in curvature can be factored (non-finite data): no estimate.
    for (int i = 0; i < n_cells; ++i) out[i] = nan;
    return 0;
  }

  const std::size_t MM = static_cast<std::size_t>(M);
  if (s.beta.size() < MM * kP) s.beta.resize(MM * kP);
  if (s.ell.size() < MM) s.ell.resize(MM);
  if (s.prob.size() < MM * rows) s.prob.resize(MM * rows);
  double* bm = s.beta.data();
  double* w = s.ell.data();
  double* pr = s.prob.data();
  const double nu = model.t_df;
  double mu[kP];
  for (int k = 0; k < kP; ++k) mu[k] = beta_hat[k];

  for (int pass = 0; pass <= model.is_iterations; ++pass) {
    const bool last = pass == model.is_iterations;
    if (!cb12_cholesky(sigma, l)) {
      if (!h2_ok || !cb12_cholesky(h2_inv, l)) {
        for (int i = 0; i < n_cells; ++i) out[i] = nan;
        return 0;
      }
      for (int k = 0; k < kP * kP; ++k) sigma[k] = h2_inv[k];
    }
    double log_det = 0.0;
    for (int k = 0; k < kP; ++k) log_det += std::log(l[k * kP + k]);

    double max_ell = -std::numeric_limits<double>::infinity();
    for (int m = 0; m < M; ++m) {
      const double tau = std::sqrt(model.chisq_draws[m] / nu);
      const double* z = &model.normal_draws[static_cast<std::size_t>(m) * kP];
      double* b = bm + static_cast<std::size_t>(m) * kP;
      double q = 0.0;
      for (int j = 0; j < kP; ++j) {
        double lz = 0.0;
        for (int k = 0; k <= j; ++k) lz += l[j * kP + k] * z[k];
        b[j] = mu[j] + lz / tau;
        const double zt = z[j] / tau;
        q += zt * zt;
      }
      double data = 0.0;
      double* pm = pr + static_cast<std::size_t>(m) * rows;
      for (int r = 0; r < rows; ++r) {
        const double eta = linear_predictor(&s.x[static_cast<std::size_t>(r) * kP], b);
        const double e = std::exp(-std::fabs(eta));
        data += s.yy[r] * eta - s.nn[r] * (std::max(eta, 0.0) + std::log1p(e));
        if (last) pm[r] = eta >= 0.0 ? 1.0 / (1.0 + e) : e / (1.0 + e);
      }
      double prior = 0.0;
      for (int k = 0; k < kP; ++k) prior += std::log1p(b[k] * b[k] / S[k]);
      const double proposal = -(nu + 5.0) / 2.0 * std::log1p(q / nu) - log_det;
      w[m] = data - prior - proposal;
      if (w[m] > max_ell) max_ell = w[m];
    }
    double sum = 0.0;
    for (int m = 0; m < M; ++m) {
      w[m] = std::exp(w[m] - max_ell);
      sum += w[m];
    }
    for (int m = 0; m < M; ++m) w[m] /= sum;
    if (last) break;

    // Move the proposal to the weighted mean and (t-scaled) covariance of the draws.
    for (int k = 0; k < kP; ++k) {
      double v = 0.0;
      for (int m = 0; m < M; ++m) v += w[m] * bm[static_cast<std::size_t>(m) * kP + k];
      mu[k] = v;
    }
    for (int a = 0; a < kP; ++a) {
      for (int c = 0; c < kP; ++c) {
        double v = 0.0;
        for (int m = 0; m < M; ++m) {
          const double* b = bm + static_cast<std::size_t>(m) * kP;
          v += w[m] * (b[a] - mu[a]) * (b[c] - mu[c]);
        }
        sigma[a * kP + c] = v;
      }
    }
    if (nu > 2.0) {
      for (int k = 0; k < kP * kP; ++k) sigma[k] *= (nu - 2.0) / nu;
    }
    for (int k = 0; k < kP; ++k) sigma[k * kP + k] += 1e-9;
  }

  int r = 0;
  for (int i = 0; i < n_cells; ++i) {
    if (n[i] == 0) continue;
    double v = 0.0;
    for (int m = 0; m < M; ++m) v += w[m] * pr[static_cast<std::size_t>(m) * rows + r];
    out[i] = v;
    ++r;
  }
  return status;
}

}  // namespace dosewright
