# The statistical core, compiled from the package sources into a small test module (the core has no
# routine of its own). Skipped where the sources are not at hand (an installed-package check).

core_src <- normalizePath(file.path(testthat::test_path(), "..", "..", "src"), mustWork = FALSE)

core_module <- local({
  mod <- NULL
  function() {
    if (is.null(mod)) {
      skip_if_not(file.exists(file.path(core_src, "core.cpp")), "package sources not available")
      skip_if_not_installed("Rcpp")
      env <- new.env()
      code <- sprintf('
        #include <Rcpp.h>
        #include "%s/core.cpp"
        // [[Rcpp::export]]
        double t_quantile(double p) { return dosewright::std_normal_quantile(p); }
        // [[Rcpp::export]]
        std::vector<double> t_pava(std::vector<double> v, std::vector<double> w) {
          dosewright::pava(v, w); return v; }
        // [[Rcpp::export]]
        std::vector<double> t_pava_equal(std::vector<double> v) {
          dosewright::pava_equal(v); return v; }
        // [[Rcpp::export]]
        Rcpp::LogicalMatrix t_draw(int n, double pt, double pe, double pet, double pen, int model,
                                   double rho) {
          Rcpp::LogicalMatrix out(n, 2);
          for (int i = 0; i < n; ++i) {
            dosewright::ToxEff o = dosewright::draw_tox_eff_outcomes(pt, pe, pet, pen, model, rho);
            out(i, 0) = o.tox; out(i, 1) = o.eff;
          }
          return out;
        }
        // [[Rcpp::export]]
        std::vector<double> t_xoshiro(double seed, int n) {
          dosewright::Xoshiro256 g; g.seed(static_cast<std::uint64_t>(seed));
          std::vector<double> u(n); for (int i = 0; i < n; ++i) u[i] = g.uniform(); return u; }
        // [[Rcpp::export]]
        double t_post(double x, int y, int n) { return dosewright::post_prob_above(x, y, n); }
        // [[Rcpp::export]]
        std::vector<double> t_pava_strided(std::vector<double> v, std::vector<double> w, int n,
                                           int stride) {
          std::vector<double> out(v.size(), -1.0);
          dosewright::cb12_pava(v.data(), w.data(), n, stride, out.data());
          return out;
        }
        // [[Rcpp::export]]
        Rcpp::List t_biviso(std::vector<int> n, std::vector<int> y, int A, int B, bool unit) {
          std::vector<double> out(n.size());
          const int ok = unit ? dosewright::etc_biviso(n.data(), y.data(), A, B, out.data())
                              : dosewright::cb12_biviso(n.data(), y.data(), A, B, out.data());
          return Rcpp::List::create(Rcpp::Named("fit") = out, Rcpp::Named("converged") = ok);
        }
      ', core_src)
      Rcpp::sourceCpp(code = code, env = env, verbose = FALSE)
      mod <<- env
    }
    mod
  }
})

test_that("the normal quantile is AS 241", {
  m <- core_module()
  expect_identical(m$t_quantile(0.5), 0)
  expect_equal(round(m$t_quantile(0.975), 6), 1.959964)
  expect_identical(m$t_quantile(0), -Inf)
  expect_identical(m$t_quantile(1), Inf)
  expect_true(is.finite(m$t_quantile(1e-300)))
  p <- c(1e-300, 1e-20, 1e-5, 0.01, 0.07, 0.3, 0.5, 0.6, 0.925, 0.999, 1 - 1e-12)
  expect_equal(vapply(p, m$t_quantile, 0), qnorm(p), tolerance = 1e-14)
})

test_that("isotonic regressions pool violators as stated", {
  m <- core_module()
  # (0.3 * 1 + 0.1 * 3) / 4 in double arithmetic is 0.15 plus one unit in the last place.
  expect_identical(m$t_pava(c(0.3, 0.1), c(1, 3)), rep((0.3 * 1 + 0.1 * 3) / 4, 2))
  expect_equal(m$t_pava(c(0.3, 0.1), c(1, 3)), c(0.15, 0.15))
  expect_equal(m$t_pava(c(0.5, 0.2, 0.1), c(1, 1, 1)), rep(0.8 / 3, 3))
  expect_equal(m$t_pava_equal(c(0.5, 0.2, 0.1)), rep(0.8 / 3, 3))
  expect_identical(m$t_pava(c(0.1, 0.1), c(1, 2)), c(0.1, 0.1))
  expect_identical(m$t_pava_equal(c(0.1, 0.1)), c(0.1, 0.1))
  expect_equal(m$t_pava_equal(c(0.4, 0.2, 0.6, 0.5)), c(0.3, 0.3, 0.55, 0.55))
  inc <- c(0.01, 0.2, 0.2000001, 0.7)
  expect_identical(m$t_pava(inc, c(4, 1, 2, 3)), inc)
  expect_identical(m$t_pava_equal(inc), inc)
  expect_identical(m$t_pava(0.4, 1), 0.4)
  expect_identical(m$t_pava(numeric(0), numeric(0)), numeric(0))
  expect_identical(m$t_pava_equal(numeric(0)), numeric(0))
  # Against a plain transcription on random sequences.
  set.seed(2)
  for (k in 1:50) {
    v <- runif(6)
    w <- runif(6, 0.5, 3)
    expect_identical(m$t_pava(v, w), ref_pava(v, w))
    expect_false(is.unsorted(m$t_pava_equal(v)))
  }
})

test_that("posterior tails and the paired outcome draw", {
  m <- core_module()
  expect_equal(m$t_post(0.3, 0L, 0L), 0.7)
  expect_equal(m$t_post(0.3, 3L, 3L), 1 - 0.3^4)
  # Two uniforms per patient under both models; conditional and correlated outcomes by rule.
  for (model in c(1L, 0L)) for (rho in c(0, 0.5)) {
    set.seed(9)
    got <- m$t_draw(200L, 0.3, 0.4, 0.6, 0.2, model, rho)
    set.seed(9)
    u <- matrix(runif(400), ncol = 2, byrow = TRUE)
    tox <- u[, 1] < 0.3
    eff <- if (model == 1L) {
      u[, 2] < ifelse(tox, 0.6, 0.2)
    } else if (rho == 0) {
      u[, 2] < 0.4
    } else {
      pnorm(rho * qnorm(u[, 1]) + sqrt(1 - rho^2) * qnorm(u[, 2])) < 0.4
    }
    expect_identical(got[, 1], tox)
    expect_identical(got[, 2], eff)
  }
})

test_that("the per-call generator is xoshiro256** seeded by SplitMix64", {
  m <- core_module()
  u <- m$t_xoshiro(42, 1000L)
  expect_true(all(u >= 0 & u < 1))
  expect_identical(m$t_xoshiro(42, 5L), u[1:5])
  expect_false(identical(m$t_xoshiro(43, 5L), u[1:5]))
  # Uniforms are multiples of 2^-53.
  expect_identical(u * 2^53, round(u * 2^53))
})

test_that("the strided pool-adjacent-violators fit pools strictly decreasing neighbours", {
  m <- core_module()
  expect_identical(m$t_pava_strided(c(3, 1, 2), c(1, 1, 1), 3L, 1L), c(2, 2, 2))
  expect_identical(m$t_pava_strided(c(3, 1, 2), c(1, 3, 1), 3L, 1L), c(1.5, 1.5, 2))
  # Every second position is read and written; the others are left alone.
  expect_identical(m$t_pava_strided(c(3, 9, 1, 9, 2), c(1, 0, 3, 0, 1), 3L, 2L),
                   c(1.5, -1, 1.5, -1, 2))
  # Equal neighbours are not pooled: the result is the same either way, the weights stay apart.
  expect_equal(m$t_pava_strided(c(0.2, 0.2, 0.1), c(1, 1, 2), 3L, 1L), rep(0.15, 3))
  set.seed(4)
  for (k in 1:30) {
    v <- runif(7)
    w <- runif(7, 0.2, 4)
    expect_equal(m$t_pava_strided(v, w, 7L, 1L), ref_pava(v, w), tolerance = 1e-14)
  }
})

test_that("the bivariate isotonic fit agrees with the exact lower-sets fit", {
  m <- core_module()
  exact <- function(n, y, A, B, unit) {
    X <- matrix((y + 0.05) / (n + 0.1), 1L)
    W <- if (unit) matrix(1, 1L, A * B) else matrix(n + 0.1, 1L)
    as.vector(comb_min_lower_sets(X, W, comb_lower_sets(A, B)))
  }
  set.seed(11)
  for (k in 1:40) {
    A <- sample(1:4, 1)
    B <- sample(1:5, 1)
    n <- sample(c(0L, 0L, 1:9), A * B, replace = TRUE)
    y <- vapply(n, function(k) sample(0:k, 1), 0L)
    for (unit in c(FALSE, TRUE)) {
      got <- m$t_biviso(n, y, A, B, unit)
      expect_identical(got$converged, 1L)
      fit <- matrix(got$fit, A, B)
      # Non-decreasing down every column and along every row.
      expect_true(all(diff(fit) >= -1e-12))
      expect_true(all(diff(t(fit)) >= -1e-12))
      expect_equal(got$fit, exact(n, y, A, B, unit), tolerance = 1e-9)
    }
  }
})

test_that("the grid fit's special cases", {
  m <- core_module()
  # No patients anywhere: every cell stays at 0.05 / 0.1.
  expect_identical(m$t_biviso(integer(6), integer(6), 2L, 3L, FALSE)$fit, rep(0.5, 6))
  # Start values already monotone come back unchanged.
  n <- c(3L, 3L, 6L, 6L)
  y <- c(0L, 1L, 1L, 3L)
  got <- m$t_biviso(n, y, 2L, 2L, FALSE)
  expect_identical(got$fit, (y + 0.05) / (n + 0.1))
  expect_identical(got$converged, 1L)
  # A single row is its row-wise fit.
  n <- c(3L, 3L, 3L)
  y <- c(2L, 0L, 1L)
  expect_equal(m$t_biviso(n, y, 1L, 3L, FALSE)$fit, ref_pava((y + 0.05) / (n + 0.1), n + 0.1))
  # Untried cells weigh 0.1 with count weights and 1 with unit weights.
  n <- c(6L, 0L)
  y <- c(1L, 0L)
  x <- (y + 0.05) / (n + 0.1)
  expect_equal(m$t_biviso(rev(n), rev(y), 2L, 1L, FALSE)$fit,
               rep(sum(rev(x) * rev(n + 0.1)) / sum(n + 0.1), 2))
  expect_equal(m$t_biviso(rev(n), rev(y), 2L, 1L, TRUE)$fit, rep(mean(x), 2))
  expect_identical(m$t_biviso(integer(0), integer(0), 0L, 3L, FALSE)$converged, 1L)
})
