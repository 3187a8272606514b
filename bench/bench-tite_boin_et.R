# TITE-BOIN-ET: 5 doses, 10 cohorts of 3, toxicity target 0.3, efficacy target 0.6, windows of
# 30 and 60 days, 0.2 arrivals per day (exponential gaps, Weibull event times): decisions meet
# pending patients. Every uniform comes from R's stream (gaps, outcomes, ties), so the floor
# counts them all; the waiting case adds the waiting rule at half of the patients followed.
local({
  p_tox <- c(0.05, 0.10, 0.20, 0.30, 0.50)
  p_eff <- c(0.10, 0.30, 0.60, 0.60, 0.60)
  design <- function(frac) {
    tite_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10, cohort_size = 3,
                        tox_window = 30, eff_window = 60, accrual_rate = 0.2,
                        min_followed_frac = frac)
  }
  native <- function(d) {
    tab <- d$tables
    s <- d$timing
    w <- Dosewright:::et_timing_args(s, p_tox, p_eff)
    function(n) {
      Dosewright:::tite_boin_et_simulate_cpp(n, p_tox, p_eff, 0, rep(3L, 10), 1L, d$n_stop,
        tab$tox_ok, tab$eff_ok, tab$table_n_max, 0L, d$lambda_1, d$lambda_2, d$eta_1,
        s$tox_window, s$eff_window, s$accrual_rate, s$accrual_type, s$time_model, w$tox_shape,
        w$tox_scale, w$eff_shape, w$eff_scale, s$min_followed_frac)
    }
  }
  d0 <- design(0)
  d5 <- design(0.5)
  bench_design("TITE-BOIN-ET", native(d0),
               function(n) simulate_oc(d0, p_tox, p_eff, n_sims = n, progress = FALSE))
  waiting <- native(d5)
  bench_case("TITE-BOIN-ET native simulation, waiting for half (10,000 trials)",
             function() waiting(10000L))
})
