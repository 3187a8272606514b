# TITE combination BOIN12: 3 x 3 grid, 12 cohorts of 3, target 0.3, lowest acceptable response
# rate 0.2, correlated outcomes (rho 0.2), a 28-day DLT window and a 56-day response window, 0.25
# arrivals per day (exponential gaps, Weibull event times), suspension below half of the current
# combination fully assessed: decisions often meet pending outcomes. The posterior tails and the
# desirabilities of combinations without pending outcomes are memoised within a call. With the
# logistic response model (the default) the trials are simulated twice (once to reach the
# importance-sampling draws that follow them on the stream) and every trial with an admissible
# combination runs a posterior fit; with observed response rates neither happens. Grids of 6 x 6
# (20 cohorts) and 10 x 10 (30 cohorts) show how the per-decision summaries of every combination
# scale.
local({
  grid_truth <- function(A, B) {
    a <- matrix(seq_len(A) - 1, A, B)
    b <- matrix(seq_len(B) - 1, A, B, byrow = TRUE)
    list(tox = stats::plogis(-3 + 4 * (a / max(A - 1, 1) + b / max(B - 1, 1)) / 2),
         eff = stats::plogis(-1.5 + 3 * (a / max(A - 1, 1) + b / max(B - 1, 1)) / 2))
  }
  grid_case <- function(A, B, K, resp_model = "logistic") {
    tr <- grid_truth(A, B)
    d <- tite_comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = A, n_dose_b = B,
                                 n_cohorts = K, tox_window = 28, eff_window = 56,
                                 accrual_rate = 0.25, resp_model = resp_model)
    a <- Dosewright:::tite_cb12_native_args(d)
    s <- d$timing
    p_t <- as.vector(tr$tox)
    p_e <- as.vector(tr$eff)
    w <- Dosewright:::et_timing_args(s, p_t, p_e)
    cohorts <- rep(3L, K)
    list(native = function(n) {
      Dosewright:::tite_comb_boin12_simulate_cpp(as.integer(n), p_t, p_e, p_e, p_e, 0L, 0.2, A,
        B, cohorts, 1L, 1L, a$n_earlystop, a$earlystop_regardless, a$n_hold, a$random_tiebreak,
        a$strict_stop, a$lambda_e, a$lambda_d, a$u00, a$u11, a$prior_a, a$prior_b,
        a$utility_bench, a$phi_t, a$phi_e, a$cutoff_t, a$lowest_cutoff_t, a$cutoff_e,
        a$impute_method, a$pending_as_none, s$tox_window, s$eff_window, s$accrual_rate,
        s$accrual_type, s$time_model, w$tox_shape, w$tox_scale, w$eff_shape, w$eff_scale,
        s$min_followed_frac)
    }, oc = function(n) {
      simulate_oc(d, tr$tox, true_eff = tr$eff, rho = 0.2, n_sims = n, progress = FALSE)
    })
  }
  g33 <- grid_case(3L, 3L, 12L)
  bench_design("TITE combination BOIN12 3x3", g33$native, g33$oc)
  o33 <- grid_case(3L, 3L, 12L, "observed")
  bench_design("TITE combination BOIN12 3x3, observed response", o33$native, o33$oc)
  for (g in list(c(6L, 6L, 20L), c(10L, 10L, 30L))) {
    for (model in c("observed", "logistic")) {
      gc <- grid_case(g[1], g[2], g[3], model)
      bench_grid(sprintf("TITE combination BOIN12 %dx%d, %d cohorts, %s response", g[1], g[2],
                         g[3], model), gc$native, gc$oc)
    }
  }
})
