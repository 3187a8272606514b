# TITE-BOIN12: 5 doses, 10 cohorts of 3, target 0.35, lowest acceptable response rate 0.25, a
# 28-day DLT window and a 56-day response window, 0.25 arrivals per day (exponential gaps, Weibull
# event times), suspension below half of the current dose fully assessed: decisions often meet
# pending outcomes. Beta tails of pending-free doses are memoised within a call; the same native
# simulation is also timed with the memo switched off (attribute dw_no_memo on the cohort
# sizes), which changes no result.
local({
  d <- tite_boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10, cohort_size = 3,
                          tox_window = 28, eff_window = 56, accrual_rate = 0.25)
  p_t <- c(0.05, 0.10, 0.20, 0.35, 0.50)
  p_e <- c(0.10, 0.25, 0.45, 0.50, 0.50)
  a <- Dosewright:::tite_boin12_native_args(d)
  s <- d$timing
  w <- Dosewright:::et_timing_args(s, p_t, p_e)
  cohorts <- rep(as.integer(d$cohort_size), d$n_cohorts)
  plain <- structure(cohorts, dw_no_memo = TRUE)
  simulate <- function(rho, cohort_sizes, n = 10000L) {
    Dosewright:::tite_boin12_simulate_cpp(n, p_t, p_e, p_e, p_e, 0L, rho, cohort_sizes,
      a$start_dose, a$n_earlystop, a$earlystop_regardless, a$n_hold, a$n_explore,
      a$random_tiebreak, a$strict_stop, a$explore_needs_current, a$lambda_e, a$lambda_d,
      a$u00, a$u11, a$prior_a, a$prior_b, a$utility_bench, a$phi_t, a$phi_e, a$cutoff_t,
      a$cutoff_e, a$impute_method, s$tox_window, s$eff_window, s$accrual_rate, s$accrual_type,
      s$time_model, w$tox_shape, w$tox_scale, w$eff_shape, w$eff_scale, s$min_followed_frac)
  }
  bench_design("TITE-BOIN12", function(n) simulate(0, cohorts, n),
               function(n) simulate_oc(d, p_t, true_eff = p_e, n_sims = n, progress = FALSE))
  bench_case("TITE-BOIN12 native simulation, rho 0, no memo (10,000 trials)",
             function() simulate(0, plain))
  bench_case("TITE-BOIN12 native simulation, rho 0.3 (10,000 trials)",
             function() simulate(0.3, cohorts))
})
