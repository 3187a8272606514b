# Combination BOIN12: 3 x 3 grid, 12 cohorts of 3, target 0.3, lowest acceptable response rate
# 0.2, correlated outcomes (rho 0.2), with the default logistic response model and with observed
# response rates; larger grids of 6 x 6 (20 cohorts) and 10 x 10 (30 cohorts). With the logistic
# model every trial that ends with an admissible combination runs a posterior fit (mode, Laplace
# approximation, 3 importance-sampling passes of 1000 draws), most of simulate_oc()'s time.
local({
  grid_truth <- function(A, B) {
    a <- matrix(seq_len(A) - 1, A, B)
    b <- matrix(seq_len(B) - 1, A, B, byrow = TRUE)
    list(tox = stats::plogis(-3 + 4 * (a / max(A - 1, 1) + b / max(B - 1, 1)) / 2),
         eff = stats::plogis(-1.5 + 3 * (a / max(A - 1, 1) + b / max(B - 1, 1)) / 2))
  }
  grid_case <- function(A, B, K, resp_model = "logistic") {
    tr <- grid_truth(A, B)
    d <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = A, n_dose_b = B,
                            n_cohorts = K, resp_model = resp_model)
    a <- Dosewright:::cb12_native_args(d)
    cohorts <- rep(3L, K)
    list(native = function(n) {
      Dosewright:::comb_boin12_simulate_cpp(as.integer(n), as.vector(tr$tox),
        as.vector(tr$eff), as.vector(tr$eff), as.vector(tr$eff), 0L, 0.2, A, B, cohorts, 1L, 1L,
        a$n_earlystop, a$earlystop_regardless, a$n_hold, a$random_tiebreak, a$strict_stop,
        a$lambda_e, a$lambda_d, a$u00, a$u11, a$prior_a, a$prior_b, a$utility_bench,
        a$table_n_max, a$tox_ok_table, a$lowest_tox_ok_table, a$eff_ok_table)
    }, oc = function(n) {
      simulate_oc(d, tr$tox, true_eff = tr$eff, rho = 0.2, n_sims = n, progress = FALSE)
    })
  }
  g33 <- grid_case(3L, 3L, 12L)
  bench_design("Combination BOIN12 3x3", g33$native, g33$oc)
  o33 <- grid_case(3L, 3L, 12L, "observed")
  bench_design("Combination BOIN12 3x3, observed response", o33$native, o33$oc)
  for (g in list(c(6L, 6L, 20L), c(10L, 10L, 30L))) {
    for (model in c("observed", "logistic")) {
      gc <- grid_case(g[1], g[2], g[3], model)
      bench_grid(sprintf("Combination BOIN12 %dx%d, %d cohorts, %s response", g[1], g[2], g[3],
                         model), gc$native, gc$oc)
    }
  }
})
