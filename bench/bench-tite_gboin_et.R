# TITE-gBOIN-ET: gBOIN-ET's benchmark design (4 doses, toxicity grades scored (0, 0.5, 1, 1.5),
# responses scored (0, 0.25, 1, 3), 10 cohorts of 3) with TITE-BOIN-ET's timing (windows of 30
# and 60 days, 0.2 arrivals per day, exponential gaps, Weibull event times): decisions meet
# pending grades. Every uniform comes from R's stream (gaps, four per patient, ties), so the
# floor counts them all; the waiting case adds the waiting rule at half of the patients followed.
local({
  tox <- rbind(c(0.85, 0.10, 0.04, 0.01), c(0.70, 0.18, 0.09, 0.03),
               c(0.55, 0.25, 0.14, 0.06), c(0.40, 0.30, 0.20, 0.10))
  eff <- rbind(c(0.60, 0.30, 0.08, 0.02), c(0.40, 0.35, 0.20, 0.05),
               c(0.25, 0.35, 0.30, 0.10), c(0.20, 0.35, 0.33, 0.12))
  design <- function(frac) {
    tite_gboin_et_design(target_tox = 0.3, target_eff = 0.5, tox_scores = c(0, 0.5, 1, 1.5),
                         eff_scores = c(0, 0.25, 1, 3), n_cohorts = 10, cohort_size = 3,
                         tox_window = 30, eff_window = 60, accrual_rate = 0.2,
                         min_followed_frac = frac)
  }
  native <- function(d) {
    a <- Dosewright:::gboin_et_native_args(d)
    s <- d$timing
    ex_tox <- Dosewright:::gboin_et_exceedance(tox)
    ex_eff <- Dosewright:::gboin_et_exceedance(eff)
    w <- Dosewright:::et_timing_args(s, ex_tox[2, ], ex_eff[2, ])
    function(n) {
      Dosewright:::tite_gboin_et_simulate_cpp(n, ex_tox, ex_eff, a$tox_scores, a$eff_scores, 0,
        a$cohort_sizes, a$start_dose, a$n_stop, a$lambda_e, a$lambda_d, a$eta_e,
        a$tox_elim_rate, a$eff_lower_limit, a$cutoff_eli, a$cutoff_futility,
        a$relaxed_elimination, s$tox_window, s$eff_window, s$accrual_rate, s$accrual_type,
        s$time_model, w$tox_shape, w$tox_scale, w$eff_shape, w$eff_scale, s$min_followed_frac)
    }
  }
  d0 <- design(0)
  d5 <- design(0.5)
  bench_design("TITE-gBOIN-ET", native(d0),
               function(n) simulate_oc(d0, tox, eff, n_sims = n, progress = FALSE))
  waiting <- native(d5)
  bench_case("TITE-gBOIN-ET native simulation, waiting for half (10,000 trials)",
             function() waiting(10000L))
})
