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
