# TITE combination BOIN12: 3 x 3 grid, 12 cohorts of 3, target 0.3, lowest acceptable response
# rate 0.2, correlated outcomes (rho 0.2), a 28-day DLT window and a 56-day response window, 0.25
# arrivals per day (exponential gaps, Weibull event times), suspension below half of the current
# combination fully assessed: decisions often meet pending outcomes. The posterior tails and the
# desirabilities of combinations without pending outcomes are memoised within a call. A 6 x 6
# grid (20 cohorts) shows how the per-decision summaries of every combination scale.
local({
  grid_truth <- function(A, B) {
    a <- matrix(seq_len(A) - 1, A, B)
    b <- matrix(seq_len(B) - 1, A, B, byrow = TRUE)
    list(tox = stats::plogis(-3 + 4 * (a / max(A - 1, 1) + b / max(B - 1, 1)) / 2),
         eff = stats::plogis(-1.5 + 3 * (a / max(A - 1, 1) + b / max(B - 1, 1)) / 2))
  }
  for (g in list(list(A = 3L, B = 3L, K = 12L), list(A = 6L, B = 6L, K = 20L))) local({
    A <- g$A
    B <- g$B
    tr <- grid_truth(A, B)
    d <- tite_comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = A, n_dose_b = B,
                                 n_cohorts = g$K, tox_window = 28, eff_window = 56,
                                 accrual_rate = 0.25, resp_model = "observed")
    a <- Dosewright:::tite_cb12_native_args(d)
    s <- d$timing
    p_t <- as.vector(tr$tox)
    p_e <- as.vector(tr$eff)
    w <- Dosewright:::et_timing_args(s, p_t, p_e)
    cohorts <- rep(3L, g$K)
    label <- sprintf("TITE combination BOIN12 %d x %d", A, B)
    bench_case(sprintf("%s native simulation (10,000 trials)", label), function() {
      Dosewright:::tite_comb_boin12_simulate_cpp(10000L, p_t, p_e, p_e, p_e, 0L, 0.2, A, B,
        cohorts, 1L, 1L, a$n_earlystop, a$earlystop_regardless, a$n_hold, a$random_tiebreak,
        a$strict_stop, a$lambda_e, a$lambda_d, a$u00, a$u11, a$prior_a, a$prior_b,
        a$utility_bench, a$phi_t, a$phi_e, a$cutoff_t, a$lowest_cutoff_t, a$cutoff_e,
        a$impute_method, a$pending_as_none, s$tox_window, s$eff_window, s$accrual_rate,
        s$accrual_type, s$time_model, w$tox_shape, w$tox_scale, w$eff_shape, w$eff_scale,
        s$min_followed_frac)
    })
    if (A == 3L) {
      bench_case(sprintf("%s simulate_oc, observed response (10,000 trials)", label),
                 function() simulate_oc(d, tr$tox, true_eff = tr$eff, rho = 0.2, n_sims = 10000,
                                        progress = FALSE))
    }
  })
})
